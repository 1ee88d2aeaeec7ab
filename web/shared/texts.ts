// The texts the pages show their users, written as they stand.

export const texts = {
  productName: "TovikAI截图",
  requestFailed: "请求异常，请稍后再试",

  // Tooltips and titles of the annotation toolbar's buttons.
  rect: "矩形",
  ellipse: "椭圆",
  arrow: "箭头",
  pen: "画笔",
  mosaic: "马赛克",
  text: "文字",
  highlight: "高亮",
  serialNumber: "序号",
  undo: "撤销",
  extractText: "提取文字",
  translate: "翻译",
  explain: "解释",
  save: "保存",
  cancel: "取消",
  confirm: "确定",
  qrCode: "二维码",
  withWrap: "带壳截图",

  // Labels of the toolbar's sub-panels.
  serialNumberField: "序号: ",
  opacity: "不透明度",

  // The file-type filter of the save dialogs.
  imageFilter: "Image",

  // The AI and QR dialog.
  reply: "高情商回复",
  qrcodeTitle: "二维码识别",
  copy: "复制",
  regenerate: "重新生成",
  askOnWeb: "去网页问VorrelAI",
  autoDetect: "自动识别",
  uploadFailed: "图片上传失败",
  // A chat answer that carries no body.
  answerMissing: "请求失败",
  translateQuestion: (language: string) => `翻译为${language}`,
  // "识别到2个二维码（2个链接，）": a kind without codes is left out, the "，" stays.
  qrcodeCaption: (total: number, urls: number, textCodes: number) =>
    `识别到${total}个二维码（${urls > 0 ? `${urls}个链接` : ""}，${textCodes > 0 ? `${textCodes}个文本` : ""}）`,
} as const;
