// What the dialog shows and says, in one place.
export const TEXTS = {
  qrcodeTitle: "二维码识别",
  copy: "复制",
  regenerate: "重新生成",
  askOnWeb: "去网页问VorrelAI",
  autoDetect: "自动识别",
  uploadFailed: "图片上传失败",
  requestFailed: "请求失败",
  translateQuestion: (language: string) => `翻译为${language}`,
  // "识别到2个二维码（2个链接，）": a kind without codes is left out, the "，" stays.
  qrcodeCaption: (total: number, urls: number, texts: number) =>
    `识别到${total}个二维码（${urls > 0 ? `${urls}个链接` : ""}，${texts > 0 ? `${texts}个文本` : ""}）`,
} as const;

// Labels of the console reports (the first argument reaches the core's log).
export const LOGS = {
  listen: "监听对话事件失败:",
  qrcodeList: "二维码列表解析失败:",
  answerRecord: "回答数据解析失败:",
  chatRequest: "对话请求失败:",
  upload: "图片上传失败:",
  share: "分享对话失败:",
  openShare: "打开分享链接失败:",
  copy: "复制失败:",
  pin: "保存置顶状态失败:",
  readPin: "读取置顶状态失败:",
  translateTarget: "读取翻译语言失败:",
  saveTranslateTarget: "保存翻译语言失败:",
  resize: "设置窗口大小失败:",
  drag: "拖动窗口失败:",
  unknownAction: "未知的对话类型:",
} as const;
