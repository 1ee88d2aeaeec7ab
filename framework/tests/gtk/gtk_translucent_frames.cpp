// A see-through page on the CPU path shows its current frame only. For each
// case a "churn" window repaints a see-through page several times (a
// half-transparent panel whose text changes, a half-transparent dot that
// moves) and a "clean" window paints the last state once; once both have
// painted, their pixels on the screen must agree. Old frames kept under the
// new ones make the churned window lighter where its text and dot have been.
//
// Cases: "steps" waits for each frame to reach the screen before the next
// change; "burst" changes every other animation frame without waiting for
// the screen, so that repaints may land before the window is drawn; "scroll"
// also scrolls the page itself a little further at each step; "hidden" has
// its window hidden and shown again half-way.
//
// Each waited step waits for the page to say it has rendered (two animation
// frames after the change) and for the window's pixels on the screen to
// change; the comparison waits for the two windows to agree, with a generous
// limit. FRAMES_DUMP names a folder for the pictures of a case that fails.
//
// Exits 0 when every check passed, 1 on a failed check or after 90 s. Needs
// DISPLAY; run it through run-under-xvfb.sh (its own Xvfb).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
#include "framework/png.h"
#include "harness.h"

namespace {
using namespace gtk_test;
using Clock = std::chrono::steady_clock;

constexpr int kW = 320, kH = 200;
constexpr int kChurnX = 0, kCleanX = 320;
constexpr int kSteps = 6;
// Edges of a shape may round a level or two apart when drawn in a different
// repaint; a frame kept under another is tens of levels off.
constexpr int kTolerance = 8;

struct Case {
  const char* name;
  bool waits;  // each step waits for its frame to reach the screen
  int top;     // the windows' top edge on the screen
  int left = 0;  // added to the windows' left edges
};
const Case kCases[] = {
    {"steps", true, 20},
    {"burst", false, 250},
    {"scroll", true, 480},
    {"hidden", true, 20, 640},
};

// The page's states: long and short texts in turn, so that an old frame's
// glyphs stick out of a new, shorter line; the dot steps to the right. The
// window's label tells the case and the role.
const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>frames</title><style>
html, body { margin: 0; background: transparent; }
body.tall { height: 1200px; background: linear-gradient(rgba(255, 64, 0, 0.3), rgba(0, 64, 255, 0.3)); }
#panel { position: absolute; left: 12px; top: 12px; width: 296px; height: 176px; border-radius: 12px;
         background: rgba(250, 250, 250, 0.45); }
#text { position: absolute; left: 16px; top: 20px; font: 18px sans-serif; color: rgba(0, 0, 0, 0.6); }
#dot { position: absolute; top: 110px; width: 24px; height: 24px; border-radius: 12px;
       background: rgba(255, 255, 255, 0.5); }
</style></head><body><div id="panel"><div id="text"></div><div id="dot"></div></div>
<script type="module">
const call = async (cmd, args = {}) => JSON.parse(await window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd, args})));
const [kase, role] = window.__FW_META__.label.split('-');
const steps = STEPS;
const texts = ['version', 'version 1.1.1 of the program', 'v', 'a much longer line of text', 'wait', 'done'];
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
if (kase === 'scroll') document.body.className = 'tall';
const show = (i) => {
  document.getElementById('text').textContent = texts[i];
  document.getElementById('dot').style.left = (16 + 40 * i) + 'px';
  if (kase === 'scroll') window.scrollTo(0, 30 * i);
};
window.webkit.messageHandlers.fw_ready.postMessage('ready');
for (let i = role === 'clean' ? steps - 1 : 0; i < steps; ++i) {
  show(i);
  await frame();
  await frame();
  if (kase !== 'burst' || role === 'clean' || i === steps - 1) await call('painted', {step: i});
  if (kase === 'hidden' && role === 'churn' && i === 2) await call('blink');
}
</script></body></html>)HTML";

// A window's rectangle of a capture of the whole screen.
std::vector<std::uint8_t> cut(const fw::CapturedFrame& f, int x, int y) {
  std::vector<std::uint8_t> out;
  if (x < 0 || y < 0 || x + kW > static_cast<int>(f.width) || y + kH > static_cast<int>(f.height)) return out;
  out.reserve(static_cast<std::size_t>(kW) * kH * 4);
  for (int row = 0; row < kH; ++row) {
    const auto* p = &f.rgba[(static_cast<std::size_t>(y + row) * f.width + x) * 4];
    out.insert(out.end(), p, p + kW * 4);
  }
  return out;
}

// Before its first frame a window holds one colour; every frame has more.
bool uniform(const std::vector<std::uint8_t>& px) {
  for (std::size_t i = 4; i + 3 < px.size(); i += 4)
    if (std::memcmp(&px[i], &px[0], 4) != 0) return false;
  return true;
}

// How many pixels differ by more than the tolerance, and the largest
// difference of one channel.
struct Diff {
  int pixels = -1;
  int most = -1;
};
Diff compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  Diff d{0, 0};
  if (a.size() != b.size() || a.empty()) return {-1, -1};
  for (std::size_t i = 0; i + 3 < a.size(); i += 4) {
    int m = 0;
    for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(int(a[i + c]) - int(b[i + c])));
    if (m > kTolerance) ++d.pixels;
    d.most = std::max(d.most, m);
  }
  return d;
}

void dump(const std::string& name, const std::vector<std::uint8_t>& churned, const std::vector<std::uint8_t>& clean) {
  const char* dir = std::getenv("FRAMES_DUMP");
  if (!dir || !*dir) return;
  for (const auto& [role, px] : {std::pair{"churned", &churned}, std::pair{"clean", &clean}}) {
    if (px->size() != static_cast<std::size_t>(kW) * kH * 4) continue;
    if (auto png = fw::encode_png_rgba(px->data(), kW, kH, 6))
      write_file(fs::path(dir) / (name + "-" + role + ".png"), *png);
  }
}

}  // namespace

int main() {
  auto desk = Desk::open("frames");
  if (!desk) return 2;
  std::string page = kIndex;
  page.replace(page.find("STEPS"), 5, std::to_string(kSteps));
  OnePageTable table;
  if (!table.build(page)) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }
  fw::Context ctx;
  ctx.product_name = "FramesApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-translucent-frames";
  ctx.assets = &table.data;
  std::map<std::string, const Case*> cases;
  for (const Case& c : kCases) {
    cases[c.name] = &c;
    for (const auto& [role, x] : {std::pair{"churn", kChurnX}, std::pair{"clean", kCleanX}}) {
      fw::WindowDesc w;
      w.label = std::string(c.name) + "-" + role;
      w.width = kW;
      w.height = kH;
      w.x = x + c.left;
      w.y = c.top;
      w.transparent = true;
      w.decorations = false;
      w.resizable = false;
      w.visible = true;
      ctx.windows.push_back(w);
    }
  }

  Checks checks;
  Desk::watch(90);
  std::atomic<std::uint32_t> monitor{0};
  std::atomic<bool> have_monitor{false};
  auto grab = [&](fw::App& app, int x, int y) -> std::vector<std::uint8_t> {
    auto f = fw::capture_monitor(app, monitor.load());
    if (!f) return {};
    return cut(*f, x, y);
  };
  std::mutex mu;
  std::map<std::string, std::vector<std::uint8_t>> last_seen;  // a churn window's last frame
  std::map<std::string, bool> clean_painted;
  fw::Builder b;
  b.paths(desk->paths);
  b.setup([&](fw::App& app) -> fw::Result<void> {
    auto monitors = fw::list_monitors(app);
    checks.check(monitors && !monitors->empty(), "a monitor to read the windows from");
    if (monitors && !monitors->empty()) {
      monitor = monitors->front().id;
      have_monitor = true;
    }
    return {};
  });
  b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    if (call.command == "blink") {
      // Hidden and shown again; the page goes on once its window shows.
      auto w = app.get_window(call.window_label);
      if (w) {
        w->hide();
        w->show();
      }
      call.responder->resolve(nullptr);
      return true;
    }
    if (call.command != "painted") return false;
    const std::string label = call.window_label;
    const std::string name = label.substr(0, label.find('-'));
    const bool churn = label.size() > 6 && label.compare(label.size() - 6, 6, "-churn") == 0;
    const int step = call.args.value("step", -1);
    auto responder = call.responder;
    auto it = cases.find(name);
    if (it == cases.end() || !have_monitor) {
      responder->reject("no such case or no monitor");
      return true;
    }
    const Case& c = *it->second;
    app.spawn([&, c, churn, step, responder, name] {
      if (!churn) {
        std::lock_guard<std::mutex> g(mu);
        clean_painted[name] = true;
        responder->resolve(nullptr);
        return;
      }
      if (c.waits) {
        // The step's frame has reached the screen once the window's pixels change.
        std::vector<std::uint8_t> before;
        {
          std::lock_guard<std::mutex> g(mu);
          before = last_seen[name];
        }
        const auto limit = Clock::now() + std::chrono::seconds(10);
        std::vector<std::uint8_t> now = grab(app, kChurnX + c.left, c.top);
        while ((now == before || uniform(now)) && Clock::now() < limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          now = grab(app, kChurnX + c.left, c.top);
        }
        checks.check(now != before && !uniform(now), name + ": step " + std::to_string(step) + " reaches the screen");
        std::lock_guard<std::mutex> g(mu);
        last_seen[name] = now;
      }
      responder->resolve(nullptr);
      if (step != kSteps - 1) return;
      // Both windows show the last state: the same pixels, once the clean one
      // has painted too.
      const auto limit = Clock::now() + std::chrono::seconds(10);
      Diff d;
      std::vector<std::uint8_t> churned, clean;
      while (Clock::now() < limit) {
        bool ready;
        {
          std::lock_guard<std::mutex> g(mu);
          ready = clean_painted[name];
        }
        if (ready) {
          churned = grab(app, kChurnX + c.left, c.top);
          clean = grab(app, kCleanX + c.left, c.top);
          d = compare(churned, clean);
          if (d.pixels == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (d.pixels != 0) dump(name, churned, clean);
      checks.check(d.pixels == 0, name + ": the repainted window shows the same pixels as one painted once (" +
                                      std::to_string(d.pixels) + " pixels differ, by up to " + std::to_string(d.most) +
                                      ")");
      checks.done(name);
    });
    return true;
  });
  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(built.value());
  Desk::quit_when_done(checks, *app, std::size(kCases));
  int code = app->run([](fw::App&, fw::RunEvent&) {});
  return desk->finish("GTK TRANSLUCENT FRAMES", code == 0 && !checks.failed(), code);
}
