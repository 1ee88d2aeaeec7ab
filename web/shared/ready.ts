// The page's ready signal to the core: the core holds the events it sends to
// this window until the page says its listeners are in place. That is once
// the first render is done (its effects, where the pages subscribe, have run)
// and every view that render was still fetching has rendered too.
import { signalPageReady } from "./bridge";

let holds = 0;
let rendered = false;
let sent = false;

function sendWhenDue(): void {
  if (sent || !rendered || holds > 0) return;
  sent = true;
  signalPageReady();
}

// The first render of the page is done (mountPage calls this).
export function pageRendered(): void {
  rendered = true;
  sendWhenDue();
}

// Keeps the signal back until the returned function is called (once is
// enough; later calls do nothing).
export function holdPageReady(): () => void {
  holds += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
    sendWhenDue();
  };
}

// For tests: back to a page that has not rendered.
export function resetPageReady(): void {
  holds = 0;
  rendered = false;
  sent = false;
}
