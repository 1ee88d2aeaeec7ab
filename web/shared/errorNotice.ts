// The kit's error notice for messages raised outside a component (a failed
// request of the signed client). It is fetched on the first one, so a page
// that draws without the component kit never loads it.
import { message } from "antd";
// Sets the shared class prefix for notices as well.
import "./PageTheme";

export function showErrorNotice(text: string): void {
  void message.error(text);
}
