// A window shown again comes on the screen with what its page has drawn since,
// never with what it showed when it was last hidden. A see-through window
// whose page loads on demand, as the trim window is, lies over a blue desk
// window; its page paints its box in the colour each event names. The window
// is shown with red, hidden once red is on the screen, sent green while
// hidden and shown again: from that show on, the screen under the window
// shows the desk and then green, never red (the old frame) nor anything else
// (a window with nothing drawn). Its first show, before any frame, likewise
// shows the desk and then red. A sampler reads the screen under the window's
// middle over its own display connection, as fast as it can. It is run on a
// plain X server and under a compositor, which keeps what a window drew.
//
// Exits 0 when every check passed, 1 on a failed check or after 60 s. Needs
// DISPLAY; run it through run-under-xvfb.sh.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/capture.h"
#include "framework/context.h"
#include "framework/json.h"
#include "framework/monitors.h"
#include "harness.h"

namespace {
using namespace gtk_test;
using Clock = std::chrono::steady_clock;

constexpr int kX = 400, kY = 300, kW = 300, kH = 200;

const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>painted show</title><style>
html, body { margin: 0; background: transparent; }
body.desk { background: #0000ff; }
#box { position: absolute; left: 0; top: 0; right: 0; bottom: 0; border-radius: 12px; }
</style></head><body><div id="box"></div>
<script type="module">
const label = window.__FW_META__.label;
if (label === 'desk') document.body.className = 'desk';
const box = document.getElementById('box');
window.__FW_LISTENERS__.set('paint', new Set([(m) => { box.style.background = m.payload; }]));
window.webkit.messageHandlers.fw_ready.postMessage('ready');
</script></body></html>)HTML";

enum class Seen { Desk, Red, Green, Other };
const char* name(Seen s) {
  switch (s) {
    case Seen::Desk: return "desk";
    case Seen::Red: return "red";
    case Seen::Green: return "green";
    case Seen::Other: return "other";
  }
  return "?";
}

Seen classify(const std::uint8_t* p) {
  auto near = [p](int r, int g, int b) {
    return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
  };
  if (near(0, 0, 255)) return Seen::Desk;
  if (near(255, 0, 0)) return Seen::Red;
  if (near(0, 255, 0)) return Seen::Green;
  return Seen::Other;
}

// What the screen showed under the window, in order, each change once.
class Sampler {
 public:
  void run(fw::App& app, std::uint32_t monitor) {
    thread_ = std::thread([this, &app, monitor] {
      while (!stop_.load()) {
        auto f = fw::capture_monitor(app, monitor);
        if (!f || f->width < kX + kW || f->height < kY + kH) continue;
        const Seen s = classify(&f->rgba[(static_cast<std::size_t>(kY + kH / 2) * f->width + kX + kW / 2) * 4]);
        std::lock_guard<std::mutex> g(mu_);
        if (seen_.empty() || seen_.back() != s) {
          seen_.push_back(s);
          at_.push_back(Clock::now());
        }
        ++samples_;
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Everything seen from mark `from` on.
  std::vector<Seen> since(std::size_t from) {
    std::lock_guard<std::mutex> g(mu_);
    return {seen_.begin() + static_cast<long>(std::min(from, seen_.size())), seen_.end()};
  }
  std::size_t mark() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_.empty() ? 0 : seen_.size() - 1;
  }
  bool last_is(Seen s) {
    std::lock_guard<std::mutex> g(mu_);
    return !seen_.empty() && seen_.back() == s;
  }
  // When the last change was seen.
  Clock::time_point last_at() {
    std::lock_guard<std::mutex> g(mu_);
    return at_.empty() ? Clock::time_point{} : at_.back();
  }
  long samples() {
    std::lock_guard<std::mutex> g(mu_);
    return samples_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::vector<Clock::time_point> at_;
  long samples_ = 0;
};

std::string text(const std::vector<Seen>& v) {
  std::string out;
  for (Seen s : v) out += std::string(out.empty() ? "" : " ") + name(s);
  return out;
}

// True once `pred` holds, polling; false after `seconds`.
template <class F>
bool wait_for(F pred, int seconds) {
  return wait_until(pred, std::chrono::seconds(seconds));
}

}  // namespace

int main() {
  auto desk = Desk::open("painted");
  if (!desk) return 2;
  OnePageTable table;
  if (!table.build(kIndex)) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }
  fw::Context ctx;
  ctx.product_name = "PaintedApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-painted-show";
  ctx.assets = &table.data;
  {
    fw::WindowDesc d;
    d.label = "desk";
    d.width = 1280;
    d.height = 800;
    d.x = 0;
    d.y = 0;
    d.decorations = false;
    d.focus = false;
    d.visible = true;
    ctx.windows.push_back(d);
    fw::WindowDesc w;
    w.label = "crop";
    w.width = kW;
    w.height = kH;
    w.x = kX;
    w.y = kY;
    w.transparent = true;
    w.decorations = false;
    w.resizable = false;
    w.always_on_top = true;
    w.visible = false;
    w.page_on_demand = true;
    w.show_once_painted = true;
    ctx.windows.push_back(w);
  }

  Checks checks;
  Desk::watch(60);
  Sampler sampler;
  fw::Builder b;
  b.paths(desk->paths);
  b.setup([&](fw::App& app) -> fw::Result<void> {
    auto monitors = fw::list_monitors(app);
    checks.check(monitors && !monitors->empty(), "a monitor to read the window from");
    if (!monitors || monitors->empty()) return {};
    sampler.run(app, monitors->front().id);
    app.let_first_page_show();
    // The steps wait on the screen, off the main thread.
    std::thread([&app, &checks, &sampler] {
      checks.check(wait_for([&] { return sampler.last_is(Seen::Desk); }, 20), "the desk is on the screen");
      auto crop = app.get_window("crop");
      std::size_t from = sampler.mark();
      app.post([&app, crop] {
        app.emit_to("crop", "paint", "#ff0000");
        crop->show();
      });
      bool red = wait_for([&] { return sampler.last_is(Seen::Red); }, 20);
      // A while longer: what comes after the first frame counts too.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      auto first = sampler.since(from);
      std::printf("first show: %s\n", text(first).c_str());
      checks.check(red && first == std::vector<Seen>({Seen::Desk, Seen::Red}),
                   "its first show: the desk, then the page's frame (" + text(first) + ")");

      app.post([crop] { crop->hide(); });
      checks.check(wait_for([&] { return sampler.last_is(Seen::Desk); }, 10), "hidden again");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      from = sampler.mark();
      const auto asked = Clock::now();
      app.post([&app, crop] {
        app.emit_to("crop", "paint", "#00ff00");
        crop->show();
      });
      bool green = wait_for([&] { return sampler.last_is(Seen::Green); }, 20);
      std::printf("green after %ld ms\n",
                  long(std::chrono::duration_cast<std::chrono::milliseconds>(sampler.last_at() - asked).count()));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      auto again = sampler.since(from);
      std::printf("shown again: %s (%ld samples in all)\n", text(again).c_str(), sampler.samples());
      checks.check(green && again == std::vector<Seen>({Seen::Desk, Seen::Green}),
                   "shown again: the desk, then the frame drawn since, never the old one (" + text(again) + ")");
      sampler.stop();
      checks.done("shows");
    }).detach();
    return {};
  });
  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(built.value());
  Desk::quit_when_done(checks, *app, 1);
  int code = app->run([](fw::App&, fw::RunEvent&) {});
  sampler.stop();
  return desk->finish("GTK PAINTED SHOW", code == 0 && !checks.failed(), code);
}
