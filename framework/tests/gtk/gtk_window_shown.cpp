// A wait for a window to be on the screen tells when the X server put it
// there, not when the main loop got round to hearing of it: the main loop is
// held up right after the window has gone to the server, as a web view coming
// on screen can hold it, and the moment must still be the map's. A window on
// the screen already is answered at once.
//
// Exits 0 when every check passed, 1 on a failed check or after 30 s. Needs
// DISPLAY; run it through run-under-xvfb.sh (its own Xvfb, no window manager:
// the server maps at once).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/context.h"
#include "framework/json.h"
#include "harness.h"

namespace {
using namespace gtk_test;
using namespace std::chrono_literals;
using Wall = fw::Window::ShownAt::clock;

const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>shown</title></head><body>shown
<script type="module">
window.webkit.messageHandlers.fw_ready.postMessage('ready');
window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd: 'loaded', args: {}}));
</script></body></html>)HTML";

double ms(Wall::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  auto desk = Desk::open("shown");
  if (!desk) return 2;
  OnePageTable table;
  if (!table.build(kIndex)) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }
  fw::Context ctx;
  ctx.product_name = "ShownApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-window-shown";
  ctx.assets = &table.data;
  fw::WindowDesc w;
  w.label = "shown";
  w.width = 256;
  w.height = 44;
  w.x = 40;
  w.y = 40;
  w.decorations = false;
  w.visible = false;
  ctx.windows.push_back(w);

  Checks checks;
  Desk::watch(30);
  constexpr auto kHeldUp = 800ms;
  fw::Builder b;
  b.paths(desk->paths);
  b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    if (call.command != "loaded") return false;
    call.responder->resolve(nullptr);
    app.spawn([&] {
      auto win = app.get_window("shown");
      if (!win) return checks.done("shown");
      const auto asked = Wall::now();
      win->when_shown([&, win, asked](bool on_screen, fw::Window::ShownAt at) {
        const auto heard = Wall::now();
        checks.check(on_screen && win->is_visible(), "the wait ends once the window is on the screen");
        checks.check(at >= asked && heard - at >= kHeldUp - 200ms,
                     "the moment is the map's, before the held-up main loop heard of it (map " +
                         std::to_string(ms(at - asked)) + " ms after the request, heard " +
                         std::to_string(ms(heard - asked)) + " ms after)");
        // On the screen already: answered at once, with the present moment.
        const auto again = Wall::now();
        bool at_once = false;
        win->when_shown([&](bool shown, fw::Window::ShownAt now) { at_once = shown && now >= again; });
        checks.check(at_once, "a wait for a window on the screen is answered at once");
        checks.done("shown");
      });
      // The focus sends the map to the server before it returns; then the
      // main loop is busy for a while.
      win->set_focus();
      app.post([held = kHeldUp] { std::this_thread::sleep_for(held); });
    });
    return true;
  });
  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(built.value());
  Desk::quit_when_done(checks, *app, 1);
  int code = app->run([](fw::App&, fw::RunEvent&) {});
  return desk->finish("GTK WINDOW SHOWN", code == 0 && !checks.failed(), code);
}
