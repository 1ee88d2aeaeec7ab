// Script of screenshot.html: the capture panel of one monitor.
import "../shared/init";
import "./screenshot.css";
import { mountPage } from "../shared/mount";
import { PageTheme } from "../shared/PageTheme";
import { CapturePanel } from "./CapturePanel";

mountPage(
  <PageTheme>
    <CapturePanel />
  </PageTheme>,
);
