// Events sent before a page listens, on real pages: three windows load one page
// that subscribes only after a delay. "early" says it is ready then and must
// get every event sent while it loaded, in order, and after a reload the event
// sent during the reload; "lazy" loads its page only when first shown, and its
// page takes far longer than the backend's wait to say it is ready: it gets the
// events sent before, once and in order, and the window comes on the screen
// only after the page has said so; "mute" never says it is ready and is sent
// nothing, however long it has been loaded. "early", the first page to load,
// holds the others back until it has said it is ready, so "mute" starts
// loading only after that; the set-up step waits for that too. A wait for the
// lazy window to be on the screen is answered by its map, and at once once it
// is mapped.
//
// Exits 0 when every check passed, 1 on a failed check or after 30 s. Needs
// DISPLAY; run it through run-under-xvfb.sh (its own Xvfb).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "harness.h"
#include "framework/app.h"
#include "framework/backend.h"
#include "framework/context.h"
#include "framework/json.h"

namespace {
using namespace gtk_test;

const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>page ready</title></head>
<body><script type="module">
const call = async (cmd, args = {}) => JSON.parse(await window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd, args})));
const label = window.__FW_META__.label;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const got = [];
// Listeners registered late, as a page's effects register them; the lazy
// page's only long after the backend's wait (3 s) for its ready signal.
await sleep(label === 'lazy' ? 5000 : 400);
window.__FW_LISTENERS__.set('e', new Set([(m) => got.push(m.payload)]));
const readyAt = Date.now();
if (label !== 'mute') window.webkit.messageHandlers.fw_ready.postMessage('ready');
await sleep(label === 'mute' ? 4500 : 600);
await call('report', {got, readyAt, started: performance.timeOrigin});
</script></body></html>)HTML";

double wall_ms() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

int main() {
  auto desk = Desk::open("ready");
  if (!desk) return 2;
  OnePageTable table;
  if (!table.build(kIndex)) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }
  fw::Context ctx;
  ctx.product_name = "ReadyApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-page-ready";
  ctx.assets = &table.data;
  for (const char* label : {"early", "lazy", "mute"}) {
    fw::WindowDesc w;
    w.label = label;
    w.width = 200;
    w.height = 100;
    w.visible = false;
    w.page_on_demand = std::string(label) == "lazy";
    ctx.windows.push_back(w);
  }

  Checks checks;
  int early_reports = 0;
  double early_ready_at = 0;
  int lazy_shown = 0;
  double lazy_mapped_at = 0;
  Desk::watch(30);
  fw::Builder b;
  b.paths(desk->paths);
  b.setup([&](fw::App& app) -> fw::Result<void> {
    // Sent before any page has loaded.
    app.emit_to("early", "e", 1);
    app.emit_to("early", "e", 2);
    app.emit_to("lazy", "e", 7);
    app.emit_to("mute", "e", 5);
    auto lazy = app.get_window("lazy");
    checks.check(lazy && !lazy->page_requested() && !lazy->page_ready(), "the lazy page is not asked for at start");
    // The step lets the first page show before it goes on.
    app.let_first_page_show();
    auto early = app.get_window("early");
    checks.check(early && early->page_ready(), "the set-up step goes on once the first page has said it is ready");
    return {};
  });
  b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    if (call.command != "report") return false;
    const std::string& label = call.window_label;
    const fw::Json got = call.args.value("got", fw::Json::array());
    std::printf("report from %s: %s\n", label.c_str(), got.dump().c_str());
    std::fflush(stdout);
    auto w = app.get_window(label);
    if (label == "early" && ++early_reports == 1) {
      early_ready_at = call.args.value("readyAt", 0.0);
      checks.check(got == fw::Json::array({1, 2}), "the events sent while the page loaded arrive in order");
      // Held through a reload: the new page gets what was sent meanwhile, the
      // old one nothing more.
      w->reload();
      app.emit_to("early", "e", 3);
      // Now the lazy window is wanted, with one more event for it.
      auto lazy = app.get_window("lazy");
      app.emit_to("lazy", "e", 8);
      lazy->show();
      // The wait for it to be on the screen begins once the backend's wait
      // for its page is over (a wait for the screen ends by itself after
      // kShownWaitMs, less than the page takes).
      std::thread([&app, &checks, &lazy_shown, &lazy_mapped_at, lazy] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        app.post([&checks, &lazy_shown, &lazy_mapped_at, lazy] {
          lazy->when_shown([&checks, &lazy_shown, &lazy_mapped_at, lazy](bool on_screen, fw::Window::ShownAt) {
            ++lazy_shown;
            lazy_mapped_at = wall_ms();
            checks.check(on_screen && lazy->is_visible(), "the wait for the lazy window ends once it is on the screen");
          });
        });
      }).detach();
    } else if (label == "early") {
      checks.check(got == fw::Json::array({3}), "the event sent during the reload arrives at the new page");
      checks.done("early");
    } else if (label == "lazy") {
      checks.check(got == fw::Json::array({7, 8}),
                   "the slow lazy page gets the events sent before it was ready, once and in order");
      checks.check(w->is_visible(), "the lazy window is shown once its page is ready");
      checks.check(lazy_shown == 1, "the wait for the lazy window was answered once, before its page reported");
      const double ready_at = call.args.value("readyAt", 0.0);
      checks.check(ready_at > 0 && lazy_mapped_at >= ready_at,
                   "the lazy window came on the screen only after its page had said it is ready (" +
                       std::to_string(lazy_mapped_at - ready_at) + " ms after)");
      bool at_once = false;
      w->when_shown([&at_once](bool on_screen, fw::Window::ShownAt) { at_once = on_screen; });
      checks.check(at_once, "a wait for a window on the screen is answered at once");
      checks.done("lazy");
    } else if (label == "mute") {
      checks.check(got.empty(), "a page that never says it is ready is sent nothing: its events wait for it");
      checks.check(early_ready_at > 0 && call.args.value("started", 0.0) >= early_ready_at,
                   "the other pages start loading once the first page has said it is ready");
      checks.done("mute");
    }
    call.responder->resolve(nullptr);
    return true;
  });
  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(built.value());
  Desk::quit_when_done(checks, *app, 3);
  int code = app->run([](fw::App&, fw::RunEvent&) {});
  return desk->finish("GTK PAGE READY", code == 0 && !checks.failed(), code);
}
