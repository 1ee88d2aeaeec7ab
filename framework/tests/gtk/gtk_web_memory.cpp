// The quiet-time release reaching the web process, on real pages: our
// extension of the web process answers that the engine's own relief ran there
// (so the extension was loaded from beside the executable and the engine
// still has the relief), with the process's size and id. Most windows
// ("idle-*", on demand) have not loaded their pages.
//
// Then a process that has grown a good deal at rest is started afresh: "main"
// (its page in at start) takes 64 MiB, and while "shown" is on the screen a
// release leaves the process as it is ("no-area", shown at 0 × 0, shows
// nothing, and "idle-1", to show once its page on demand is in, was never
// asked for: neither holds it back); once "shown" is hidden, the next one
// ends it, and the pages a start loads ("main", "shown") come back in a new
// process, while "demand" (on demand, loaded before) waits to be asked for
// again, unless it was asked for while the old process was ending ("idle-2").
// A show of "main" before its new page is ready waits for it. The new
// process is then measured at rest by itself and left alone.
//
// Exits 0 when every check passed, 1 on a failed check or after 90 s. Needs
// DISPLAY; run it through run-under-xvfb.sh (its own Xvfb).
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "harness.h"
#include "framework/app.h"
#include "framework/backend.h"
#include "framework/context.h"
#include "framework/memory.h"
#include "gtk/gtk_backend.h"

namespace {
using namespace gtk_test;
using namespace std::chrono_literals;

const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>web memory</title></head>
<body><script type="module">
const call = async (cmd, args = {}) => JSON.parse(await window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd, args})));
// Kept alive by the page: the process cannot give it back.
window.__FW_LISTENERS__.set('grow', new Set([async (m) => {
  window.kept = [];
  for (let i = 0; i < m.payload; i++) window.kept.push(new Uint8Array(1 << 20).fill(i + 1));
  await call('grown');
}]));
window.webkit.messageHandlers.fw_ready.postMessage('ready');
await call('loaded');
</script></body></html>)HTML";

// The pages' reports, read from the test's thread.
struct Reports {
  std::mutex mu;
  std::map<std::string, int> loads;
  bool grown = false;
  int loads_of(const std::string& label) {
    std::lock_guard<std::mutex> g(mu);
    return loads[label];
  }
};

// Waits (off the main thread) until `ok`, asked on the main thread, holds.
bool wait_for(fw::App& app, const std::function<bool()>& ok, std::chrono::seconds limit = 30s) {
  return wait_until(
      [&] {
        bool now = false;
        app.run_on_main([&] { now = ok(); });
        return now;
      },
      limit);
}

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
  for (std::string label : {"main", "shown", "no-area", "demand", "idle-1", "idle-2", "idle-3", "idle-4", "idle-5"}) {
    fw::WindowDesc w;
    w.label = label;
    w.width = label == "no-area" ? 0 : 200;
    w.height = label == "no-area" ? 0 : 100;
    w.visible = label == "shown" || label == "no-area" || label == "idle-1";
    w.page_on_demand = label == "demand" || label.rfind("idle-", 0) == 0;
    ctx.windows.push_back(w);
  }

  Checks checks;
  Reports reports;
  Desk::watch(90);
  fw::Builder b;
  b.paths(desk->paths);
  b.invoke_handler([&](fw::App&, fw::Invocation& call) {
    if (call.command != "loaded" && call.command != "grown") return false;
    {
      std::lock_guard<std::mutex> g(reports.mu);
      if (call.command == "loaded") ++reports.loads[call.window_label];
      else reports.grown = true;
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
  fw::App& a = *app;
  auto& backend = static_cast<fw::GtkBackend&>(a.backend());
  // The release the fresh process gets once its pages are in comes soon.
  fw::set_memory_quiet_time(a, 300ms);
  std::thread driver([&] {
    auto release = [&] {
      int before = 0;
      a.run_on_main([&] {
        before = backend.web_memory_answers();
        backend.release_memory();
      });
      return wait_for(a, [&] { return backend.web_memory_answers() > before; });
    };
    auto replacements = [&] {
      int n = 0;
      a.run_on_main([&] { n = backend.web_process_replacements(); });
      return n;
    };
    auto done = [&] { checks.done("web memory"); };

    if (!wait_for(a, [&] { return reports.loads_of("main") == 1 && reports.loads_of("shown") == 1; })) {
      checks.check(false, "the pages of the start load");
      return done();
    }
    auto main_w = a.get_window("main"), shown = a.get_window("shown"), demand = a.get_window("demand");
    a.run_on_main([&] {
      checks.check(!backend.web_memory_relieved(), "no answer from the web process before the release");
    });
    checks.check(release(), "the web process answers the release");
    std::uint64_t first_process = 0;
    a.run_on_main([&] {
      checks.check(backend.web_memory_relieved().value_or(false), "the engine's own relief ran in the web process");
      first_process = backend.web_process_id();
    });
    checks.check(first_process != 0, "the answer names the web process");
    demand->load_page();
    checks.check(wait_for(a, [&] { return reports.loads_of("demand") == 1; }), "the page on demand loads when asked");

    a.emit_to("main", "grow", 64);
    checks.check(wait_for(a, [&] {
                   std::lock_guard<std::mutex> g(reports.mu);
                   return reports.grown;
                 }),
                 "the main page holds 64 MiB more");
    checks.check(release(), "the grown process answers");
    checks.check(replacements() == 0, "a window on the screen keeps the grown process");

    // A page on demand loaded before and asked for again as the process
    // ends (a key press at that moment) loads in the new process unasked.
    auto asked_late = a.get_window("idle-2");
    asked_late->load_page();
    checks.check(wait_for(a, [&] { return reports.loads_of("idle-2") == 1; }), "a second page on demand loads when asked");
    a.run_on_main([&] {
      g_signal_connect(backend.related_view(), "web-process-terminated",
                       G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window) {
                         static_cast<fw::Window*>(window)->load_page();
                       }),
                       asked_late.get());
    });

    // A recording under way, with nothing of it on the screen, holds the
    // rest off as a window does.
    auto hold = std::make_unique<fw::MemoryReleaseHold>(a);
    a.run_on_main([&] { shown->hide(); });
    checks.check(release(), "the grown process answers with a hold taken");
    checks.check(replacements() == 0, "a hold keeps the grown process");
    hold.reset();
    checks.check(release(), "the grown process answers once nothing is shown");
    checks.check(replacements() == 1, "with nothing on the screen the grown process is started afresh");
    // Every view is rebuilt at once: the page on demand no longer asked for
    // tells that the rebuild has run.
    if (!wait_for(a, [&] { return !demand->page_requested(); })) {
      checks.check(false, "the page on demand waits to be asked for again");
      return done();
    }
    a.run_on_main([&] {
      const bool waiting = !main_w->page_ready();
      main_w->show();
      if (waiting)
        checks.check(!main_w->is_visible() && main_w->show_pending(),
                     "a show of a window whose page is not back yet waits for its page");
    });
    checks.check(wait_for(a, [&] { return reports.loads_of("main") == 2 && reports.loads_of("shown") == 2; }),
                 "the pages of the start load again in the new process");
    checks.check(wait_for(a, [&] { return main_w->is_visible(); }), "the window waiting for its page shows once it is in");
    checks.check(wait_for(a, [&] { return reports.loads_of("idle-2") == 2; }),
                 "a page on demand asked for as the process ended loads in the new one");
    std::this_thread::sleep_for(1s);
    checks.check(reports.loads_of("demand") == 1 && !demand->page_loaded(), "the page on demand is not loaded again unasked");
    demand->load_page();
    checks.check(wait_for(a, [&] { return reports.loads_of("demand") == 2; }), "the page on demand loads again when asked");

    // The quiet release the rebuild asked for measures the new process, at
    // rest: once nothing is on the screen.
    a.run_on_main([&] { main_w->hide(); });
    checks.check(wait_for(a, [&] { return backend.web_process_id() != first_process && backend.web_process_id() != 0; }),
                 "the new process answers its own release at rest");
    checks.check(replacements() == 1, "the fresh process is left as it is");
    done();
  });
  Desk::quit_when_done(checks, a, 1);
  int code = app->run([](fw::App&, fw::RunEvent&) {});
  // Left waiting when a check failed early: the program ends under it.
  driver.detach();
  return desk->finish("GTK WEB MEMORY", code == 0 && !checks.failed(), code);
}
