// Script of videoCrop.html: the trim window.
import "../shared/init";
import { mountPage } from "../shared/mount";
import { PageTheme } from "../shared/PageTheme";
import { VideoCrop } from "./crop/VideoCrop";

mountPage(
  <PageTheme>
    <VideoCrop />
  </PageTheme>,
);
