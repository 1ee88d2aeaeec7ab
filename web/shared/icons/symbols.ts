// Shapes of the icon sprite. Most outlines come from the open Ant Design icon
// set (@ant-design/icons-svg, MIT licence), whose paths are drawn in the same
// 1024 box; the rest are drawn here. Everything fills with the text colour.
import type { IconDefinition } from "@ant-design/icons-svg/es/types";
import BgColorsOutlined from "@ant-design/icons-svg/es/asn/BgColorsOutlined";
import BorderOutlined from "@ant-design/icons-svg/es/asn/BorderOutlined";
import BulbOutlined from "@ant-design/icons-svg/es/asn/BulbOutlined";
import CaretRightOutlined from "@ant-design/icons-svg/es/asn/CaretRightOutlined";
import CheckOutlined from "@ant-design/icons-svg/es/asn/CheckOutlined";
import CloseCircleOutlined from "@ant-design/icons-svg/es/asn/CloseCircleOutlined";
import CloseOutlined from "@ant-design/icons-svg/es/asn/CloseOutlined";
import ColumnHeightOutlined from "@ant-design/icons-svg/es/asn/ColumnHeightOutlined";
import ColumnWidthOutlined from "@ant-design/icons-svg/es/asn/ColumnWidthOutlined";
import CompressOutlined from "@ant-design/icons-svg/es/asn/CompressOutlined";
import CopyOutlined from "@ant-design/icons-svg/es/asn/CopyOutlined";
import BlockOutlined from "@ant-design/icons-svg/es/asn/BlockOutlined";
import DeleteOutlined from "@ant-design/icons-svg/es/asn/DeleteOutlined";
import DownOutlined from "@ant-design/icons-svg/es/asn/DownOutlined";
import DownloadOutlined from "@ant-design/icons-svg/es/asn/DownloadOutlined";
import EditOutlined from "@ant-design/icons-svg/es/asn/EditOutlined";
import ExpandOutlined from "@ant-design/icons-svg/es/asn/ExpandOutlined";
import FieldTimeOutlined from "@ant-design/icons-svg/es/asn/FieldTimeOutlined";
import FileTextOutlined from "@ant-design/icons-svg/es/asn/FileTextOutlined";
import FontSizeOutlined from "@ant-design/icons-svg/es/asn/FontSizeOutlined";
import HighlightOutlined from "@ant-design/icons-svg/es/asn/HighlightOutlined";
import LeftOutlined from "@ant-design/icons-svg/es/asn/LeftOutlined";
import MinusOutlined from "@ant-design/icons-svg/es/asn/MinusOutlined";
import MobileOutlined from "@ant-design/icons-svg/es/asn/MobileOutlined";
import MoreOutlined from "@ant-design/icons-svg/es/asn/MoreOutlined";
import OneToOneOutlined from "@ant-design/icons-svg/es/asn/OneToOneOutlined";
import OrderedListOutlined from "@ant-design/icons-svg/es/asn/OrderedListOutlined";
import PauseOutlined from "@ant-design/icons-svg/es/asn/PauseOutlined";
import PictureOutlined from "@ant-design/icons-svg/es/asn/PictureOutlined";
import ProfileOutlined from "@ant-design/icons-svg/es/asn/ProfileOutlined";
import PushpinFilled from "@ant-design/icons-svg/es/asn/PushpinFilled";
import PushpinOutlined from "@ant-design/icons-svg/es/asn/PushpinOutlined";
import QrcodeOutlined from "@ant-design/icons-svg/es/asn/QrcodeOutlined";
import RightOutlined from "@ant-design/icons-svg/es/asn/RightOutlined";
import ArrowRightOutlined from "@ant-design/icons-svg/es/asn/ArrowRightOutlined";
import RotateLeftOutlined from "@ant-design/icons-svg/es/asn/RotateLeftOutlined";
import RotateRightOutlined from "@ant-design/icons-svg/es/asn/RotateRightOutlined";
import SaveOutlined from "@ant-design/icons-svg/es/asn/SaveOutlined";
import ScissorOutlined from "@ant-design/icons-svg/es/asn/ScissorOutlined";
import SearchOutlined from "@ant-design/icons-svg/es/asn/SearchOutlined";
import SettingOutlined from "@ant-design/icons-svg/es/asn/SettingOutlined";
import SyncOutlined from "@ant-design/icons-svg/es/asn/SyncOutlined";
import TranslationOutlined from "@ant-design/icons-svg/es/asn/TranslationOutlined";
import UndoOutlined from "@ant-design/icons-svg/es/asn/UndoOutlined";
import UserOutlined from "@ant-design/icons-svg/es/asn/UserOutlined";
import VerticalAlignMiddleOutlined from "@ant-design/icons-svg/es/asn/VerticalAlignMiddleOutlined";
import VideoCameraOutlined from "@ant-design/icons-svg/es/asn/VideoCameraOutlined";
import ZoomInOutlined from "@ant-design/icons-svg/es/asn/ZoomInOutlined";

export interface SymbolShape {
  viewBox: string;
  // Inner markup of the <symbol>.
  body: string;
}

type Node = { tag: string; attrs: Record<string, string | number | boolean>; children?: Node[] };

const escapeAttr = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

function markup(node: Node): string {
  const attrs = Object.entries(node.attrs ?? {})
    .filter(([k]) => k !== "focusable")
    .map(([k, v]) => ` ${k}="${escapeAttr(String(v))}"`)
    .join("");
  const children = (node.children ?? []).map(markup).join("");
  return `<${node.tag}${attrs}>${children}</${node.tag}>`;
}

// The shapes of a kit icon, without its own <svg> element.
const kit = (def: IconDefinition): string =>
  typeof def.icon === "function" ? "" : ((def.icon.children ?? []) as Node[]).map(markup).join("");

const path = (d: string, evenOdd = false) => `<path${evenOdd ? ' fill-rule="evenodd"' : ""} d="${d}"></path>`;

// 4 x 4 squares of 192, every other one filled.
const MOSAIC = (() => {
  let d = "";
  for (let row = 0; row < 4; row++)
    for (let col = 0; col < 4; col++)
      if ((row + col) % 2 === 0) d += `M${128 + col * 192} ${128 + row * 192}h192v192h-192z`;
  return path(d);
})();

const RING = path("M512 128a384 384 0 1 0 0 768a384 384 0 1 0 0-768zm0 72a312 312 0 1 1 0 624a312 312 0 1 1 0-624z", true);
const FRAME = path(
  "M192 224h640a64 64 0 0 1 64 64v448a64 64 0 0 1-64 64H192a64 64 0 0 1-64-64V288a64 64 0 0 1 64-64zm8 72v432h624V296z",
  true,
);
const DIAGONAL_ARROW = path("M800 224L768 512L672 416L280 808L216 744L608 352L512 256z");
const CROP = path("M256 96h72v600h600v72H256zM96 256h672v672h-72V328H96z");
const SPARK = "M832 64l36 92 92 36-92 36-36 92-36-92-92-36 92-36z";
// Our own product mark: a rounded tile with the letter T cut out and a spark.
const PRODUCT_MARK = path(
  "M224 96h576a128 128 0 0 1 128 128v576a128 128 0 0 1-128 128H224A128 128 0 0 1 96 800V224A128 128 0 0 1 224 96z" +
    "M296 280h432v104H564v360H460V384H296z",
  true,
);
// Wide mark of the AI model shown in the dialog: a disc with a spark and
// three bars standing in for the name.
const MODEL_WORDMARK =
  path("M512 64a448 448 0 1 0 0 896a448 448 0 1 0 0-896zM512 272l64 176 176 64-176 64-64 176-64-176-176-64 176-64z", true) +
  path(
    "M1264 320h1120a64 64 0 0 1 0 128H1264a64 64 0 0 1 0-128z" +
      "M1264 576h1600a64 64 0 0 1 0 128H1264a64 64 0 0 1 0-128z" +
      "M2624 320h2064a64 64 0 0 1 0 128H2624a64 64 0 0 1 0-128z" +
      "M3104 576h1584a64 64 0 0 1 0 128H3104a64 64 0 0 1 0-128z",
  );

const SQUARE = "0 0 1024 1024";

// In the sprite's order.
const shapes: Array<[string, string]> = [
  ["CasingshotOutlined", kit(MobileOutlined)],
  ["LongscreenshotOutlined", kit(ColumnHeightOutlined)],
  ["ScreeshotOutlined", CROP],
  ["deepseeklogo", MODEL_WORDMARK],
  ["PauseOutlined", kit(PauseOutlined)],
  ["EditOutlined", kit(EditOutlined)],
  ["PaintbrushOutlinedPaintbrushOutlined", kit(BgColorsOutlined)],
  ["LeftOutlined", kit(LeftOutlined)],
  ["PlayOutlined", kit(CaretRightOutlined)],
  ["OriginalsizeOutlined", kit(OneToOneOutlined)],
  ["AdapttoscreenOutlined", kit(CompressOutlined)],
  ["ClockwiseOutlined", kit(RotateRightOutlined)],
  ["AnticlockwiseOutlined", kit(RotateLeftOutlined)],
  ["VerticalflipOutlined", kit(VerticalAlignMiddleOutlined)],
  ["HorizontallyflipOutlined", kit(ColumnWidthOutlined)],
  ["EnlargeOutlined", kit(ZoomInOutlined)],
  ["ScreenrecordingOutlined", kit(VideoCameraOutlined)],
  ["CutdownOutlined", kit(FieldTimeOutlined)],
  ["HighlightOutlined", kit(HighlightOutlined)],
  ["squareOutlined", kit(BorderOutlined)],
  ["NumberingOutlined", kit(OrderedListOutlined)],
  ["UndoOutlined", kit(UndoOutlined)],
  ["CircleOutlined", RING],
  ["CloseOutlined", kit(CloseOutlined)],
  ["CheckOutlined", kit(CheckOutlined)],
  ["ArrowOutlined", DIAGONAL_ARROW],
  ["TextOutlined", kit(FontSizeOutlined)],
  ["HighEQResponseOutlined", kit(BulbOutlined)],
  ["TranslateOutlined", kit(TranslationOutlined)],
  ["MosaicOutlined", MOSAIC],
  ["DownloadOutlined", kit(DownloadOutlined)],
  ["ExtractOutlined", kit(FileTextOutlined)],
  ["SummaryOutlined", kit(ProfileOutlined)],
  ["RectangleOutlined", FRAME],
  ["QRcoderecognitionOutlined", kit(QrcodeOutlined)],
  ["SyncOutlined", kit(SyncOutlined)],
  ["ScissorOutlined", kit(ScissorOutlined)],
  ["Windowsminimize", kit(MinusOutlined)],
  ["SavesettingOutlined", kit(SaveOutlined)],
  ["RightOutlined", kit(RightOutlined)],
  ["TovikFilled2", PRODUCT_MARK],
  ["UserOutlined", kit(UserOutlined)],
  ["WindowMinimize", kit(MinusOutlined)],
  ["WindowZoom", kit(BorderOutlined)],
  ["WindowClose", kit(CloseOutlined)],
  ["SettingOutlined", kit(SettingOutlined)],
  ["DeleteOutlined", kit(DeleteOutlined)],
  ["MoreOutlined", kit(MoreOutlined)],
  ["CopyOutlined1", kit(BlockOutlined)],
  ["ExpandOutlined", kit(ExpandOutlined)],
  ["PictureOutlined", kit(PictureOutlined)],
  ["DownOutlined", kit(DownOutlined)],
  ["CloseCircleOutlined", kit(CloseCircleOutlined)],
  ["CopyOutlined", kit(CopyOutlined)],
  ["ArrowRightOutlined", kit(ArrowRightOutlined)],
  ["PushpinFilled", kit(PushpinFilled)],
  ["PushpinOutlined", kit(PushpinOutlined)],
  ["AiSearchOutlined", kit(SearchOutlined) + path(SPARK)],
];

export const SYMBOLS: ReadonlyArray<{ id: string } & SymbolShape> = shapes.map(([name, body]) => ({
  id: `icon-${name}`,
  viewBox: name === "deepseeklogo" ? "0 0 4812 1024" : SQUARE,
  body,
}));

// The hidden sprite element's markup.
export function spriteMarkup(): string {
  const symbols = SYMBOLS.map((s) => `<symbol id="${s.id}" viewBox="${s.viewBox}">${s.body}</symbol>`).join("");
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" aria-hidden="true" ` +
    `style="position:absolute;width:0;height:0;overflow:hidden">${symbols}</svg>`
  );
}
