// The answer view: for a translation the language row, then the answer
// bubble, and once the answer is complete its footer, the suggested
// questions and the way to the AI web site.
import { Bubble } from "@ant-design/x";
import { SwapOutlined } from "@ant-design/icons";
import { Button, Select, Tooltip } from "antd";
import { useStore } from "zustand";
import { IconFont } from "../shared/icons/IconFont";
import { BubbleLoading } from "./BubbleLoading";
import type { ConversationController } from "./conversation";
import { CopyButton } from "./CopyButton";
import { Markdown } from "./Markdown";
import { options } from "./model";
import { texts } from "../shared/texts";

const LANGUAGE_OPTIONS = options.map((o) => ({ value: o.value, label: o.label }));

export function SelectLanguage({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <Select
      className="w-full select-language"
      popupClassName="select-language-popup"
      value={value}
      options={LANGUAGE_OPTIONS}
      listHeight={126}
      onChange={onChange}
    />
  );
}

export function Chat({ controller }: { controller: ConversationController }) {
  const chatData = useStore(controller.state, (s) => s.chatData);
  const followUps = useStore(controller.state, (s) => s.followUps);
  const followUpLoading = useStore(controller.state, (s) => s.followUpLoading);
  const targetLanguage = useStore(controller.state, (s) => s.targetLanguage);
  const translate = chatData.type === "translate";

  return (
    <div className="chat">
      {translate && (
        <div className="flex items-center mb-8 language-row">
          <Button block disabled>
            {texts.autoDetect}
          </Button>
          <SwapOutlined className="mx-10 language-swap" />
          <SelectLanguage value={targetLanguage} onChange={(v) => void controller.changeTargetLanguage(v)} />
        </div>
      )}
      <Bubble
        className="answer-bubble"
        placement="start"
        variant="borderless"
        loading={chatData.loading}
        loadingRender={() => <BubbleLoading />}
        content={chatData.answer}
        messageRender={(text) => <Markdown text={text} />}
        styles={{ content: { padding: 0, background: "transparent", minHeight: translate ? 40 : 80 } }}
      />
      {chatData.done && (
        <div className="flex items-center gap-4 h-24 answer-footer">
          <CopyButton text={chatData.answer} />
          <Button
            type="text"
            size="small"
            className="dialog-text-button"
            icon={<IconFont type="icon-SyncOutlined" />}
            onClick={() => void controller.startAction()}
          >
            {texts.regenerate}
          </Button>
        </div>
      )}
      {followUps.length > 0 && (
        <div className="flex flex-col items-start gap-10 mt-12 follow-ups">
          {followUps.map((question, i) => (
            <Tooltip key={i} title={question}>
              <Button className="follow-up" onClick={() => void controller.shareConversation(question)}>
                <span className="follow-up-text">{question}</span>
                <IconFont type="icon-ArrowRightOutlined" className="follow-up-arrow" />
              </Button>
            </Tooltip>
          ))}
        </div>
      )}
      {followUpLoading && !chatData.done && <BubbleLoading className="mt-12" />}
      {chatData.done && (
        <Button block className="mt-12 share-button" icon={<IconFont type="icon-AiSearchOutlined" />} onClick={() => void controller.shareConversation()}>
          {texts.askOnWeb}
        </Button>
      )}
    </div>
  );
}
