export { SettingsFrame, drawsOwnClose } from "./SettingsFrame";
export type { SettingsFrameProps } from "./SettingsFrame";
export { SettingLine, SettingsBody } from "./SettingLine";
