// A <video> of an asset address in a real web view: the web process's media
// stack reads it through our GStreamer source element. The page loads the
// recording's length, plays it and seeks in it; files outside the asset
// scope, directly or through a symlink, do not play.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/backend.h"
#include "harness.h"

namespace {
using namespace gtk_test;

// The script never lets a failed wait stop the report: once() resolves with the event's name,
// "error" or "timeout" instead of rejecting, and anything thrown inside the try block lands in
// results.error. The results are sent as one "report" call at the end, so a check sees a missing
// field when an earlier step threw.
const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>gtk media</title></head>
<body style="margin:0;background:#000">
<script type="module">
const call = async (cmd, args = {}) => {
  const text = await window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd, args}));
  const r = JSON.parse(text);
  if (!r.ok) throw new Error(typeof r.error === 'string' ? r.error : JSON.stringify(r.error));
  return r.value;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const asset = (p) => 'asset://localhost/' + encodeURIComponent(p);
const once = (el, ok, ms) => new Promise((resolve) => {
  const t = setTimeout(() => resolve('timeout'), ms);
  el.addEventListener(ok, () => { clearTimeout(t); resolve(ok); }, {once: true});
  el.addEventListener('error', () => { clearTimeout(t); resolve('error'); }, {once: true});
});
const video = (src) => {
  const v = document.createElement('video');
  v.muted = true;
  v.preload = 'auto';
  v.width = 320;
  v.height = 240;
  v.src = src;
  document.body.appendChild(v);
  return v;
};
const fx = await call('fixture');
const results = {};
try {
  const v = video(asset(fx.inside) + '?v=1700000000000');
  results.metadata = await once(v, 'loadedmetadata', 15000);
  results.duration = v.duration;
  await v.play();
  await sleep(1500);
  results.playedTo = v.currentTime;
  v.pause();
  v.currentTime = 2.5;
  results.seeked = await once(v, 'seeked', 10000);
  results.seekedTo = v.currentTime;
  for (const [name, path] of [['outside', fx.outside], ['link', fx.link]]) {
    const w = video(asset(path));
    results[name] = await once(w, 'loadedmetadata', 10000);
  }
} catch (e) {
  results.error = String(e);
}
await call('report', results);
</script></body></html>)HTML";

}  // namespace

int main() {
  auto desk = Desk::open("media");
  if (!desk) return 2;
  const fs::path& dir = desk->dir;
  const fw::AppPaths& paths = desk->paths;
  fs::create_directories(dir / "outside");
  // Has to lie under a folder that asset_allow covers, because this is the one file the page is
  // meant to play.
  const fs::path recording = paths.local_data_dir / "ScreenRecordings" / "1700000000000" / "record.mp4";
  fs::create_directories(recording.parent_path());
  // The checks below rest on these 4 seconds: the length is compared with 4.0 and the seek to 2.5
  // must fall inside the clip. The faststart flag puts the index ahead of the media data, so the
  // metadata can be read from the start of the file.
  const std::string make = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=30 -t 4 "
                           "-c:v libx264 -pix_fmt yuv420p -movflags +faststart '" + recording.string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "cannot make the fixture video with ffmpeg\n");
    return 2;
  }
  // The same bytes as the playable recording, so a refusal comes from where the file lies and not
  // from its content.
  fs::copy_file(recording, dir / "outside" / "record.mp4");
  // The link's own path is in the allowed temp folder and only its target is outside, so matching
  // the path without resolving it would let the video play.
  fs::create_symlink(dir / "outside" / "record.mp4", paths.temp_dir / "link.mp4");

  // Declared before the app and kept to the end of main, since the context holds only a pointer to
  // its data.
  OnePageTable table;
  if (!table.build(kIndex)) return 2;
  fw::Context ctx;
  ctx.product_name = "MediaApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-media";
  ctx.assets = &table.data;
  ctx.scopes.asset_allow = {"$TEMP/**", "$APPLOCALDATA/**"};
  fw::WindowDesc main_window;
  main_window.label = "main";
  main_window.title = "gtk media";
  main_window.width = 700;
  main_window.height = 300;
  ctx.windows.push_back(main_window);

  // The page's own time limits add up to 46.5 s at worst (15 + 1.5 + 10 + 10 + 10), just under
  // this one, so raising any of them means raising this too.
  Desk::watch(50);

  Checks checks;
  fw::Builder b;
  b.paths(paths);
  b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    // The page is a constant string, so it has to ask for paths that are known only at run time.
    if (call.command == "fixture") {
      call.responder->resolve(fw::Json{{"inside", recording.string()},
                                       {"outside", (dir / "outside" / "record.mp4").string()},
                                       {"link", (paths.temp_dir / "link.mp4").string()}});
      return true;
    }
    if (call.command != "report") return false;
    const fw::Json& r = call.args;
    std::printf("report: %s\n", r.dump().c_str());
    // A missing or non-numeric value becomes -1, which fails every check that uses it. A NaN
    // duration, for example, arrives as JSON null, and |-1 - 4| = 5 is far over 0.1.
    auto num = [&](const char* k) { return r.contains(k) && r[k].is_number() ? r[k].get<double>() : -1.0; };
    checks.check(!r.contains("error"), "the page ran to its end");
    checks.check(r.value("metadata", "") == "loadedmetadata", "the video's metadata loads");
    checks.check(std::fabs(num("duration") - 4.0) < 0.1, "its length is read: " + std::to_string(num("duration")));
    // The page plays for about 1.5 s; the lower bound leaves room for a slow start.
    checks.check(num("playedTo") > 0.8, "it plays: " + std::to_string(num("playedTo")));
    checks.check(r.value("seeked", "") == "seeked" && std::fabs(num("seekedTo") - 2.5) < 0.05,
                 "it seeks: " + std::to_string(num("seekedTo")));
    // Only "error" counts as refused: a load that hangs gives "timeout" and fails the check.
    checks.check(r.value("outside", "") == "error", "a file outside the scope does not play");
    checks.check(r.value("link", "") == "error", "a link out of the scope does not play");
    checks.done("media");
    call.responder->resolve(nullptr);
    app.request_exit(checks.failed() ? 1 : 0);
    return true;
  });
  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
    return 2;
  }
  int code = built.value()->run([](fw::App&, fw::RunEvent&) {});
  // An exit code of 0 is not enough: all_done(1) also requires that the report arrived, so an app
  // that ends early does not pass.
  return desk->finish("GTK MEDIA", code == 0 && checks.all_done(1) && !checks.failed(), code);
}
