// A key press whose window is hidden before the page has answered it must not
// cost the page the first key press after the window shows again.
//
// The page takes its time over Alt (as a page busy with something else
// would), and the program hides the window as soon as the page hears of the
// press, the way Alt+F4 closes a window while Alt is down. Once the page has
// answered, the window shows again and Escape is pressed: the page must hear
// it go down and come up. A key pressed before (a plain "a") shows the keys
// reach the page at all, and every press reaches it once.
//
// Exits 0 when every check passed, 1 on a failed check or after 60 s. Needs
// DISPLAY and xdotool; run it through run-under-xvfb.sh (its own Xvfb).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/context.h"
#include "framework/json.h"
#include "harness.h"

namespace {
using namespace gtk_test;
using Clock = std::chrono::steady_clock;

const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>keys</title></head><body>keys
<script type="module">
const call = async (cmd, args = {}) => JSON.parse(await window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd, args})));
window.addEventListener('keydown', (e) => {
  call('key', {type: 'down', key: e.key});
  if (e.key !== 'Alt') return;
  // The answer to this press comes late, after the window has gone.
  const end = performance.now() + 800;
  while (performance.now() < end) {}
  setTimeout(() => call('answered'), 0);
});
window.addEventListener('keyup', (e) => call('key', {type: 'up', key: e.key}));
window.webkit.messageHandlers.fw_ready.postMessage('ready');
call('loaded');
</script></body></html>)HTML";

void xdotool(const std::string& args) {
  const std::string cmd = "xdotool " + args;
  if (std::system(cmd.c_str()) != 0) std::printf("xdotool failed: %s\n", cmd.c_str());
}

// What the page has told, in order, and a wait for what it has not yet told.
class Heard {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> g(mu_);
    said_.push_back(what);
    cv_.notify_all();
  }
  bool wait_for(const std::string& what, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, limit, [&] { return count_locked(what) > 0; });
  }
  int count(const std::string& what) {
    std::lock_guard<std::mutex> g(mu_);
    return count_locked(what);
  }
  void clear(const std::string& what) {
    std::lock_guard<std::mutex> g(mu_);
    std::erase(said_, what);
  }
  std::string all() {
    std::lock_guard<std::mutex> g(mu_);
    std::string out;
    for (const auto& s : said_) out += (out.empty() ? "" : ", ") + s;
    return out;
  }

 private:
  int count_locked(const std::string& what) const {
    int n = 0;
    for (const auto& s : said_) n += s == what;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> said_;
};

}  // namespace

int main() {
  auto desk = Desk::open("keys");
  if (!desk) return 2;
  OnePageTable table;
  if (!table.build(kIndex)) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }
  fw::Context ctx;
  ctx.product_name = "KeysApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-hidden-keys";
  ctx.assets = &table.data;
  fw::WindowDesc w;
  w.label = "keys";
  w.width = 320;
  w.height = 200;
  w.x = 40;
  w.y = 40;
  w.decorations = false;
  w.visible = true;
  ctx.windows.push_back(w);

  Checks checks;
  Heard heard;
  Desk::watch(60);
  const auto limit = std::chrono::seconds(10);
  // Focuses the window until it has the keyboard's focus.
  auto focus = [&](fw::App& app, const std::string& what) {
    const auto end = Clock::now() + limit;
    bool ok = false;
    while (!ok && Clock::now() < end) {
      auto win = app.get_window("keys");
      if (!win) break;
      win->set_focus();
      const auto next = Clock::now() + std::chrono::seconds(1);
      while (!(ok = win->is_focused()) && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    checks.check(ok, what);
    return ok;
  };
  fw::Builder b;
  b.paths(desk->paths);
  b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    if (call.command == "key") {
      const std::string what = call.args.value("type", std::string()) + " " + call.args.value("key", std::string());
      heard.add(what);
      // Gone while the page is still busy with the press.
      if (what == "down Alt")
        if (auto win = app.get_window("keys")) win->hide();
    } else if (call.command == "answered" || call.command == "loaded") {
      heard.add(call.command);
    } else {
      return false;
    }
    call.responder->resolve(nullptr);
    if (call.command != "loaded") return true;
    app.spawn([&] {
      if (!focus(app, "the page has the focus")) return checks.done("keys");
      xdotool("key a");
      checks.check(heard.wait_for("up a", limit), "a key press reaches the page");
      xdotool("keydown alt");
      const bool answered = heard.wait_for("answered", limit);
      xdotool("keyup alt");
      checks.check(answered, "the page answered the press of Alt after its window was hidden");
      if (auto win = app.get_window("keys")) win->show();
      if (focus(app, "the page has the focus again")) {
        xdotool("key Escape");
        checks.check(heard.wait_for("up Escape", limit), "the release of Escape reaches the page");
        checks.check(heard.count("down Escape") == 1,
                     "the first press after the window showed again reaches the page (heard: " + heard.all() + ")");
      }
      checks.check(heard.count("down a") == 1 && heard.count("down Alt") == 1,
                   "every press reaches the page once (heard: " + heard.all() + ")");
      checks.done("keys");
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
  return desk->finish("GTK HIDDEN KEYS", code == 0 && !checks.failed(), code);
}
