// Script of dialog.html.
import "../shared/init";
import { mountPage } from "../shared/mount";
import { PageTheme } from "../shared/PageTheme";

mountPage(
  <PageTheme>
    <div data-page="dialog" />
  </PageTheme>,
);
