// Script of index.html: the main window and every small window and panel
// that has no page entry of its own; the path of the address picks the view.
import "../shared/init";
import "./index.css";
import { mountPage } from "../shared/mount";
import { MainApp } from "./App";

mountPage(<MainApp />);
