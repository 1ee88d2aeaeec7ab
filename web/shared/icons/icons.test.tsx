import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { IconFont } from "./IconFont";
import { loadIconSprite } from "./sprite";
import { SYMBOLS } from "./symbols";

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
});

const IDS =
  "CasingshotOutlined LongscreenshotOutlined ScreeshotOutlined deepseeklogo PauseOutlined EditOutlined PaintbrushOutlinedPaintbrushOutlined LeftOutlined PlayOutlined OriginalsizeOutlined AdapttoscreenOutlined ClockwiseOutlined AnticlockwiseOutlined VerticalflipOutlined HorizontallyflipOutlined EnlargeOutlined ScreenrecordingOutlined CutdownOutlined HighlightOutlined squareOutlined NumberingOutlined UndoOutlined CircleOutlined CloseOutlined CheckOutlined ArrowOutlined TextOutlined HighEQResponseOutlined TranslateOutlined MosaicOutlined DownloadOutlined ExtractOutlined SummaryOutlined RectangleOutlined QRcoderecognitionOutlined SyncOutlined ScissorOutlined Windowsminimize SavesettingOutlined RightOutlined TovikFilled2 UserOutlined WindowMinimize WindowZoom WindowClose SettingOutlined DeleteOutlined MoreOutlined CopyOutlined1 ExpandOutlined PictureOutlined DownOutlined CloseCircleOutlined CopyOutlined ArrowRightOutlined PushpinFilled PushpinOutlined AiSearchOutlined"
    .split(" ")
    .map((n) => `icon-${n}`);

describe("icon sprite", () => {
  it("puts 58 drawn symbols first into the body, once, after the document is ready", async () => {
    document.body.innerHTML = "<div id=root></div>";
    await Promise.all([loadIconSprite(), loadIconSprite()]);
    const sprites = document.querySelectorAll("body > svg");
    expect(sprites).toHaveLength(1);
    const svg = document.body.firstElementChild as SVGElement;
    expect(svg.tagName.toLowerCase()).toBe("svg");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("style")).toBe("position:absolute;width:0;height:0;overflow:hidden");
    const symbols = [...svg.querySelectorAll("symbol")];
    expect(symbols.map((s) => s.id)).toEqual(IDS);
    for (const s of symbols) {
      expect(s.getAttribute("viewBox")).toBe(s.id === "icon-deepseeklogo" ? "0 0 4812 1024" : "0 0 1024 1024");
      const paths = [...s.querySelectorAll("path")];
      expect(paths.length, s.id).toBeGreaterThan(0);
      for (const p of paths) expect(p.getAttribute("d"), s.id).toMatch(/^M[\d.\s,-]/);
    }
    expect(SYMBOLS).toHaveLength(58);
  });

  it("waits for DOMContentLoaded while the document is still loading", async () => {
    const state = vi.spyOn(document, "readyState", "get").mockReturnValue("loading");
    const done = loadIconSprite();
    await new Promise((r) => setTimeout(r, 20));
    expect(document.querySelector("body > svg")).toBeNull();
    state.mockReturnValue("interactive");
    document.dispatchEvent(new Event("DOMContentLoaded"));
    await done;
    expect(document.querySelector("body > svg symbol")).not.toBeNull();
  });
});

describe("IconFont", () => {
  it("refers to the symbol and passes the other properties on", () => {
    const onClick = vi.fn();
    const { container } = render(<IconFont type="icon-CopyOutlined" className="text-14" style={{ color: "red" }} onClick={onClick} />);
    const span = container.firstElementChild as HTMLElement;
    expect(span.getAttribute("role")).toBe("img");
    expect(span.className).toBe("anticon text-14");
    expect(span.style.color).toBe("red");
    const svg = span.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("height"), svg.getAttribute("fill"), svg.getAttribute("aria-hidden")]).toEqual([
      "1em",
      "1em",
      "currentColor",
      "true",
    ]);
    expect(svg.querySelector("use")!.getAttribute("href")).toBe("#icon-CopyOutlined");
    fireEvent.click(span);
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});
