// The conversation behind the answer view: upload the payload's picture,
// ask for a streamed answer, apply its records, share it on the AI web site.
//
// Every action (a start, a regeneration, a language change) takes a new
// generation number. Aborting moves the number on, aborts the action's
// request and cancels its reading; whatever an older action still gets back
// (an upload result, a response, a record) is dropped, and it only ever
// touches its own abort controller, never its successor's.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { Client } from "../shared/http";
import {
  applyAnswerEvent,
  botEntry,
  chatRequestBody,
  DEFAULT_TARGET_LANGUAGE,
  initialAnswerState,
  isTargetLanguage,
  shareLink,
  type AnswerState,
  type ChatRequestBody,
  type DialogPayload,
} from "./model";
import { readRecords, type ReadEnd, type StreamRecord } from "./stream";
import { texts } from "../shared/texts";
import { LOGS } from "./logs";

export const TRANSLATE_TARGET_KEY = "translate_target";

export interface ConversationState extends AnswerState {
  targetLanguage: string;
}

export interface SettingsAccess {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
}

export interface ConversationDeps {
  client: Client;
  store: SettingsAccess;
  // Gives the picture's public address; fails (after telling the user) when
  // it could not be uploaded.
  upload: (dataUrl: string) => Promise<string>;
  showError: (text: string) => void;
  openUrl: (url: string) => Promise<void>;
  websiteUrl: string;
  // The dialog's header and its "answer complete" flag.
  setTitle: (title: string) => void;
  setChatDone: (done: boolean) => void;
}

const isAbort = (e: unknown) => e instanceof DOMException && e.name === "AbortError";

interface ShareAnswer {
  success?: unknown;
  data?: { shareId?: unknown } | null;
}

export class ConversationController {
  readonly state: StoreApi<ConversationState>;
  private payload: DialogPayload | null = null;
  private imageUrl: string | null = null;
  private generation = 0;
  private request: AbortController | null = null;
  private targetLoaded: Promise<void>;
  // Counts the user's language choices, so a slower read of the stored one
  // never undoes a choice made meanwhile.
  private targetChoices = 0;

  constructor(private readonly deps: ConversationDeps) {
    this.state = createStore<ConversationState>(() => ({ ...initialAnswerState(), targetLanguage: DEFAULT_TARGET_LANGUAGE }));
    this.targetLoaded = this.loadTargetLanguage();
  }

  // The stored target language; "中文（简体）" is written and used when none
  // (or none of the offered ones) is stored.
  async getStoreTranslateTarget(): Promise<string> {
    const stored = await this.deps.store.get<unknown>(TRANSLATE_TARGET_KEY);
    if (isTargetLanguage(stored)) return stored;
    await this.deps.store.set(TRANSLATE_TARGET_KEY, DEFAULT_TARGET_LANGUAGE);
    return DEFAULT_TARGET_LANGUAGE;
  }

  private async loadTargetLanguage(): Promise<void> {
    const choices = this.targetChoices;
    let value = DEFAULT_TARGET_LANGUAGE;
    try {
      value = await this.getStoreTranslateTarget();
    } catch (e) {
      console.error(LOGS.translateTarget, e);
    }
    if (choices === this.targetChoices) this.state.setState({ targetLanguage: value });
  }

  // A new payload for the view (a fresh copy each time): start its action.
  receive(payload: DialogPayload): Promise<void> {
    this.payload = payload;
    return this.startAction();
  }

  // Aborts the running action, if any.
  abort(): void {
    this.generation++;
    this.request?.abort();
    this.request = null;
  }

  // First start and "重新生成".
  async startAction(): Promise<void> {
    const payload = this.payload;
    if (!payload) return;
    this.abort();
    const generation = this.generation;
    const entry = botEntry(payload.actionType);
    if (!entry) {
      console.error(LOGS.unknownAction, payload.actionType);
      return;
    }
    this.state.setState((s) => ({
      chatData: { ...initialAnswerState().chatData, title: entry.title, type: payload.actionType },
      followUps: [],
      followUpLoading: s.followUpLoading,
      conversation: { id: "", botCode: entry.botCode },
      chatDone: false,
    }));
    this.deps.setTitle(entry.title);
    this.deps.setChatDone(false);
    await this.requestAnswer(entry.botCode, generation);
  }

  private live(generation: number): boolean {
    return generation === this.generation;
  }

  private async requestAnswer(botCode: string, generation: number): Promise<void> {
    const payload = this.payload;
    if (!payload) return;
    if (!this.imageUrl) {
      let url: string;
      try {
        url = await this.deps.upload(payload.base64Data);
      } catch {
        // Told to the user by the upload or the signed client.
        return;
      }
      if (!this.live(generation)) return;
      this.imageUrl = url;
    }
    await this.targetLoaded;
    if (!this.live(generation)) return;
    const body = chatRequestBody(payload.actionType, botCode, this.imageUrl, this.state.getState().targetLanguage);
    await this.readAnswerStream(body, generation);
  }

  private async readAnswerStream(body: ChatRequestBody, generation: number): Promise<ReadEnd | undefined> {
    const request = new AbortController();
    this.request = request;
    try {
      let stream: ReadableStream<Uint8Array> | null;
      try {
        const answer = await this.deps.client.post<ReadableStream<Uint8Array> | null>("/chatApi/v1/chat", {
          body,
          headers: { "Content-Type": "application/json" },
          parseAs: "stream",
          signal: request.signal,
        });
        stream = answer.data;
      } catch (e) {
        // "error": the signed client has told the user already.
        if (this.live(generation) && e !== "error" && !isAbort(e)) console.error(LOGS.chatRequest, String(e));
        return undefined;
      }
      if (!this.live(generation)) {
        stream?.cancel().catch(() => {});
        return undefined;
      }
      // A response without a body, or with an empty one, carries no answer.
      const end = stream ? await readRecords(stream, (record) => this.apply(record), () => this.live(generation)) : "empty";
      if (end === "empty" && this.live(generation)) this.deps.showError(texts.answerMissing);
      return end;
    } finally {
      if (this.request === request) this.request = null;
    }
  }

  private apply(record: StreamRecord): void {
    let data: unknown;
    try {
      data = JSON.parse(record.data ?? "{}");
    } catch (e) {
      console.error(LOGS.answerRecord, e);
      return;
    }
    const before = this.state.getState();
    const after = applyAnswerEvent(before, record.event, data);
    if (after === before) return;
    this.state.setState(after);
    this.deps.setChatDone(after.chatDone);
  }

  // Another target language: the running answer is dropped and asked again
  // for the same picture.
  changeTargetLanguage(value: string): Promise<void> {
    this.abort();
    this.targetChoices++;
    this.state.setState({ targetLanguage: value });
    const started = this.startAction();
    this.deps.store.set(TRANSLATE_TARGET_KEY, value).catch((e) => console.error(LOGS.saveTranslateTarget, e));
    return started;
  }

  // Shares the conversation and opens it on the AI web site, with a
  // suggested question when one was picked.
  async shareConversation(question = ""): Promise<void> {
    const id = this.state.getState().conversation.id;
    let answer: ShareAnswer;
    try {
      answer = (await this.deps.client.post<ShareAnswer>("/externalApi/v1/createShare", { body: { conversationId: id } })).data;
    } catch (e) {
      if (e !== "error") console.error(LOGS.share, String(e));
      return;
    }
    const shareId = answer?.success === true && answer.data ? answer.data.shareId : undefined;
    if (typeof shareId !== "string" && typeof shareId !== "number") return;
    try {
      await this.deps.openUrl(shareLink(this.deps.websiteUrl, id, String(shareId), question));
    } catch (e) {
      console.error(LOGS.openShare, e);
    }
  }

  // Forgets the payload, its answer and its picture; resolves once the
  // target language has been read again.
  clear(): Promise<void> {
    this.abort();
    this.payload = null;
    this.imageUrl = null;
    this.state.setState(initialAnswerState());
    this.targetLoaded = this.loadTargetLanguage();
    return this.targetLoaded;
  }
}
