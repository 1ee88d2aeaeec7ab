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

  // The preview window's view buttons and its own window buttons.
  enlarge: "放大",
  reduce: "缩小",
  originalSize: "原始大小",
  windowSize: "窗口大小",
  horizontalFlip: "水平翻转",
  verticalFlip: "垂直翻转",
  rotateCounterclockwise: "逆时针旋转",
  rotateClockwise: "顺时针旋转",
  previousImage: "上一张",
  nextImage: "下一张",
  closeWindow: "关闭",
  maximizeWindow: "最大化",
  // The device-frame chooser and the phone-frame panel.
  chooseModel: "点击选择模型",
  capture: "截图",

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
  // Main window: gallery.
  myPictures: "我的图片",
  savedHere: "你保存的图片都在这",
  saveSettings: "保存设置",
  emptyGallery: "截图保存的图片会展示在这里",
  recent: "最近",
  yesterday: "昨天",
  preview: "预览",
  edit: "编辑",
  delete: "删除",
  gif: "GIF",
  copied: "复制成功",
  copyFailed: "复制失败",
  deleted: "删除成功",
  deleteFailed: "删除失败",
  confirmDeleteTitle: "确认删除",
  cleared: "清除成功",
  clearFailed: "清除失败",
  imageAlt: "图片 ",
  aiSupport: "提供AI能力支持",
  // Main window: settings menu, banners and capture buttons.
  screenshot: "截图",
  recording: "录屏",
  wrapScreenshot: "带壳截图",
  shortcutSettings: " 快捷键设置",
  autoStart: " 开机自启动",
  saveSettingsRow: " 保存设置",
  moreSettings: "更多设置",
  productSite: "Tovik官网",
  aiSite: "VorrelAI",
  otherAiSite: "QuentaAI",
  recommended: "推荐",
  about: "关于TovikAI截图",
  clickToScreenshot: "点击截图",
  clickToRecord: "点击录屏",
  minimize: "最小化",
  hide: "隐藏",
  openingScreenshot: "打开截图窗口",
  // The recording overlay and the recorder bar.
  recordingWidth: "宽：",
  recordingHeight: "高：",
  startRecording: "开始录制",
  startRecordingFailed: "启动录制失败",
  skip: "跳过",
  stopRecording: "结束录制",

  // The trim window.
  copyToClipboard: "复制到剪贴板",
  exportClip: "导出",

  // The shortcut settings window.
  shortcutWindowTitle: "快捷键设置",
  shortcutPlaceholder: "点击按键输入新的快捷键",
  shortcutListHint: "按下键盘设置快捷键组合，或使用下方推荐快捷键",
  shortcutConflictTag: "与其他应用冲突",
  shortcutSet: "设置成功",
  shortcutKeyUnusable: "该按键无法使用",
  shortcutUnsupported: "该快捷键不支持使用",
  shortcutTaken: "该快捷键已被使用",
  shortcutConflicts: "该快捷键与其他应用冲突",
  // Followed by the command to bind (a desktop that binds the keys itself).
  shortcutBoundByDesktop: "此桌面由系统绑定快捷键，请在系统的键盘设置中将快捷键绑定到命令：",
  screenshotShortcut: "截图快捷键",
  recordingShortcut: "录屏快捷键",

  // The save window; its title is `saveSettings`.
  autoSaveLabel: "自动保存：",
  autoSaveHint: "开关开启后截图及录屏自动保存至APP",
  retentionLabel: "保存时长：",
  retentionHint: "保留图片30天或7天将永久删除过期图片",
  clearAllLabel: "一键删除：",
  clearAllPictures: "清除所有图片",
  retentionPermanent: "永久",
  retention30Days: "30天",
  retention7Days: "7天",
  retentionQuestionTitle: (label: string) => `修改图片保留时间为${label}`,
  retentionQuestionMessage: (label: string) => `超过${label}的截图将永久删除，你不能撤销此操作`,
  clearQuestionTitle: "提示",
  clearQuestionMessage: "确定要清除所有图片？",

  // The more-setting window; its title is `moreSettings`.
  hideHomeLabel: "截图及录屏隐藏主界面：",
  hideHomeHint: "开启后，启动截图及录屏自动隐藏Tovik主界面",
  openQrcodeUrlLabel: "二维码链接直接跳转：",
  openQrcodeUrlHint: "开启后，点击识别二维码，若二维码是链接则直接打开链接",

  // The about window; its title is `about`.
  version: (version: string) => `版本号${version}`,
  rightsNotice: ["版权所有 © 2026 Tovik", "保留所有权利"],
} as const;

// Labels of the page's error reports (the core's log receives the label).
export const errorLabels = {
  processFile: "处理文件失败:",
  readGallery: "读取截图失败:",
  removeThumbnail: "删除缩略图失败:",
  removeFile: "删除文件失败:",
  noThumbnailOfFile: "当前文件没有缩略",
  removeImage: "删除图片失败:",
  noThumbnailOfImage: "当前图片没有缩略",
  clearGallery: "图片清除失败",
  copy: "复制失败:",
  openPreview: "打开预览失败:",
  openClip: "打开视频失败:",
  openScreenshot: "打开截图窗口失败:",
  openRecording: "打开录屏窗口失败:",
  readSettings: "读取设置失败:",
  // The recording pages.
  recordingFailed: "录制失败: ",
  pauseFailed: "暂停录制失败: ",
  resumeFailed: "继续录制失败: ",
  stopFailed: "结束录制失败: ",
  recordingListenFailed: "录屏页面监听失败:",
  pointerRestoreFailed: "恢复窗口鼠标事件失败:",
  coversFailed: "读取封面图失败:",
  exportFailed: "导出失败:",
  exported: "导出成功",
  hideFailed: "隐藏窗口失败:",
  resizeFailed: "Failed to resize window:",
  readShortcut: "读取快捷键失败:",
  // The settings windows.
  confirmFailed: "确认对话框失败:",
  syncSaveSetting: "同步保存设置失败:",
  saveSetting: "保存设置失败:",
} as const;
