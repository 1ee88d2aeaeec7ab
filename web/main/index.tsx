// Script of index.html: the main window and every small window and panel
// that has no page entry of its own; the path of the address picks the view.
import "../shared/init";
import "./index.css";
import { trackEvent } from "../shared/analytics";
import { mountPage } from "../shared/mount";
import { MainApp } from "./App";
import { runStartupSteps } from "./startup";

trackEvent({ event_name: "preview" });
mountPage(<MainApp />, () => runStartupSteps());
