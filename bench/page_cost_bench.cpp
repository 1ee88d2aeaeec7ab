// What each web view costs: the real application on the GTK backend (its
// command table, its own window builders) on the X display of $DISPLAY, with
// no window at first. The views are then added one at a time: a blank view
// (an image document, for the cost of a view and its process), then every
// window of the start-up set. After each view has loaded and the process has
// been idle a while, the memory of the core and of the web process is read
// from smaps_rollup; the table shows what each view added.
//
//   page_cost_bench OUT_DIR [SETTLE_MS]
//
// PAGE_COST_SKIP=name,... leaves those views out.
//
// The environment of the run (JSC_*, MALLOC_*, WEBKIT_*) reaches the web
// process too, so a knob can be compared by running this twice.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/log.h"
#include "framework/monitors.h"
#include "lib/labels.h"
#include "lib/lib.h"
#include "setup/win.h"
#include "tovik/generated.h"
#include "utils/system.h"

namespace {
namespace fs = std::filesystem;
namespace labels = vr_screenshot_lib::labels;
using namespace std::chrono_literals;

struct Memory {
  long pss_kib = 0, anon_kib = 0;
};

long field_kib(const std::string& text, const char* field) {
  std::smatch m;
  std::regex re(std::string("(^|\n)") + field + R"(:\s+(\d+) kB)");
  return std::regex_search(text, m, re) ? std::stol(m[2]) : 0;
}

Memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::stringstream ss;
  ss << in.rdbuf();
  return {field_kib(ss.str(), "Pss"), field_kib(ss.str(), "Anonymous")};
}

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// Our child process of that name (the web or network process), or 0.
pid_t child_named(const char* prefix) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (parent_of(pid) == getpid() && comm_of(pid).rfind(prefix, 0) == 0) return pid;
  }
  return 0;
}

double mib(long kib) { return kib / 1024.0; }

// The process's mappings summed by what backs them (a file's name, or the
// kind of anonymous memory), the largest `top` by PSS.
void print_mappings(const char* who, pid_t pid, std::size_t top) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, std::pair<long, long>> by;  // name -> (PSS, anonymous)
  std::string line, name;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16 &&
        line.find(':') > line.find(' ')) {
      std::istringstream f(line);
      std::string range, perms, offset, dev, inode;
      f >> range >> perms >> offset >> dev >> inode;
      std::getline(f, name);
      name.erase(0, name.find_first_not_of(' '));
      if (name.empty()) name = "[anonymous " + perms + "]";
      else if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    } else if (line.rfind("Pss:", 0) == 0) {
      by[name].first += std::stol(line.substr(4));
    } else if (line.rfind("Anonymous:", 0) == 0) {
      by[name].second += std::stol(line.substr(10));
    }
  }
  std::vector<std::pair<std::string, std::pair<long, long>>> rows(by.begin(), by.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  std::printf("%s, largest mappings by PSS:\n", who);
  for (std::size_t i = 0; i < rows.size() && i < top; ++i)
    std::printf("  %-40s PSS %7.1f MiB, anonymous %7.1f MiB\n", rows[i].first.c_str(), mib(rows[i].second.first),
                mib(rows[i].second.second));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [SETTLE_MS]\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const auto settle = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 4000);
  fs::create_directories(out);

  fw::Builder builder;
  vr_screenshot_lib::add_plugins_and_handlers(builder, /*single_instance=*/false);
  builder.setup([](fw::App& app) -> fw::Result<void> {
    if (auto r = vr_screenshot_lib::utils::system::ensure_app_folders(app.paths()); !r) return r;
    return {};
  });
  fw::AppPaths paths;
  paths.data_dir = out / "data";
  paths.local_data_dir = out / "local";
  paths.log_dir = out / "logs";
  paths.temp_dir = out / "tmp";
  paths.resource_dir = out / "res";
  paths.autostart_dir = out / "autostart";
  builder.paths(paths);
  fw::Context ctx = tovik::generated::create_generated_context();
  // Main is one of the views measured below, not there from the start.
  std::vector<fw::WindowDesc> configured = std::move(ctx.windows);
  ctx.windows.clear();
  auto built = builder.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::fprintf(stderr, "cannot start the application: %s\n", built.error().c_str());
    return 1;
  }
  fw::App& app = **built;
  // A run that hangs (a view that never loads, a web process that never
  // starts) ends here rather than holding the desktop.
  std::thread([] {
    std::this_thread::sleep_for(240s);
    std::fprintf(stderr, "page_cost_bench: no result after 240 s\n");
    std::_Exit(3);
  }).detach();

  std::thread driver([&] {
    auto monitors = fw::current_monitors(app);
    if (!monitors || monitors->empty()) {
      std::fprintf(stderr, "no monitor\n");
      app.request_exit(1);
      return;
    }
    const fw::Monitor m = monitors->front();
    struct Step {
      std::string name;
      std::function<fw::Result<void>()> add;
    };
    auto from_set = [&](std::string label) {
      return [&app, label] { return vr_screenshot_lib::setup::win::rebuild_window(app, label); };
    };
    auto described = [&app](fw::WindowDesc d) {
      return [&app, d]() -> fw::Result<void> {
        auto w = app.create_window(d);
        if (!w) return fw::fail(w.error());
        return {};
      };
    };
    fw::WindowDesc blank;
    blank.label = "blank_view";
    blank.url = "/icons/tray.png";
    blank.visible = false;
    fw::WindowDesc main = configured.empty() ? fw::WindowDesc{} : configured.front();
    std::vector<Step> steps = {
        {"blank view (image document)", described(blank)},
        {"main (home)", described(main)},
        {labels::kToastPanel, from_set(labels::kToastPanel)},
        {labels::kRecorderBarPanel, from_set(labels::kRecorderBarPanel)},
        {labels::kShortcutWindow, from_set(labels::kShortcutWindow)},
        {labels::kAboutWindow, from_set(labels::kAboutWindow)},
        {labels::kSaveWindow, from_set(labels::kSaveWindow)},
        {labels::kMoreSettingWindow, from_set(labels::kMoreSettingWindow)},
        {labels::kVideoCropWindow, from_set(labels::kVideoCropWindow)},
        {labels::kMobileWrapWindow, from_set(labels::kMobileWrapWindow)},
        {labels::dialog_panel(m.id), from_set(labels::dialog_panel(m.id))},
        {labels::screenshot_panel(m.id), from_set(labels::screenshot_panel(m.id))},
        {labels::screen_recording_panel(m.id), from_set(labels::screen_recording_panel(m.id))},
        {labels::preview_panel(m.id), from_set(labels::preview_panel(m.id))},
    };
    Memory core0 = memory_of(getpid()), web0{};
    std::printf("%-34s %10s %10s %12s %12s\n", "view added", "web PSS", "web anon", "+web anon", "+core anon");
    std::printf("%-34s %10s %10s %12s %12s\n", "(before any view)", "-", "-", "-", "-");
    Memory core_before = core0, web_before = web0;
    // PAGE_COST_SKIP: views left out of the run (names as in the table, comma separated).
    const std::string skip = std::getenv("PAGE_COST_SKIP") ? std::string(",") + std::getenv("PAGE_COST_SKIP") + "," : "";
    for (const auto& step : steps) {
      if (skip.find("," + step.name + ",") != std::string::npos) continue;
      if (auto r = app.call_on_main(step.add); !r) {
        std::fprintf(stderr, "%s: %s\n", step.name.c_str(), r.error().c_str());
        continue;
      }
      std::string label = step.name == "main (home)" ? main.label : step.name.rfind("blank", 0) == 0 ? blank.label
                                                                                                      : step.name;
      // A window whose page loads on demand is measured with its page in.
      app.call_on_main([&] {
        if (auto w = app.get_window(label)) w->load_page();
      });
      bool loaded = false;
      for (int i = 0; i < 200 && !loaded; ++i) {
        auto w = app.get_window(label);
        loaded = w && w->page_loaded();
        if (!loaded) std::this_thread::sleep_for(50ms);
      }
      if (!loaded) std::fprintf(stderr, "%s: its page did not load in 10 s\n", step.name.c_str());
      std::this_thread::sleep_for(settle);
      pid_t web = child_named("WebKitWebProces");
      Memory wm = web ? memory_of(web) : Memory{};
      Memory cm = memory_of(getpid());
      std::printf("%-34s %8.1f M %8.1f M %10.1f M %10.1f M\n", step.name.c_str(), mib(wm.pss_kib), mib(wm.anon_kib),
                  mib(wm.anon_kib - web_before.anon_kib), mib(cm.anon_kib - core_before.anon_kib));
      std::fflush(stdout);
      web_before = wm;
      core_before = cm;
    }
    pid_t web = child_named("WebKitWebProces"), net = child_named("WebKitNetworkPr");
    Memory wm = memory_of(web), nm = memory_of(net), cm = memory_of(getpid());
    std::printf("all views: PSS core %.1f / network %.1f / web %.1f = %.1f MiB; anonymous %.1f / %.1f / %.1f = %.1f MiB\n",
                mib(cm.pss_kib), mib(nm.pss_kib), mib(wm.pss_kib), mib(cm.pss_kib + nm.pss_kib + wm.pss_kib),
                mib(cm.anon_kib), mib(nm.anon_kib), mib(wm.anon_kib), mib(cm.anon_kib + nm.anon_kib + wm.anon_kib));
    print_mappings("core", getpid(), 12);
    print_mappings("web process", web, 12);
    std::fflush(stdout);
    app.request_exit(0);
  });
  const int code = app.run([](fw::App& a, fw::RunEvent& e) { vr_screenshot_lib::handle_run_event(a, e); });
  driver.join();
  return code;
}
