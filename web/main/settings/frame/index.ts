export { SettingsFrame, drawsOwnClose, CLOSE_LABEL } from "./SettingsFrame";
export type { SettingsFrameProps } from "./SettingsFrame";
