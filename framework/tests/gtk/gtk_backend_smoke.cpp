// The GTK backend on a real (virtual) X display: a page served from an in-memory
// asset table talks to the settings store and the app's own commands, loads local
// files through the asset protocol, tries to leave the app's pages, and the core
// puts files on the clipboard for another program to read.
//
// Exits 0 when every check passed, 1 on a failed check or after 20 s. Needs
// DISPLAY, xclip on PATH; run it through run.sh (its own Xvfb).
#include <brotli/encode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "framework/backend.h"
#include "framework/clipboard.h"
#include "framework/dialogs.h"
#include "framework/plugin.h"
#include "framework/store.h"

namespace fs = std::filesystem;

namespace {
using namespace gtk_test;

// Runs a one-page app in which the page's script and the C++ command handler check each other. The
// script calls fixture, click, read_back and report and awaits each answer, so a call left
// unanswered holds the page where it is. That wait sets the order: store, then clipboard and
// dialogs, then asset loads, then link clicks and the navigation report. Results gather in one
// Checks object shared by the handler and the spawned tasks; the app's loop ends when five named
// parts are done or a check fails.
const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>gtk backend smoke</title></head>
<body style="font:16px sans-serif">
<a id="blank" href="https://example.invalid/blank" target="_blank">blank</a>
<a id="ctrl" href="mailto:someone@example.invalid">ctrl</a>
<a id="ftp" href="ftp://example.invalid/x" target="_blank">ftp</a>
<a id="plain" href="https://example.invalid/plain">plain</a>
<div id="out">running</div>
<script type="module">
const call = async (cmd, args = {}) => {
  const text = await window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd, args}));
  const r = JSON.parse(text);
  if (!r.ok) throw new Error(typeof r.error === 'string' ? r.error : JSON.stringify(r.error));
  return r.value;
};
const out = document.getElementById('out');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const asset = (p) => 'asset://localhost/' + encodeURIComponent(p);
const image = (src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
  img.onerror = () => resolve('error');
  img.src = src;
  document.body.appendChild(img);
});
const attempt = async (fn) => { try { return await fn(); } catch (e) { return 'threw ' + e; } };
try {
  const fx = await call('fixture');
  const rid = await call('plugin:store|load', {path: 'store.json'});
  const value = {n: 7, s: '截图'};
  await call('plugin:store|set', {rid, key: 'probe', value});
  const back = await call('read_back', {key: 'probe'});
  await call('report', {check: 'store', value: back});

  const results = {};
  results.inside = await attempt(async () => { const r = await fetch(asset(fx.text)); return [r.status, await r.text()]; });
  results.plainPath = await attempt(async () => { const r = await fetch('asset://localhost' + encodeURI(fx.text)); return [r.status, await r.text()]; });
  results.range = await attempt(async () => {
    const r = await fetch(asset(fx.text), {headers: {Range: 'bytes=2-5'}});
    return [r.status, await r.text(), r.headers.get('Content-Range')];
  });
  results.outside = await attempt(async () => { const r = await fetch(asset(fx.outside)); return [r.status, await r.text()]; });
  results.link = await attempt(async () => { const r = await fetch(asset(fx.link)); return [r.status]; });
  results.missing = await attempt(async () => { const r = await fetch(asset(fx.missing)); return [r.status]; });
  results.img = await image(asset(fx.png));
  results.imgOutside = await image(asset(fx.outside_png));
  await call('report', {check: 'asset', results});

  // Real clicks (the core drives the pointer): scripted ones open no windows and
  // carry no modifiers.
  const centre = (id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  await call('click', {at: centre('blank')});
  await call('click', {at: centre('ctrl'), ctrl: true});
  await call('click', {at: centre('ftp')});
  await call('click', {at: centre('plain')});
  location.href = 'https://example.invalid/elsewhere';
  await sleep(700);
  await call('report', {check: 'nav', href: location.href});
  out.textContent = 'page done';
} catch (e) {
  out.textContent = 'page failed: ' + e;
  await call('report', {check: 'page', error: String(e)});
}
</script></body></html>)HTML";

// A 2x3 RGBA PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x03"
    "\x08\x06\x00\x00\x00\xb9\xea\xde\x81\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0"
    "\x1f\x84\x19\x30\x18\x00\xa1\x79\x0b\xf5\x4d\xc4\x9a\x07\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
    "\x60\x82",
    74);


// Reads the command's standard output up to end of file, so replies longer than the buffer come
// back whole. A pipe that cannot be opened gives an empty string and the exit status is dropped,
// so a failing command shows up as text that does not match.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Turns %XX back into single bytes, so UTF-8 names come out as they were: %E6%88%AA becomes the
// three bytes of 截. Escapes have to be hexadecimal, since std::stoi throws on input such as %zz.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string: in "%41" at i = 0, i + 2 is 2 and the size is 3, so
    // it is decoded, while a final "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}




}  // namespace

// Returns 2 when the setup fails before any check could run: no desk, no asset table or no built
// app. After that the result comes from finish.
int main() {
  auto desk = Desk::open("smoke");
  if (!desk) return 2;
  const fs::path& dir = desk->dir;
  const fw::AppPaths& paths = desk->paths;
  fs::create_directories(dir / "outside");
  // The scripts written here are called by bare name, so this directory has to be on PATH, and
  // ahead of the system's own xdg-open.
  const fs::path bin = desk->bin();

  // Files for the asset protocol: inside the scope, outside it, and a link from
  // inside to outside.
  const fs::path text = paths.temp_dir / "hello 截图.txt";
  // Every byte differs from the others and equals its offset, so a range answer shows exactly
  // which bytes were read.
  write_file(text, "0123456789");
  write_file(paths.local_data_dir / "pic.png", kPng);
  write_file(dir / "outside" / "secret.txt", "secret");
  // The same bytes as the picture inside the scope, so a load that fails here is down to the scope
  // and not to the image.
  write_file(dir / "outside" / "pic.png", kPng);
  // The link's own path lies in an allowed directory and its target does not. The page gets its
  // 403 only if the scope is judged on the resolved target.
  fs::create_symlink(dir / "outside" / "secret.txt", paths.temp_dir / "link.txt");

  // The desktop opener is replaced by one that notes what it was asked to open.
  const fs::path opened = dir / "opened.txt";
  // Appends one address per line, so several openings pile up in one file for check_nav to count.
  // The %s format writes the address as it is, percent signs included.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // As the user: focuses the dialog of a title once it is on screen, presses a key.
  // A dialog already answered is passed over: under load, the last one of the
  // same title can still be on screen while the next one comes up.
  const fs::path answered = dir / "answered-dialogs";
  // The file has to exist before the first search, as grep -f fails on a missing one. While it is
  // empty it matches no window id, so with -v every id passes.
  write_file(answered, "");
  // Looks up to 100 times with 0.05 s between, so about 5 s plus the time of the searches. The
  // title is anchored at both ends, and -x with -F compares whole ids as plain text, so an
  // answered 123 does not hide 1234. The id is noted before the key is pressed, so a dialog slow
  // to close is not picked again.
  write_file(bin / "answer-dialog",
             "#!/bin/sh\n"
             "for i in $(seq 100); do\n"
             "  id=$(xdotool search --onlyvisible --name \"^$1\\$\" | grep -vxF -f '" + answered.string() + "' | head -1)\n"
             "  [ -n \"$id\" ] && break; sleep 0.05\n"
             "done\n"
             "echo \"$id\" >> '" + answered.string() + "'\n"
             "xdotool windowfocus --sync \"$id\" && sleep 0.3 && xdotool key \"$2\"\n");
  ::chmod((bin / "answer-dialog").c_str(), 0755);

  OnePageTable table;
  if (!table.build(kIndex) || !fw::AssetTable(&table.data).contains("/index.html")) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }

  fw::Context ctx;
  ctx.product_name = "SmokeApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-backend";
  // Stores an address, not a copy, so table has to outlive the running app; both live in main
  // until the end.
  ctx.assets = &table.data;
  // The refusal checks rely on the "outside" folder matching neither pattern.
  ctx.scopes.asset_allow = {"$TEMP/**", "$APPLOCALDATA/**"};
  // Grants the two store commands that the page uses. The app's own commands, such as fixture and
  // click, are not listed and go to invoke_handler.
  ctx.capabilities.push_back(fw::Capability{"smoke", {"*"}, {"plugin:store|load", "plugin:store|set"}, {}});
  fw::WindowDesc main_window;
  main_window.label = "main";
  main_window.title = "gtk backend smoke";
  main_window.width = 480;
  main_window.height = 360;
  main_window.x = 0;  // no window manager: the page's points are screen points
  main_window.y = 0;
  ctx.windows.push_back(main_window);

  Checks checks;
  // Has to equal the number of different names passed to done(). Too low and the app quits before
  // the last part has reported; too high and it runs on until the time limit.
  const std::size_t kParts = 5;  // store, clipboard, dialog, asset, nav
  // Has to stay equal to the value in the page's script. The non-ASCII string shows whether UTF-8
  // survives the way into the store and back.
  const fw::Json probe = {{"n", 7}, {"s", "截图"}};

  Desk::watch(20);

  // Covers the dialogs as well as the clipboard and finishes both parts. It blocks on xclip and on
  // the scripted user, so it has to run off the main thread, whose loop serves the selection and
  // the dialogs meanwhile.
  auto check_clipboard = [&checks, &dir](fw::App& app) {
    // Spaces and non-ASCII characters make the URI differ from the path, so the escaping is tested
    // too. The file is never created: just its name travels.
    const std::string file = (dir / "截图 copy me.png").string();
    auto r = fw::clipboard_set_file_uris(app, {fw::file_uri_from_path(file)});
    checks.check(r.ok(), "clipboard_set_file_uris " + (r.ok() ? std::string() : r.error()));
    // Read by another program while we keep running (and keep serving it).
    std::string list = run_capture("xclip -selection clipboard -t text/uri-list -o");
    // Lines of a URI list end in CR LF, so the first one is cut at whichever comes first. With
    // neither present the whole text is kept.
    std::string first = list.substr(0, list.find_first_of("\r\n"));
    checks.check(first.rfind("file://", 0) == 0 && percent_decode(first.substr(7)) == file,
                 "xclip reads the file URI back: " + list);
    std::string targets = run_capture("xclip -selection clipboard -t TARGETS -o");
    checks.check(targets.find("text/uri-list") != std::string::npos &&
                     targets.find("x-special/gnome-copied-files") != std::string::npos &&
                     targets.find("UTF8_STRING") != std::string::npos,
                 "targets offered: " + targets);
    std::string gnome = run_capture("xclip -selection clipboard -t x-special/gnome-copied-files -o");
    // Compared as a whole, so a trailing newline would fail. The URI stays percent-encoded here.
    checks.check(gnome == "copy\n" + fw::file_uri_from_path(file), "gnome-copied-files: " + gnome);
    checks.done("clipboard");

    // A message dialog waits for the user: Return takes the default (Yes),
    // Escape dismisses it.
    struct Case {
      const char* key;
      bool expected;
    };
    for (Case c : {Case{"Return", true}, Case{"Escape", false}}) {
      // The answering script starts before the dialog exists, because show_message does not return
      // until there is an answer. The script polls until the window shows.
      std::thread user([key = std::string(c.key)] {
        std::system(("answer-dialog 'Smoke question' " + key + " >/dev/null 2>&1").c_str());
      });
      fw::MessageDialog d;
      d.title = "Smoke question";
      d.message = "请授予截图权限";
      d.kind = fw::MessageKind::Warning;
      d.buttons = fw::MessageButtons::YesNo;
      d.ok_label = "Allow_it";
      d.parent_label = "main";
      bool answer = fw::show_message(app, d);
      // Joined before the next case, so that two scripts never look for the same title at once.
      user.join();
      checks.check(answer == c.expected, std::string("message dialog answered by ") + c.key);
    }
    // A save dialog answers from its response: Return takes the name it was
    // opened with, Escape dismisses it. Asked for on the main thread, the
    // call returns before the user has answered (no loop of its own).
    const std::string suggested = (dir / "截图 saved.png").string();
    for (Case c : {Case{"Return", true}, Case{"Escape", false}}) {
      std::thread user([key = std::string(c.key)] {
        std::system(("answer-dialog 'Smoke save' " + key + " >/dev/null 2>&1").c_str());
      });
      fw::FileDialog d;
      d.title = "Smoke save";
      d.default_path = suggested;
      d.parent_label = "main";
      // The callback runs after the lambda below has returned, and if the 10 s wait gives up,
      // possibly after this round of the loop. Its shared copy keeps the promise alive until then.
      auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
      auto chosen = answer->get_future();
      bool returned_unanswered = false;
      // The lambda writes to locals by reference and the flag is read straight afterwards, so this
      // relies on run_on_main returning after the lambda has finished.
      app.run_on_main([&] {
        fw::ask_save_file(app, d, [answer](std::optional<std::string> path) { answer->set_value(std::move(path)); });
        // A wait of zero seconds just polls: timeout means that the callback has not delivered a
        // path yet.
        returned_unanswered = chosen.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
      });
      checks.check(returned_unanswered, std::string("the save dialog's call returned at once (") + c.key + ")");
      const bool answered = chosen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      user.join();
      // get() would block on a future that is not ready, so it is called after a successful wait
      // and not otherwise.
      const auto path = answered ? chosen.get() : std::nullopt;
      // An empty path is also the right answer to Escape, so answered is checked as well; without
      // it a dialog that never replied would pass that case.
      checks.check(answered && path == (c.expected ? std::optional<std::string>(suggested) : std::nullopt),
                   std::string("save dialog answered by ") + c.key + ": " + (path ? *path : "nothing"));
    }
    checks.done("dialog");
  };

  // Runs after the page has clicked its four links and set location.href. Two of those addresses
  // must reach the opener, and the page itself must not have moved.
  auto check_nav = [&checks, &opened](const fw::Json& args) {
    checks.check(args.value("href", "").rfind("tovik://localhost/", 0) == 0,
                 "the page stayed on its origin: " + args.value("href", ""));
    // The opener runs detached: give it a moment.
    std::vector<std::string> lines;
    // Up to 40 rounds of 50 ms, so 2 s at most, ending early once two addresses are in.
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::istringstream in(read_file(opened));
      lines.clear();
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= 2) break;
    }
    // Two lines are not proof that no third follows, so the file is read again after a further
    // pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::istringstream in(read_file(opened));
    lines.clear();
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Detached openers can write in either order, so the lines are sorted before the comparison.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines) all += l + " ";
    // The ftp link and the plain link in the page are missing from this list on purpose: an
    // address of theirs in the file fails the check.
    checks.check(lines == std::vector<std::string>{"https://example.invalid/blank", "mailto:someone@example.invalid"},
                 "opened with the default application exactly: " + all);
    checks.done("nav");
  };

  fw::Builder b;
  b.paths(paths);
  b.plugin(fw::make_store_plugin());
  // A branch that returns true has either answered the responder or handed a copy to a spawned
  // task that will. Commands not known here return false.
  b.invoke_handler([&](fw::App& app, fw::Invocation& call) {
    if (call.origin != "tovik://localhost") checks.check(false, "call from origin " + call.origin);
    if (call.command == "fixture") {
      call.responder->resolve(fw::Json{{"text", text.string()},
                                       {"png", (paths.local_data_dir / "pic.png").string()},
                                       {"outside", (dir / "outside" / "secret.txt").string()},
                                       {"outside_png", (dir / "outside" / "pic.png").string()},
                                       {"link", (paths.temp_dir / "link.txt").string()},
                                       {"missing", (paths.temp_dir / "missing.txt").string()}});
      return true;
    }
    if (call.command == "click") {
      auto w = app.get_window("main");
      // The page sends points relative to its window, so the window's position is added: a link
      // centred at 30,20 in a window at 0,0 is clicked at 30,20 on the screen.
      fw::Position at = w ? w->outer_position() : fw::Position{};
      int x = static_cast<int>(at.x) + call.args["at"][0].get<int>();
      int y = static_cast<int>(at.y) + call.args["at"][1].get<int>();
      bool ctrl = call.args.value("ctrl", false);
      // --sync waits until the pointer has arrived, so the click cannot land on the old spot. Ctrl
      // is released in the same command, which keeps the later clicks free of modifiers.
      std::string cmd = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                        (ctrl ? " keydown ctrl click 1 keyup ctrl" : " click 1");
      // Off the main thread: the page must get the click while we wait.
      app.spawn([cmd, responder = call.responder] {
        int rc = std::system(cmd.c_str());
        // Leaves the click time to take effect before the answer lets the script go on to the next
        // link.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (rc == 0) {
          responder->resolve(nullptr);
        } else {
          responder->reject("xdotool failed: " + cmd);
        }
      });
      return true;
    }
    if (call.command == "read_back") {
      auto store = app.store("store.json");
      if (!store) {
        call.responder->reject(store.error());
        return true;
      }
      // A key that was never set answers null, which then fails the comparison in the store
      // report.
      call.responder->resolve((*store)->get_or(call.args.value("key", ""), nullptr));
      return true;
    }
    if (call.command != "report") return false;
    std::printf("report: %s\n", call.args.dump().c_str());
    std::fflush(stdout);
    const std::string what = call.args.value("check", "");
    if (what == "store") {
      checks.check(call.args["value"] == probe, "read_back answers what the page set");
      checks.done("store");
      // The page goes on (and clicks its links) once the dialogs are gone.
      app.spawn([&app, check_clipboard, responder = call.responder] {
        check_clipboard(app);
        responder->resolve(nullptr);
      });
      // Leaves before the common resolve at the end, which would let the page go on while the
      // dialogs are still up.
      return true;
    } else if (what == "asset") {
      const fw::Json& r = call.args["results"];
      checks.check(r["inside"] == fw::Json::array({200, "0123456789"}), "a file in the scope is served");
      checks.check(r["plainPath"] == fw::Json::array({200, "0123456789"}), "an unencoded path works too");
      // Both ends of a byte range are inclusive: 2 to 5 is four bytes, and the 10 after the slash
      // is the size of the whole file.
      checks.check(r["range"] == fw::Json::array({206, "2345", "bytes 2-5/10"}), "a byte range gives 206");
      // The script reports a fetch that threw as a string, so the value has to be known as an
      // array before it is indexed.
      checks.check(r["outside"].is_array() && r["outside"][0] == 403 &&
                       r["outside"][1].get<std::string>().find("outside the asset scope") != std::string::npos,
                   "a file outside the scope is refused with 403");
      checks.check(r["link"] == fw::Json::array({403}), "a link out of the scope is refused");
      checks.check(r["missing"] == fw::Json::array({404}), "a missing file is 404");
      // Width comes before height, and the two differ, so a swapped pair would show.
      checks.check(r["img"] == fw::Json::array({2, 3}), "an <img> loads from the asset protocol");
      checks.check(r["imgOutside"] == "error", "an <img> outside the scope does not load");
      checks.done("asset");
    } else if (what == "nav") {
      // check_nav sleeps while it polls, so it runs as a task with its own copy of the arguments,
      // and the page is answered at once.
      app.spawn([args = call.args, check_nav] { check_nav(args); });
    } else {
      // Reached from the script's catch block, which reports "page", and by any unknown check
      // name.
      checks.check(false, "the page failed: " + call.args.dump());
    }
    call.responder->resolve(nullptr);
    return true;
  });

  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
    return 2;
  }
  auto app = std::move(built.value());
  // Quit once every part is in, or at the first failure.
  Desk::quit_when_done(checks, *app, kParts);
  int code = app->run([](fw::App&, fw::RunEvent&) {});
  fw::Store::close_all_for_tests();
  // A loop that ended with code 0 is not enough: a failed check makes the run fail too.
  return desk->finish("GTK BACKEND SMOKE", code == 0 && !checks.failed(), code);
}
