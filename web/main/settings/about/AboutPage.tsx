// The about window (route "/about", window "about_window"): the logo, the
// version and the rights notice. The version is asked for once, when the
// page starts; until (or unless) it answers the line reads "版本号" alone.
import { useEffect, useState } from "react";
import { getVersion } from "../../../shared/app";
import { texts } from "../../../shared/texts";
import { SettingsFrame } from "../frame";
import logo from "./logo.svg";
import "./about.css";

export function AboutPage({ version = getVersion }: { version?: () => Promise<string> } = {}) {
  const [text, setText] = useState("");
  useEffect(() => {
    version()
      .then((v) => setText(typeof v === "string" ? v : ""))
      .catch(() => {});
    // Asked once: the version cannot change while the application runs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <SettingsFrame title={texts.about} route="/about" className="page-about">
      <div className="about-body">
        <img className="about-logo" src={logo} width={72} height={72} alt={texts.productName} draggable={false} />
        <div className="about-version">{texts.version(text)}</div>
        <div className="about-notice">
          {texts.rightsNotice.map((line) => (
            <div key={line}>{line}</div>
          ))}
        </div>
      </div>
    </SettingsFrame>
  );
}
