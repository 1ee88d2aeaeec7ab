// The quiet-time release reaches the web process: a real page loads, the
// backend lets go of its memory, and our extension of the web process
// answers that the engine's own relief ran there (so the extension was
// loaded from beside the executable and the engine still has the relief).
//
// Exits 0 when every check passed, 1 on a failed check or after 30 s. Needs
// DISPLAY; run it through run-under-xvfb.sh (its own Xvfb).
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "harness.h"
#include "framework/app.h"
#include "framework/backend.h"
#include "framework/context.h"
#include "gtk/gtk_backend.h"

namespace {
using namespace gtk_test;

const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>web memory</title></head>
<body><script type="module">
window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd: 'loaded', args: {}}));
</script></body></html>)HTML";

}  // namespace

int main() {
  auto desk = Desk::open("web-memory");
  if (!desk) return 2;
  OnePageTable table;
  if (!table.build(kIndex)) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }
  fw::Context ctx;
  ctx.product_name = "WebMemoryApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-web-memory";
  ctx.assets = &table.data;
  fw::WindowDesc w;
  w.label = "main";
  w.width = 200;
  w.height = 100;
  w.visible = false;
  ctx.windows.push_back(w);

  Checks checks;
  Desk::watch(30);
  fw::Builder b;
  b.paths(desk->paths);
  b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    if (call.command != "loaded") return false;
    call.responder->resolve(nullptr);
    auto& backend = static_cast<fw::GtkBackend&>(app.backend());
    checks.check(!backend.web_memory_relieved(), "no answer from the web process before the release");
    backend.release_memory();
    std::thread([&app, &backend, &checks] {
      std::optional<bool> relieved;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!relieved && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        app.run_on_main([&] { relieved = backend.web_memory_relieved(); });
      }
      checks.check(relieved.has_value(), "the web process answers the release");
      checks.check(relieved.value_or(false), "the engine's own relief ran in the web process");
      checks.done("release");
    }).detach();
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
  return desk->finish("GTK WEB MEMORY", code == 0 && !checks.failed(), code);
}
