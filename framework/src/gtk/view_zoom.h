#pragma once
// One CSS pixel is one logical point in every web view, at every font DPI.
//
// WebKitGTK (2.50) zooms each page by the desktop's font DPI (GTK's
// gtk-xft-dpi) over 96: at Xft.dpi 120 a page is drawn 1.25 times its size,
// at a window scale of 2 with Xft/DPI 192 and no Gdk/UnscaledDPI twice its
// size. The engine keeps that factor apart from the zoom level a program
// sets: a view's page is zoomed by level × scale, the scale being DPI / 96 as
// the engine last took it up. It takes a new scale up when the view is made
// and at every change of the font DPI, but only when it differs from the
// scale the view has by more than 2 % (so a view made at 118 DPI and one that
// went from 120 to 118 keep different scales). devicePixelRatio stays the
// window's scale throughout.
//
// Our pages are laid out in points: the capture view is sized from the
// monitor's points, and regions are page pixels × devicePixelRatio. So each
// view's level is kept at 1 / scale, which leaves its page at the size it
// has at 96 DPI and its text at the CSS sizes the pages give.
#include <webkit2/webkit2.h>

namespace fw {

// Cancels the engine's font-DPI zoom of `view` now and at every later change
// of the font DPI, for as long as the view lives (main thread, right after
// the view is made).
void keep_css_pixels_at_points(WebKitWebView* view);

// Draws `view`'s page `desk_scale` times its size in points, on top of the
// above: a window on a monitor the desk scales but whose X window it shows
// one pixel per pixel (Monitor::desk_scale). 1 is the page at its points.
// Kept across later changes of the font DPI (main thread).
void set_desk_zoom(WebKitWebView* view, double desk_scale);

}  // namespace fw
