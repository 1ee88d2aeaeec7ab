// The toolbar buttons of the annotation editor and their sub-panels. The
// hosts decide which buttons they show and where the toolbar stands.
export { ToolbarButton, type ToolbarButtonProps, OptionPopover } from "./primitives";
export {
  SizePicker,
  ColorPicker,
  NumberPicker,
  ToolSettingsPanel,
  HighlightSettingsPanel,
  ToolPanel,
  applySerialInput,
  opacityAt,
} from "./pickers";
export {
  chooseTool,
  ToolButton,
  DrawingToolButtons,
  UndoButton,
  ActionButton,
  ExtractButton,
  TranslateButton,
  ExplainButton,
  SaveButton,
  CancelButton,
  ConfirmButton,
  AnnotationToolbarButtons,
} from "./buttons";
export { QrCodeButton } from "./QrCodeButton";
export { popoverTop, qrButtonAction, qrArrowAction, webUrl, toPagePixels, arrowPosition } from "./logic";
