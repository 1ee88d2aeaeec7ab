#pragma once
// Key presses of a web view whose window was taken off the screen.
//
// A web view hands every key press to its page first and waits for the page's
// answer; a press the page leaves alone is then given back to GTK (the
// toolkit's own shortcuts may want it) with a mark on the view that says "let
// the next press through to the toolkit". GTK drops a key press whose window
// is no longer viewable before any widget sees it. A window hidden between a
// press and the page's answer (Alt+F4: Alt reaches the page, F4 closes the
// window) therefore keeps the mark, and the first press after it is shown
// again (Escape on a capture panel) goes to the toolkit and never reaches the
// page: the page hears its release only.
//
// A watch on GTK's key presses hands such a press to the view itself while
// its window is hidden, which takes the mark off as GTK would have had it.
namespace fw {

// Installs the watch once (main thread, after gtk_init).
void deliver_key_presses_of_hidden_views();

}  // namespace fw
