// Script of preview.html: the preview window of the primary monitor.
import "../shared/init";
import "./preview.css";
import { mountPage } from "../shared/mount";
import { PageTheme } from "../shared/PageTheme";
import { PreviewWindow } from "./PreviewWindow";

mountPage(
  <PageTheme>
    <PreviewWindow />
  </PageTheme>,
);
