// The answer of one image action as data: the action table, the target
// languages, the answer state and how each record of the answer stream
// changes it, the chat request body and the share link.
import { texts } from "../shared/texts";

export interface DialogPayload {
  actionType: string;
  base64Data: string;
  label: string;
  qrcodeList: string;
}

export interface BotEntry {
  botCode: string;
  title: string;
}

export const botCodeMap: Readonly<Record<string, BotEntry>> = {
  explain: { botCode: "AI_IMG_SUMMARY", title: texts.explain },
  extract: { botCode: "AI_IMG_EXTRACT", title: texts.extractText },
  translate: { botCode: "AI_IMG_TRANSLATE", title: texts.translate },
  reply: { botCode: "AI_HELP_REPLY", title: texts.reply },
};

export const botEntry = (actionType: string): BotEntry | undefined =>
  Object.prototype.hasOwnProperty.call(botCodeMap, actionType) ? botCodeMap[actionType] : undefined;

// Translation targets: the value goes into the question and the settings,
// the label is shown.
export const options: ReadonlyArray<{ value: string; label: string }> = [
  { value: "中文（简体）", label: "中文（简体）" },
  { value: "中文（繁體）", label: "中文（繁體）" },
  { value: "英文", label: "English" },
  { value: "日语", label: "日本語" },
  { value: "韩语", label: "한국어" },
  { value: "法语", label: "Français" },
  { value: "德语", label: "Deutsch" },
  { value: "西班牙语", label: "Español" },
  { value: "意大利语", label: "Italiano" },
  { value: "葡萄牙语", label: "Português" },
  { value: "俄语", label: "Русский" },
];

export const DEFAULT_TARGET_LANGUAGE = "中文（简体）";
export const isTargetLanguage = (v: unknown): v is string => typeof v === "string" && options.some((o) => o.value === v);

export interface ChatData {
  title: string;
  type: string;
  answer: string;
  // Completed or failed.
  done: boolean;
  // No answer text has arrived yet.
  loading: boolean;
}

export const defaultChatData: ChatData = { title: "", type: "", answer: "", done: false, loading: true };

export interface Conversation {
  id: string;
  botCode: string;
}

export const defaultConversation: Conversation = { id: "", botCode: "" };

// What the stream's records change.
export interface AnswerState {
  chatData: ChatData;
  followUps: string[];
  followUpLoading: boolean;
  conversation: Conversation;
  // The dialog-wide "answer complete" flag.
  chatDone: boolean;
}

export const initialAnswerState = (): AnswerState => ({
  chatData: { ...defaultChatData },
  followUps: [],
  followUpLoading: false,
  conversation: { ...defaultConversation },
  chatDone: false,
});

export const STREAM_EVENTS = {
  delta: "conversation.message.delta",
  completed: "conversation.message.completed",
  followUpLoading: "conversation.followup.loading",
  chatCompleted: "conversation.chat.completed",
  chatFailed: "conversation.chat.failed",
} as const;

const field = (data: unknown, name: string): unknown =>
  data !== null && typeof data === "object" ? (data as Record<string, unknown>)[name] : undefined;

const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

// One record of the stream, its `data` already parsed. Answers the state
// unchanged (the same object) for a record that changes nothing.
export function applyAnswerEvent(state: AnswerState, event: string | undefined, data: unknown): AnswerState {
  switch (event) {
    case STREAM_EVENTS.delta:
      if (field(data, "type") !== "answer") return state;
      return {
        ...state,
        chatData: { ...state.chatData, answer: state.chatData.answer + text(field(data, "content")), loading: false, done: false },
        chatDone: false,
      };
    case STREAM_EVENTS.completed:
      if (field(data, "type") !== "follow_up") return state;
      return { ...state, followUps: [...state.followUps, text(field(data, "content"))] };
    case STREAM_EVENTS.followUpLoading:
      return { ...state, followUpLoading: true };
    case STREAM_EVENTS.chatCompleted:
      return {
        ...state,
        conversation: { ...state.conversation, id: text(field(data, "conversation_id")) },
        followUpLoading: false,
        chatData: { ...state.chatData, done: true, loading: false },
        chatDone: true,
      };
    case STREAM_EVENTS.chatFailed:
      return {
        ...state,
        conversation: { ...state.conversation, id: text(field(data, "conversation_id")) },
        followUpLoading: false,
        chatData: { ...state.chatData, answer: text(field(data, "content")), done: true, loading: false },
        chatDone: true,
      };
    default:
      return state;
  }
}

export interface ChatRequestBody {
  stream: true;
  botCode: string;
  files: Array<{ type: "image"; fileUrl: string }>;
  question?: string;
}

export function chatRequestBody(actionType: string, botCode: string, fileUrl: string, targetLanguage: string): ChatRequestBody {
  const body: ChatRequestBody = { stream: true, botCode, files: [{ type: "image", fileUrl }] };
  if (actionType === "translate") body.question = texts.translateQuestion(targetLanguage);
  return body;
}

// The shared conversation on the AI web site. Every value is encoded, so an
// id or a question holding "&", "#" or "/" cannot reshape the address.
export function shareLink(websiteUrl: string, conversationId: string, shareId: string, question = ""): string {
  const base = `${websiteUrl.replace(/\/+$/, "")}/chat/local_${encodeURIComponent(conversationId)}?shareId=${encodeURIComponent(shareId)}`;
  return question ? `${base}&q=${encodeURIComponent(question)}` : base;
}
