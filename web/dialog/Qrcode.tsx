// The QR list view: a caption for more than one code, then each code, a
// web address as a button that opens it, a text as wrapping text, each with
// its copy button.
import { Button } from "antd";
import { useEffect, useMemo } from "react";
import { openUrl } from "../shared/fw/opener";
import { IconFont } from "../shared/icons/IconFont";
import { CopyButton } from "./CopyButton";
import { useDialogMetaData } from "./metaStore";
import type { DialogPayload } from "./model";
import { isOpenableUrl, parseQrList, qrCaption, type QrList } from "./qrcode";
import { texts } from "../shared/texts";
import { LOGS } from "./logs";

const EMPTY: QrList = { urlCount: 0, textCount: 0, list: [] };

function readList(json: string): QrList {
  try {
    return parseQrList(json);
  } catch (e) {
    console.error(LOGS.qrcodeList, e);
    return EMPTY;
  }
}

export function Qrcode({ payload, closeDialog }: { payload: DialogPayload; closeDialog: () => void }) {
  const codes = useMemo(() => readList(payload.qrcodeList), [payload]);
  const setTitle = useDialogMetaData((s) => s.setTitle);
  useEffect(() => setTitle(texts.qrcodeTitle), [payload, setTitle]);
  const caption = qrCaption(codes);

  const open = (content: string) => {
    // The opener checks the address again; a refusal is not reported.
    if (isOpenableUrl(content)) openUrl(content).catch(() => {});
    closeDialog();
  };

  return (
    <div className="qrcode-list">
      {caption && <div className="text-10 leading-18 qrcode-caption">{caption}</div>}
      {codes.list.map((code, i) => (
        <div key={i} className={i === 0 ? (caption ? "mt-8" : "") : "mt-12"} data-code-type={code.codeType}>
          {code.codeType === "url" ? (
            <Button block className="qrcode-url" onClick={() => open(code.content)}>
              <span className="qrcode-url-text">{code.content}</span>
              <IconFont type="icon-ArrowRightOutlined" className="qrcode-url-arrow" />
            </Button>
          ) : (
            <div className="text-12 qrcode-text">{code.content}</div>
          )}
          <CopyButton text={code.content} className="mt-8" />
        </div>
      ))}
    </div>
  );
}
