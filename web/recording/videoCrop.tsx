// Script of videoCrop.html.
import "../shared/init";
import { mountPage } from "../shared/mount";
import { PageTheme } from "../shared/PageTheme";

mountPage(
  <PageTheme>
    <div data-page="videoCrop" />
  </PageTheme>,
);
