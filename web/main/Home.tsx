import { useEffect, useState } from "react";
import { getVersion } from "../shared/app";
import { texts } from "../shared/texts";

export function Home() {
  const [version, setVersion] = useState("");
  useEffect(() => {
    let live = true;
    getVersion()
      .then((v) => live && setVersion(v))
      .catch((e) => console.error("读取版本失败:", e));
    return () => {
      live = false;
    };
  }, []);
  return (
    <div data-route="/" className="home">
      <h1 className="home-title">{texts.productName}</h1>
      <span id="app-version">{version}</span>
    </div>
  );
}
