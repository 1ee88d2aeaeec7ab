// End-to-end check of the GTK backend on a real (virtual) display: pages are
// served from an in-memory asset table, call the core and receive events.
//
// Every window's page reports back through the "smoke_report" command; once all
// have answered a call and received an event from another thread, "SMOKE OK" is
// printed and the program waits for SIGTERM (the exit request path).
#include <brotli/encode.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/backend.h"
#include "framework/plugin.h"

namespace {

const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>smoke</title>
<style>body{background:#f4f6fb;font:22px sans-serif;margin:24px;color:#123}
#t{color:#0a6}</style></head>
<body><h1 id="t">waiting for the core</h1><div id="ev">no event yet</div>
<pre id="meta" style="font-size:12px;white-space:pre-wrap"></pre>
<script type="module" src="/assets/app.js"></script></body></html>)";

// This page has neither a meta nor an ev element, so app.js skips the first and shows events in t
// instead. The translucent background goes with the windows that main() makes transparent.
const char* kToast = R"(<!doctype html>
<html><head><meta charset="utf-8"></head>
<body style="margin:0;background:rgba(30,30,30,0.85);color:#fff;font:18px sans-serif">
<div id="t" style="padding:12px">toast page</div>
<script type="module" src="/assets/app.js"></script></body></html>)";

// The order matters: the listener is in place before the ready report, because the core emits the
// event as soon as the last page is ready. call() unwraps the reply, giving value or throwing
// error, while the 'not json' message is posted directly so that the raw reply can be reported.
// The nav report waits 300 ms so that a navigation wrongly let through would have had time to
// begin.
const char* kAppJs = R"(
const call = async (cmd, args = {}) => {
  const text = await window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd, args}));
  const r = JSON.parse(text);
  if (!r.ok) throw new Error(typeof r.error === 'string' ? r.error : JSON.stringify(r.error));
  return r.value;
};
const meta = document.getElementById('meta');
if (meta) meta.textContent = JSON.stringify(window.__FW_META__, null, 1);
const set = new Set();
set.add((e) => {
  const ev = document.getElementById('ev') || document.getElementById('t');
  ev.textContent = 'event ' + e.event + ': ' + JSON.stringify(e.payload);
  call('smoke_report', {what: 'event', payload: e.payload});
});
window.__FW_LISTENERS__.set('smoke://hello', set);
const version = await call('plugin:app|version');
document.getElementById('t').textContent = 'version: ' + version + ' (' + window.__FW_META__.label + ')';
let err = null;
try { await call('no_such_command'); } catch (e) { err = e.message; }
let bad = null;
try {
  const t = await window.webkit.messageHandlers.fw.postMessage('not json');
  bad = JSON.parse(t);
} catch (e) { bad = 'threw ' + e; }
await call('smoke_report', {what: 'ready', version, err, bad, href: location.href,
                            label: window.__FW_META__.label});
// Leaving the app's pages is refused: the page stays and can still report.
window.open('https://example.invalid/', '_blank');
location.href = 'https://example.invalid/elsewhere';
await new Promise((r) => setTimeout(r, 300));
await call('smoke_report', {what: 'nav', href: location.href});
)";

struct Page {
  std::string key;
  std::string body;
};

// The asset table the build would generate: each key in a bucket of its own,
// pointing straight at its slot.
struct Table {
  std::vector<Page> pages;
  // Owns the strings that the entries' key pointers refer to.
  std::vector<std::string> keys;
  std::vector<fw::AssetEntry> entries;
  std::vector<std::int32_t> disp;
  std::vector<std::uint8_t> blob;
  // Holds pointers into the vectors above, so they must not change after build() and must outlive
  // the app that reads them.
  fw::AssetTableData data{};

  // Tries seeds until no two pages share a bucket, then fills the table for that seed. False means
  // that no seed fitted or that compression failed.
  bool build() {
    for (std::uint32_t seed = 0; seed < 100000; ++seed) {
      // Twice as many buckets as pages makes a seed without collisions quick to find: three pages
      // get six buckets.
      std::size_t buckets = pages.size() * 2;
      std::set<std::size_t> used;
      bool distinct = true;
      // insert().second is false when the bucket is already taken, which rules this seed out.
      for (auto& p : pages) distinct &= used.insert(fw::asset_hash(p.key, seed) % buckets).second;
      if (!distinct) continue;
      disp.assign(buckets, 0);
      entries.assign(pages.size(), fw::AssetEntry{nullptr, 0, 0});
      keys.clear();
      // All keys are copied before any c_str() is taken: a later push_back could reallocate the
      // vector and move short strings, leaving the pointers dangling.
      for (auto& p : pages) keys.push_back(p.key);
      for (std::size_t i = 0; i < pages.size(); ++i) {
        // Slot i is stored as -i - 1, so slots 0, 1 and 2 become -1, -2 and -3, and even slot 0
        // differs from the 0 left in empty buckets.
        disp[fw::asset_hash(pages[i].key, seed) % buckets] = -static_cast<std::int32_t>(i) - 1;
        std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(pages[i].body.size()) + 16);
        // Goes in as the room in out and comes back as the compressed length.
        std::size_t n = out.size();
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                   pages[i].body.size(),
                                   reinterpret_cast<const std::uint8_t*>(pages[i].body.data()), &n,
                                   out.data())) {
          return false;
        }
        // The offset is the blob's size before this page is appended: after a first page of 100
        // bytes, the second starts at 100.
        entries[i] = fw::AssetEntry{keys[i].c_str(), static_cast<std::uint32_t>(blob.size()),
                                    static_cast<std::uint32_t>(n)};
        blob.insert(blob.end(), out.begin(), out.begin() + static_cast<long>(n));
      }
      // Taken only now that the vectors have stopped growing. The seed goes along because a lookup
      // must hash with the same one.
      data = fw::AssetTableData{entries.data(), entries.size(), disp.data(), disp.size(),
                                seed,           blob.data(),    blob.size()};
      return true;
    }
    return false;
  }
};

bool check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
  return ok;
}

// Must run off the main loop's thread: it sleeps between a request and its check while the loop
// carries the request out. Returns false if any check failed, but still runs the rest.
bool exercise_windows(fw::App& app, int count) {
  using namespace std::chrono_literals;
  bool ok = true;
  auto main = app.get_window("main");
  ok &= check(main && main->is_visible(), "main is visible");
  // Size and position both differ from the 520x420 at 20,20 that main() asks for, so the checks
  // below cannot pass on the starting values.
  main->set_size({600, 330});
  main->set_position({40, 60});
  std::this_thread::sleep_for(700ms);
  fw::Size s = main->inner_size();
  fw::Position p = main->outer_position();
  std::printf("main inner size %.0fx%.0f, outer position %.0f,%.0f, scale %.1f\n", s.width,
              s.height, p.x, p.y, main->scale_factor());
  ok &= check(s.width == 600 && s.height == 330, "set_size gives that inner size");
  ok &= check(p.x == 40 && p.y == 60, "set_position gives that outer position");
  ok &= check(main->is_fullscreen().ok() && !*main->is_fullscreen(), "main is not full screen");
  main->set_fullscreen(true);
  std::this_thread::sleep_for(500ms);
  ok &= check(*main->is_fullscreen(), "set_fullscreen(true) enters full screen");
  main->set_fullscreen(false);
  std::this_thread::sleep_for(500ms);
  ok &= check(!*main->is_fullscreen(), "set_fullscreen(false) leaves it");
  main->set_focus();
  std::this_thread::sleep_for(300ms);
  ok &= check(main->is_focused(), "set_focus focuses main");
  // win_1 and win_2 exist only when there are at least three windows, main included.
  if (count >= 3) {
    auto w2 = app.get_window("win_2");
    w2->hide();
    ok &= check(!w2->is_visible(), "hide hides win_2");
    w2->show();
    ok &= check(w2->is_visible(), "show shows it again");
    w2->minimize();
    std::this_thread::sleep_for(400ms);
    ok &= check(w2->is_minimized(), "minimize iconifies win_2");
    w2->unminimize();
    std::this_thread::sleep_for(400ms);
    ok &= check(!w2->is_minimized(), "unminimize restores it");
    // This handle is kept past the close, so the destroyed window can still be asked for its state
    // below.
    auto w1 = app.get_window("win_1");
    w1->set_ignore_cursor_events(true);
    w1->close();  // CloseRequested, not prevented: destroyed and dropped
    std::this_thread::sleep_for(300ms);
    ok &= check(app.get_window("win_1") == nullptr, "close destroys an unprevented window");
    ok &= check(!w1->is_fullscreen().ok(), "a destroyed window says so");
  }
  return ok;
}

}  // namespace

int main() {
  int count = 3;
  // Text that is not a number gives 0 from atoi and is raised to 1, so there is always a main
  // window.
  if (const char* n = std::getenv("SMOKE_WINDOWS")) count = std::max(1, std::atoi(n));

  Table table;
  table.pages = {{"/index.html", kIndex}, {"/toast.html", kToast}, {"/assets/app.js", kAppJs}};
  if (!table.build()) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }

  fw::Context ctx;
  ctx.product_name = "SmokeApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk";
  ctx.assets = &table.data;
  for (int i = 0; i < count; ++i) {
    fw::WindowDesc d;
    d.label = i == 0 ? "main" : "win_" + std::to_string(i);
    d.title = "smoke " + d.label;
    // The three spellings differ from the table's keys on purpose: "index.html" lacks the slash
    // and "/toast" the extension, so the pages load only if paths are resolved to keys.
    d.url = i == 0 ? "index.html" : (i % 2 ? "/toast" : "/index.html");
    d.width = i == 0 ? 520 : 300;
    d.height = i == 0 ? 420 : 120;
    d.resizable = i == 0;
    if (i == 0) {
      d.x = 20;
      d.y = 20;
    } else {
      // Three to a row: window 1 is at 560,20, window 3 at 1200,20 and window 4 starts the next
      // row at 560,170.
      d.x = 560 + ((i - 1) % 3) * 320;
      d.y = 20 + ((i - 1) / 3) * 150;
      d.decorations = i % 2 == 0;
      d.always_on_top = i % 2 == 1;
      d.transparent = i % 2 == 1;
      d.focus = false;
      d.skip_taskbar = true;
    }
    ctx.windows.push_back(d);
  }

  // Guards ready, evented and failed, which the invoke handler and the worker thread share.
  std::mutex mu;
  // Sets of labels, so a window that reports twice counts once.
  std::set<std::string> ready, evented;
  std::atomic<bool> emitted{false};
  bool failed = false;

  char tmpl[] = "/tmp/fw-smoke-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  fw::AppPaths paths{dir + "/data", dir + "/local", dir + "/logs", dir + "/tmp", dir};

  fw::Builder b;
  b.plugin(fw::make_prevent_default_plugin());
  b.paths(paths);
  b.on_window_event([](fw::Window& w, fw::WindowEvent& e) {
    // Indexed by the event type's value, so the names must keep the order of the enumerators.
    const char* names[] = {"CloseRequested", "Resized", "Moved", "Focused", "Destroyed", "ScaleChanged"};
    std::printf("window event %s %s %.0f %.0f %.0f %.0f %d\n", w.label().c_str(),
                names[static_cast<int>(e.type)], e.width, e.height, e.x, e.y, e.focused);
    std::fflush(stdout);
  });
  b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    // Declining other commands is what lets no_such_command end in the "not found" error that the
    // ready report is checked for.
    if (call.command != "smoke_report") return false;
    std::printf("report from %s (origin %s): %s\n", call.window_label.c_str(),
                call.origin.c_str(), call.args.dump().c_str());
    std::fflush(stdout);
    std::string what = call.args.value("what", "");
    std::lock_guard<std::mutex> g(mu);
    if (what == "ready") {
      // The malformed message must have been answered with an object whose ok is false. Had the
      // post thrown, bad would be a string, and a missing ok defaults to true, so both count as
      // failures.
      bool good = call.args.value("version", "") == "1.1.1" &&
                  call.args.value("err", "") == "command no_such_command not found" &&
                  call.args.value("label", "") == call.window_label &&
                  call.origin == "tovik://localhost" && call.args["bad"].is_object() &&
                  call.args["bad"].value("ok", true) == false;
      if (!good) failed = true;
      ready.insert(call.window_label);
      // The exchange lets the event go out once only, so each page reports it once and the window
      // checks start once.
      if (static_cast<int>(ready.size()) == count && !emitted.exchange(true)) {
        // From a worker thread: events must reach the pages through the main loop.
        app.spawn([&app] { app.emit("smoke://hello", fw::Json{{"n", 1}, {"text", "héllo \"q\" </script>"}}); });
      }
    } else if (what == "event") {
      // The accent, the quotes and the closing script tag must come back unchanged from their trip
      // through the page.
      if (call.args["payload"].value("text", "") != "héllo \"q\" </script>") failed = true;
      evented.insert(call.window_label);
      if (static_cast<int>(evented.size()) == count) app.spawn([&app, &failed, &mu, count] {
        // Window operations from a worker thread go through the main loop.
        bool ok = exercise_windows(app, count);
        // Locked only after the window checks, since the handler needs the mutex for reports that
        // arrive meanwhile. Those checks sleep for at least 2 s, which gives the nav reports, sent
        // about 300 ms after ready, time to be counted.
        std::lock_guard<std::mutex> g(mu);
        std::printf(failed || !ok ? "SMOKE FAILED\n" : "SMOKE OK\n");
        std::fflush(stdout);
      });
    } else if (what == "nav") {
      // rfind from position 0 is a prefix test; a missing href becomes an empty string and fails
      // it.
      if (call.args.value("href", "").rfind("tovik://localhost/", 0) != 0) failed = true;
    }
    // Answered even when a check failed, because the page awaits this reply before it goes on to
    // its navigation attempts.
    call.responder->resolve(nullptr);
    return true;
  });
  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
    return 2;
  }
  auto app = std::move(built.value());
  // Blocks until the app exits. The code returned is the run's own; the verdict of the checks is
  // the printed SMOKE line.
  int code = app->run([](fw::App&, fw::RunEvent& e) {
    if (e.type == fw::RunEventType::ExitRequested) std::printf("exit requested\n");
    if (e.type == fw::RunEventType::Exit) std::printf("exit %d\n", e.exit_code);
    std::fflush(stdout);
  });
  return code;
}
