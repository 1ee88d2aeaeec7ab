// "复制": puts a text on the clipboard and shows a check for 2,000 ms.
import { Button } from "antd";
import { useEffect, useRef, useState } from "react";
import { IconFont } from "../shared/icons/IconFont";
import { texts } from "../shared/texts";
import { LOGS } from "./logs";

export const COPIED_MS = 2000;

export function CopyButton({ text, className }: { text: string; className?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    if (!text) return;
    // Called in the click itself: the web view allows a clipboard write only
    // while it handles the user's gesture.
    navigator.clipboard.writeText(text).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      (e) => console.error(LOGS.copy, e),
    );
  };
  return (
    <Button
      type="text"
      size="small"
      className={`dialog-text-button ${className ?? ""}`}
      icon={<IconFont type={copied ? "icon-CheckOutlined" : "icon-CopyOutlined"} />}
      onClick={copy}
    >
      {texts.copy}
    </Button>
  );
}
