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
} as const;
