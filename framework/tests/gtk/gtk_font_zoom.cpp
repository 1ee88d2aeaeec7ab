// Pages at one CSS pixel per logical point whatever GTK's font DPI, on real
// web views. The font DPI goes through a run of values while the views live
// (the way a desktop's settings change it); at each step every page must be
// as wide and high in CSS pixels as its window in points, at a device pixel
// ratio of 1, with its text at the size its style sheet gives. The run takes
// in the steps where the engine's own rule keeps an old factor (within 2 % of
// the last one, from either side) and views made in between, which the
// engine starts from the DPI of their own moment.
//
// Exits 0 when every check passed, 1 on a failed check or after 60 s. Needs
// DISPLAY; run it through run-under-xvfb.sh (its own Xvfb).
#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/context.h"
#include "framework/json.h"
#include "harness.h"

namespace {
using namespace gtk_test;

constexpr int kW = 800, kH = 500;

// The page measures itself two frames after it loads and at each "measure"
// event, whose payload is the step it answers.
const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>zoom</title>
<style>html, body { margin: 0; } #t { font: 20px/1 sans-serif; }</style></head>
<body><div id="t">Text 文字</div><script type="module">
const call = async (cmd, args = {}) => JSON.parse(await window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd, args})));
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const measure = async (step) => {
  await frames();
  await call('measure', { step, width: innerWidth, height: innerHeight, ratio: devicePixelRatio,
                          text: document.getElementById('t').getBoundingClientRect().height });
};
window.__FW_LISTENERS__.set('measure', new Set([(m) => measure(m.payload)]));
window.webkit.messageHandlers.fw_ready.postMessage('ready');
measure(null);
</script></body></html>)HTML";

struct Step {
  int dpi;                 // GTK's font DPI for this step
  const char* new_window;  // a window made in this step, or null
};
// "a" is made at start-up, at the display's 96 DPI.
const Step kSteps[] = {
    {96, nullptr},
    {120, nullptr},
    {118, nullptr},   // within 2 % of 120: the engine keeps 120's factor for "a"
    {118, "b"},       // made now, "b" starts from 118's
    {97, nullptr},
    {96, nullptr},    // within 2 % of 97: both keep 97's factor
    {96, "c"},        // "c" starts from 96's, unlike the others
    {144, nullptr},
    {192, nullptr},
    {100, nullptr},
};

fw::WindowDesc window(const std::string& label) {
  fw::WindowDesc w;
  w.label = label;
  w.width = kW;
  w.height = kH;
  w.resizable = false;
  return w;
}

void set_font_dpi(int dpi) { g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi * 1024, nullptr); }

}  // namespace

int main() {
  auto desk = Desk::open("zoom");
  if (!desk) return 2;
  OnePageTable table;
  if (!table.build(kIndex)) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }
  fw::Context ctx;
  ctx.product_name = "ZoomApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-font-zoom";
  ctx.assets = &table.data;
  ctx.windows.push_back(window("a"));

  Checks checks;
  Desk::watch(60);
  std::size_t step = 0;
  std::vector<std::string> labels = {"a"};
  std::map<std::string, bool> answered;

  // Starts step `step`: sets its DPI, makes its window, asks the others.
  std::function<void(fw::App&)> begin = [&](fw::App& app) {
    const Step& s = kSteps[step];
    std::printf("step %zu: %d DPI%s%s\n", step, s.dpi, s.new_window ? ", new window " : "",
                s.new_window ? s.new_window : "");
    std::fflush(stdout);
    set_font_dpi(s.dpi);
    answered.clear();
    for (const auto& l : labels) {
      answered[l] = false;
      app.emit_to(l, "measure", static_cast<int>(step));
    }
    if (s.new_window) {
      labels.push_back(s.new_window);
      answered[s.new_window] = false;
      if (auto made = app.create_window(window(s.new_window)); !made) {
        checks.check(false, std::string("make window ") + s.new_window + ": " + made.error());
      }
    }
  };

  fw::Builder b;
  b.paths(desk->paths);
  b.setup([&](fw::App& app) -> fw::Result<void> {
    set_font_dpi(kSteps[0].dpi);
    return {};
  });
  b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    if (call.command != "measure") return false;
    call.responder->resolve(nullptr);
    const std::string& label = call.window_label;
    const fw::Json& a = call.args;
    // A page that has just loaded answers for the step it was made in.
    const fw::Json at = a.value("step", fw::Json());
    const bool for_this_step = at.is_null() ? answered.count(label) && !answered[label]
                                            : at.get<int>() == static_cast<int>(step);
    if (!for_this_step || answered[label]) return true;
    answered[label] = true;
    const std::string where = "step " + std::to_string(step) + " (" + std::to_string(kSteps[step].dpi) +
                              " DPI), window " + label + ": ";
    checks.check(a.value("width", 0) == kW && a.value("height", 0) == kH,
                 where + "the page is " + std::to_string(a.value("width", 0)) + " × " +
                     std::to_string(a.value("height", 0)) + " CSS px in an 800 × 500 window");
    checks.check(a.value("ratio", 0.0) == 1.0, where + "devicePixelRatio " + std::to_string(a.value("ratio", 0.0)));
    checks.check(a.value("text", 0.0) == 20.0, where + "20-px text is " + std::to_string(a.value("text", 0.0)) + " px high");
    for (const auto& [l, done] : answered)
      if (!done) return true;
    if (++step == std::size(kSteps)) {
      checks.done("steps");
      return true;
    }
    app.post([&] { begin(app); });
    return true;
  });
  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(built.value());
  answered["a"] = false;
  Desk::quit_when_done(checks, *app, 1);
  int code = app->run([](fw::App&, fw::RunEvent&) {});
  return desk->finish("GTK FONT ZOOM", code == 0 && !checks.failed(), code);
}
