// The canvas kit and its plugins, loaded when the first editor starts so that
// importing the editor (its stores and buttons) needs no canvas.
export { App, Ellipse, Group, Image, Path, PointerEvent, Rect, Text } from "leafer-ui";
export { EditorEvent, EditorMoveEvent, EditorScaleEvent } from "@leafer-in/editor";
export { Arrow } from "@leafer-in/arrow";
import "@leafer-in/text-editor";
import "@leafer-in/export";
import "@leafer-in/find";
