// The shipped grants and scopes on real pages: two windows, "main" and
// "toast_panel", load the same page from the embedded asset table; each calls
// framework commands through the page bridge and hands every answer to the core,
// which checks what each window was allowed and refused.
//
// Exits 0 when every check passed, 1 on a failed check or after 20 s. Needs
// DISPLAY; run it through run-under-xvfb.sh (its own Xvfb).
#include <brotli/encode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "framework/backend.h"
#include "framework/context.h"
#include "framework/json.h"
#include "framework/plugin.h"

namespace fs = std::filesystem;

namespace {
using namespace gtk_test;

// Every call's answer is kept as {ok, value} or {ok, error}, so the core sees
// refusals as the page got them.
const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>page grants</title></head>
<body style="font:16px sans-serif"><div id="out">running</div>
<script type="module">
const call = async (cmd, args = {}) => {
  const text = await window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd, args}));
  const r = JSON.parse(text);
  if (!r.ok) throw new Error(typeof r.error === 'string' ? r.error : JSON.stringify(r.error));
  return r.value;
};
const attempt = async (cmd, args = {}) => {
  try {
    return {ok: true, value: (await call(cmd, args)) ?? null};
  } catch (e) {
    return {ok: false, error: e instanceof Error ? e.message : String(e)};
  }
};
const out = document.getElementById('out');
const label = window.__FW_META__ ? window.__FW_META__.label : null;
try {
  const fx = await call('fixture');
  const results = {};
  results.version = await attempt('plugin:app|version');
  results.visible = await attempt('plugin:window|is_visible');
  if (label === 'main') {
    results.readOutside = await attempt('plugin:fs|read_text_file', {path: fx.outside});
    results.readInside = await attempt('plugin:fs|read_text_file', {path: fx.inside});
    results.openFile = await attempt('plugin:opener|open_url', {url: 'file:///etc/passwd'});
    results.openHttps = await attempt('plugin:opener|open_url', {url: 'https://example.invalid/x'});
  }
  // Last: it takes the window off the screen when it is allowed.
  results.minimize = await attempt('plugin:window|minimize');
  await call('report', {label, results});
  out.textContent = 'page done';
} catch (e) {
  out.textContent = 'page failed: ' + e;
  await call('report', {label, error: String(e)});
}
</script></body></html>)HTML";


// The application's shipped grant and scope files, read as the build turns them
// into the context (capability files in name order).
const fs::path kConfigDir = fs::path(TOVIK_CONFIG_DIR).lexically_normal();

// Parsing runs with exceptions off, so a syntax error comes back as a discarded value and leaves
// here as an error naming the file. A top level that is no object is refused too, which lets
// callers use value() with a key.
fw::Result<fw::Json> read_json(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return fw::Error{"cannot read " + file.string()};
  fw::Json j = fw::Json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fw::Error{file.string() + " is not a JSON object"};
  return j;
}

// An absent key, or a j that is no object, gives an empty list, so optional lists such as "deny"
// need no check by the caller. An element that is not a string makes get throw.
std::vector<std::string> strings_of(const fw::Json& j, const char* key) {
  std::vector<std::string> out;
  if (j.is_object() && j.contains(key)) {
    for (const auto& v : j[key]) out.push_back(v.get<std::string>());
  }
  return out;
}

// Fills ctx.capabilities and ctx.scopes from the shipped files and stops at the first one that
// cannot be used. What was added before an error stays in ctx, so a caller must not go on with it;
// main ends the program.
fw::Result<void> load_shipped_grants(fw::Context& ctx) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With ec given, a directory that cannot be opened yields an empty range instead of an
  // exception; the check after the loop turns that into an error.
  for (const auto& e : fs::directory_iterator(kConfigDir / "capabilities", ec)) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  if (ec || files.empty()) return fw::Error{"no capability files in " + (kConfigDir / "capabilities").string()};
  // Directory iteration has no defined order; sorting keeps the capabilities in the same order on
  // every run.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto j = read_json(f);
    if (!j) return fw::Error{j.error()};
    ctx.capabilities.push_back(fw::Capability{j->value("identifier", ""), strings_of(*j, "windows"),
                                              strings_of(*j, "permissions"), strings_of(*j, "deny")});
  }
  auto s = read_json(kConfigDir / "scopes.json");
  if (!s) return fw::Error{s.error()};
  // An absent section counts as an empty object and so ends as an empty list, which the check
  // below catches for the file and opener scopes.
  ctx.scopes.fs_allow = strings_of(s->value("fs", fw::Json::object()), "allow");
  ctx.scopes.fs_deny = strings_of(s->value("fs", fw::Json::object()), "deny");
  ctx.scopes.opener_urls = strings_of(s->value("opener", fw::Json::object()), "urls");
  ctx.scopes.open_path_allow = strings_of(s->value("openPath", fw::Json::object()), "allow");
  // With either list empty, a refusal on the page would say nothing about the shipped scopes, so
  // this counts as a set-up error. fs_deny and open_path_allow may be empty.
  if (ctx.scopes.fs_allow.empty() || ctx.scopes.opener_urls.empty())
    return fw::Error{"scopes.json has no file or opener scope"};
  return {};
}




// One answer as the page reported it.
bool succeeded(const fw::Json& r) { return r.is_object() && r.value("ok", false); }
// "ok" defaults to true here and to false in succeeded, so an answer without it counts as neither
// granted nor refused. The text must match as well: a refusal for another reason does not pass.
bool refused_with(const fw::Json& r, const std::string& text) {
  return r.is_object() && !r.value("ok", true) && r.contains("error") && r["error"].is_string() &&
         r["error"].get<std::string>().find(text) != std::string::npos;
}
std::string shown(const fw::Json& r) { return r.is_null() ? "(no answer)" : r.dump(); }

}  // namespace

int main() {
  auto desk = Desk::open("grants");
  if (!desk) return 2;
  // dir and paths refer into desk, which has to live until main returns.
  const fs::path& dir = desk->dir;
  const fw::AppPaths& paths = desk->paths;
  const fs::path outside_dir = dir / "elsewhere";
  fs::create_directories(outside_dir);
  const fs::path bin = desk->bin();

  // The space and the non-ASCII letters in the name have to survive the trip to the page and back
  // through the file command.
  const fs::path inside = paths.local_data_dir / "note 截图.txt";
  const fs::path outside = outside_dir / "secret.txt";
  write_file(inside, "inside 截图");
  write_file(outside, "secret");

  // The desktop opener is replaced by one that notes every argument it was given.
  const fs::path opened = dir / "opened.txt";
  write_file(bin / "xdg-open",
             "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + opened.string() +
                 "'\necho >> '" + opened.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);

  OnePageTable table;
  if (!table.build(kIndex) || !fw::AssetTable(&table.data).contains("/index.html")) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }

  fw::Context ctx;
  ctx.product_name = "GrantsApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-page-grants";
  // Only a pointer is stored, so table must outlive the app. It is declared earlier and therefore
  // destroyed later.
  ctx.assets = &table.data;
  if (auto r = load_shipped_grants(ctx); !r) {
    std::printf("FAIL shipped grants: %s\n", r.error().c_str());
    return 1;
  }
  // The first window spans x 0 to 400 and the second starts at 500, so they are laid out without
  // overlap.
  for (const auto& [label, x] : {std::pair<const char*, double>{"main", 0}, {"toast_panel", 500}}) {
    fw::WindowDesc w;
    w.label = label;
    w.title = std::string("page grants ") + label;
    w.width = 400;
    w.height = 300;
    w.x = x;
    w.y = 0;
    ctx.windows.push_back(w);
  }

  Checks checks;
  // Must equal the number of names passed to checks.done in a good run; a new part needs a higher
  // count, or the program may quit before it is in.
  const std::size_t kParts = 3;  // main, toast_panel, opener

  Desk::watch(20);

  // What the fake opener was started with: only the https address, once.
  auto check_opener = [&checks, &opened] {
    // Waits at most 40 times 50 ms, 2 s, for the first line; the opener runs as its own process
    // and may write after open_url was answered. If nothing comes, the comparison below fails on
    // an empty text.
    for (int i = 0; i < 40 && read_file(opened).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Time for a wrongly started second opener to show up as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string got = read_file(opened);
    checks.check(got == "[https://example.invalid/x]\n", "the opener got only the https address: " + got);
    checks.done("opener");
  };

  auto check_page = [&](const std::string& label, const fw::Json& r) {
    const std::string in = " (" + label + ")";
    // The expected value is ctx.version, so this also shows that the answer comes from this
    // context.
    checks.check(succeeded(r["version"]) && r["version"]["value"] == "1.1.1",
                 "plugin:app|version is granted" + in + ": " + shown(r["version"]));
    checks.check(succeeded(r["visible"]) && r["visible"]["value"] == true,
                 "plugin:window|is_visible is granted" + in + ": " + shown(r["visible"]));
    // Only main's page asks for files and addresses. These keys are absent from the other report,
    // and indexing a const object by an absent key is undefined, so their checks must stay in this
    // branch.
    if (label == "main") {
      checks.check(succeeded(r["minimize"]), "plugin:window|minimize is granted" + in + ": " + shown(r["minimize"]));
      // This and the next check use the same command in the same window, so only the path can
      // explain the different outcomes: the scope decides, not the grant.
      checks.check(refused_with(r["readOutside"], "forbidden path"),
                   "a file outside the scopes is refused: " + shown(r["readOutside"]));
      checks.check(succeeded(r["readInside"]) && r["readInside"]["value"] == "inside 截图",
                   "a file in $APPLOCALDATA is read: " + shown(r["readInside"]));
      checks.check(refused_with(r["openFile"], "not allowed"),
                   "open_url of a file address is refused: " + shown(r["openFile"]));
      checks.check(succeeded(r["openHttps"]), "open_url of an https address is accepted: " + shown(r["openHttps"]));
    } else {
      // The same command succeeds in main, so the refusal depends on the window that asks.
      checks.check(refused_with(r["minimize"], "not allowed"),
                   "plugin:window|minimize is refused" + in + ": " + shown(r["minimize"]));
    }
  };

  fw::Builder b;
  b.paths(paths);
  b.plugin(fw::make_fs_plugin());
  b.plugin(fw::make_opener_plugin());
  b.plugin(fw::make_window_plugin());
  // Answers the page's two own commands and returns false for any other. "fixture" hands over the
  // paths, which the page cannot know; "report" brings a window's results back. The captured
  // locals are all declared before app and so outlive it.
  b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    if (call.command == "fixture") {
      call.responder->resolve(fw::Json{{"inside", inside.string()}, {"outside", outside.string()}});
      return true;
    }
    if (call.command != "report") return false;
    std::printf("report from %s: %s\n", call.window_label.c_str(), call.args.dump().c_str());
    std::fflush(stdout);
    const std::string& label = call.window_label;
    // The page's own idea of its label is compared with the window the call came from; an absent
    // or null label is unequal and fails.
    checks.check(call.args.value("label", fw::Json()) == label, "the page knows its window label " + label);
    if (call.args.contains("error")) {
      checks.check(false, "the page in " + label + " failed: " + call.args["error"].dump());
    } else if (label == "main" || label == "toast_panel") {
      check_page(label, call.args.value("results", fw::Json::object()));
      // Started from main's report because that page alone calls open_url, and both its calls have
      // been answered by then.
      if (label == "main") app.spawn(check_opener);
    } else {
      checks.check(false, "a report from an unexpected window " + label);
    }
    // Comes after the window's checks, since the last part to be marked done lets the program
    // quit.
    checks.done(label);
    // The page awaits this answer before it writes "page done".
    call.responder->resolve(nullptr);
    return true;
  });

  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(built.value());
  // Quit once every part is in, or at the first failure.
  Desk::quit_when_done(checks, *app, kParts);
  int code = app->run([](fw::App&, fw::RunEvent&) {});
  // Success needs both a zero exit code from the loop and no failed check.
  return desk->finish("GTK PAGE GRANTS", code == 0 && !checks.failed(), code);
}
