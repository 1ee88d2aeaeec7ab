// Script of index.html: the main window and every small window and panel
// that has no page entry of its own; the path of the address picks the view.
import "../shared/init";
import "./index.css";
import { trackEvent } from "../shared/analytics";
import { mountPage } from "../shared/mount";
import { MainApp } from "./App";
import { HOME_PATHS, loadHome } from "./routes";
import { runStartupSteps } from "./startup";

// The main window fetches its home page's code at once, while the first render
// that asks for it is still being made.
if (HOME_PATHS.includes(window.location.pathname)) void loadHome();

trackEvent({ event_name: "preview" });
mountPage(<MainApp />, () => runStartupSteps());
