// Script of screenRecording.html: the recording overlay of one monitor.
import "../shared/init";
import "./overlay/overlay.css";
import { mountPage } from "../shared/mount";
import { PageTheme } from "../shared/PageTheme";
import { ScreenRecording } from "./overlay/ScreenRecording";

mountPage(
  <PageTheme>
    <ScreenRecording />
  </PageTheme>,
);
