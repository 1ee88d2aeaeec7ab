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
