/*
 * Builds the application over a throw-away directory tree, runs its event loop on the main thread
 * and runs either the tests or the recording victim on a second thread. The helpers are meant for
 * that second thread: some parse the text of X tools run through the shell, others reach the
 * application through g_app. main sets g_app first and starts the thread from a callback posted to
 * the loop. When the tests end, the thread posts an exit request, run returns, and main joins the
 * thread before it removes the directories.
 */
#include "desk.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <future>
#include <sstream>

#include "lib/lib.h"

namespace desk {
namespace {
// Borrowed from the unique_ptr in main. app() dereferences it unchecked, so it must be set before
// a helper uses app().
fw::App* g_app = nullptr;
}

fw::App& app() { return *g_app; }

std::string sh(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string x_window(const std::string& label) {
  std::istringstream ids(sh("xdotool search --pid " + std::to_string(getpid()) + " 2>/dev/null"));
  for (std::string id; std::getline(ids, id);) {
    if (id.empty()) continue;
    // The quotes belong to the search text, so "main" does not match a role that merely contains
    // that word.
    if (sh("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").find("\"" + label + "\"") != std::string::npos)
      return id;
  }
  return "";
}

bool is_mapped(const std::string& xid) {
  return sh("xwininfo -id " + xid + " 2>/dev/null").find("Map State: IsViewable") != std::string::npos;
}

Geometry geometry(const std::string& xid) {
  Geometry g;
  std::istringstream in(sh("xdotool getwindowgeometry --shell " + xid + " 2>/dev/null"));
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    int v = std::atoi(line.c_str() + eq + 1);
    std::string k = line.substr(0, eq);
    if (k == "X") g.x = v;
    if (k == "Y") g.y = v;
    if (k == "WIDTH") g.width = v;
    if (k == "HEIGHT") g.height = v;
  }
  return g;
}

std::string active_window() {
  std::string s = sh("xdotool getactivewindow 2>/dev/null");
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The last check after the deadline gives a condition that came true during the final sleep its
// chance, and makes `ms` = 0 mean one check.
bool wait_until(const std::function<bool()>& cond, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    sleep_ms(50);
  }
  return cond();
}

Shot shoot(const Geometry& a) {
  Shot s;
  std::string crop = std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
                     std::to_string(a.y);
  std::string bytes = sh("import -window root -crop " + crop + " +repage -depth 8 rgb:- 2>/dev/null");
  // A 300x60 area must give 54000 bytes. With any other count the shot stays 0x0 and empty, so
  // pixel loops over it find nothing.
  if (bytes.size() != static_cast<std::size_t>(a.width) * a.height * 3) return s;
  s.width = a.width;
  s.height = a.height;
  s.rgb.assign(bytes.begin(), bytes.end());
  return s;
}

Answer page_call(const std::string& label, const std::string& command, const fw::Json& args) {
  // Shared with the responder, because an answer may still arrive after the wait below has given
  // up.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  fw::Invocation call;
  call.command = command;
  call.args = args;
  call.window_label = label;
  call.origin = "tovik://localhost";
  call.responder = std::make_shared<fw::Responder>(
      [promise](bool ok, const fw::Json& value) { promise->set_value(Answer{true, ok, value}); });
  app().handle_invocation(std::move(call));
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {};
  return answer.get();
}

std::vector<fw::Monitor> monitors() {
  return on_main([] {
    auto m = fw::list_monitors(app());
    return m ? *m : std::vector<fw::Monitor>{};
  });
}

}  // namespace desk

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/tovik-desk-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  fs::path root = tmpl;
  fw::AppPaths paths;
  paths.data_dir = root / "data";
  paths.local_data_dir = root / "data";
  paths.log_dir = root / "data" / "logs";
  paths.temp_dir = root / "tmp";
  paths.resource_dir = root / "res";

  vr_screenshot_lib::RunOptions options;
  options.backend = fw::make_gtk_backend();
  options.paths = paths;
  options.single_instance = false;
  auto built = vr_screenshot_lib::build_app(std::move(options));
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 2;
  }
  std::unique_ptr<fw::App> application = std::move(*built);
  desk::g_app = application.get();

  // Stays a failure if the loop ends before the test thread has set it.
  int result = 1;
  std::thread tests;
  const char* victim = std::getenv(desk::kVictimEnv);
  application->post([&] {
    tests = std::thread([&] {
      if (victim) {
        desk::recording_victim(std::atoi(victim));
        result = 0;
      } else {
        result = RUN_ALL_TESTS();
      }
      desk::g_app->post([] { desk::g_app->request_exit(0); });
    });
  });
  application->run(vr_screenshot_lib::handle_run_event);
  // Destroying a joinable std::thread would terminate the process, and the thread uses locals of
  // main by reference.
  if (tests.joinable()) tests.join();
  std::error_code ec;
  if (!std::getenv("TOVIK_DESK_KEEP")) fs::remove_all(root, ec);
  return result;
}
