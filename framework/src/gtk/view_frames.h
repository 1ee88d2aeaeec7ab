#pragma once
// Exact frames for a see-through web view on the CPU path.
//
// Without GL compositing, WebKitGTK (2.50) keeps each view's pixels in a
// store of its own and lays every repainted rectangle into it *over* what
// the rectangle held (it asks for a copy, but its Skia bitmap painter ignores
// the operator: WebKit bug 319864). An opaque page hides that; on a
// see-through page every repaint piles on the old frames: a text box turns
// whiter at each change, a moving dot leaves its trail, and it stays until
// the store is made anew (at a resize).
//
// The keeper puts this right without GL, whose surfaces cost the web process
// tens of MiB per view. Every rectangle the engine repaints lands in its
// store, which the keeper empties again as soon as the engine has asked for
// the rectangle to be drawn: each repaint is then laid over nothing and is
// the page's pixels exactly. The keeper moves those pixels into a frame of
// its own, the page's current picture, and draws that frame over the view.
// To tell a repainted pixel from an untouched (empty) one, the view's
// background is black at the least alpha above none (1/255): every pixel the
// engine paints has some alpha, which no eye sees.
//
// A view scrolled as a whole moves the store's pixels, which the keeper's
// frame knows nothing of; it then has the whole page painted again, by
// moving the background's alpha between 1/255 and 2/255. While the view is
// hidden the store holds the page's picture again and the frame is let go;
// the engine may lay repaints over that picture meanwhile, so when the
// keeper takes the store again it has the whole page painted anew.
#include <webkit2/webkit2.h>

namespace fw {

// Sets the view's background and keeps its frames from now on (main thread,
// before its page loads). The keeper lives as long as the view. Only for a
// view whose settings never turn hardware acceleration on: composited
// views do not show the fault and draw from buffers of another kind.
void keep_exact_frames(WebKitWebView* view);

// Lets the view's frames be again (main thread): for a view whose page is
// opaque, where the keeper would only cost memory and time.
void stop_keeping_frames(WebKitWebView* view);

}  // namespace fw
