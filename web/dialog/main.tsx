// Script of dialog.html: the AI and QR dialog of one monitor.
import "../shared/init";
import "github-markdown-css/github-markdown.css";
import "./dialog.css";
import { message } from "antd";
import { client } from "../shared/client";
import { OSS_BUCKET_HOST, OSS_ENDPOINT, STATIC_HOST, WEBSITE_URL } from "../shared/config";
import { openUrl } from "../shared/fw/opener";
import { mountPage } from "../shared/mount";
import { store } from "../shared/settings";
import { App } from "./App";
import { ConversationController } from "./conversation";
import { DialogTheme } from "./DialogTheme";
import { useDialogMetaData } from "./metaStore";

const showError = (text: string) => void message.error(text);

const controller = new ConversationController({
  client,
  store,
  // The storage client is a large script: it is fetched on the first upload,
  // not by every monitor's dialog page at start-up.
  upload: async (dataUrl) =>
    (await import("./upload")).uploadImage(dataUrl, {
      client,
      showError,
      storage: { bucketHost: OSS_BUCKET_HOST, staticHost: STATIC_HOST, endpoint: OSS_ENDPOINT || undefined },
    }),
  showError,
  openUrl,
  websiteUrl: WEBSITE_URL,
  setTitle: (title) => useDialogMetaData.getState().setTitle(title),
  setChatDone: (done) => useDialogMetaData.getState().setChatDone(done),
});

mountPage(
  <DialogTheme>
    <App controller={controller} />
  </DialogTheme>,
);
