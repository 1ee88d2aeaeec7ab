// Script of index.html: the main window and every small window and panel
// that has no page entry of its own; the path of the address picks the view.
import "../shared/init";
import "./index.css";
import { trackEvent } from "../shared/analytics";
import { mountPage } from "../shared/mount";
import { bareViewFor } from "./bare";
import { HOME_PATHS, loadHome } from "./homePaths";
import { runStartupSteps } from "./startup";

// The main window fetches its home page's code at once, while the first render
// that asks for it is still being made.
if (HOME_PATHS.includes(window.location.pathname)) void loadHome();

trackEvent({ event_name: "preview" });
const Bare = bareViewFor(window.location.pathname);
if (Bare) {
  mountPage(<Bare />, () => runStartupSteps());
} else {
  // The views inside the component kit's provider, fetched beside home's code.
  void import("./App").then(({ MainApp }) => mountPage(<MainApp />, () => runStartupSteps()));
}
