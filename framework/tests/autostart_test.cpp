// Launch at login: the entry starts the program at any path a user may have,
// as the desktop starts it (gio launch).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/autostart.h"
#include "framework/headless.h"
#include "headless_fixture.h"

namespace {
namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& tag) {
  std::random_device rd;
  auto d = fs::temp_directory_path() / ("tovik-autostart-" + tag + "-" + std::to_string(rd()));
  fs::create_directories(d);
  return d;
}

bool wait_for_file(const fs::path& p) {
  for (int i = 0; i < 100; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Quotes one argument for /bin/sh (test only).
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(Autostart, EntryStartsTheProgramAtAnyPathAsTheDesktopDoes) {
  const fs::path root = fresh_dir("exec");
  const char* folders[] = {"with space", "a\"quote", "a`backtick", "a$dollar", "a\\backslash", "截图 程序",
                           "all \" ` $ \\ 截"};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    const fs::path dir = root / folder;
    fs::create_directories(dir);
    const fs::path program = dir / "start me";
    std::ofstream(program) << "#!/bin/sh\ntouch \"$0.ran\"\n";
    fs::permissions(program, fs::perms::owner_all);
    auto text = fw::autostart_entry_text("TovikAI截图", program.string());
    ASSERT_TRUE(text) << text.error();
    const fs::path entry = dir / "entry.desktop";
    std::ofstream(entry) << *text;
    int rc = std::system(("gio launch " + sh_quote(entry.string()) + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << *text;
    EXPECT_TRUE(wait_for_file(fs::path(program.string() + ".ran"))) << *text;
  }
  fs::remove_all(root);
}

TEST(Autostart, PathsTheDesktopCannotStartAreRefused) {
  for (const char* path : {"/opt/100%/tovik", "/opt/line\nbreak/tovik", "/opt/tab\t/tovik", "relative/tovik", ""})
    EXPECT_FALSE(fw::desktop_exec_value(path)) << path;
  auto plain = fw::desktop_exec_value("/usr/bin/tovik");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "\"/usr/bin/tovik\"");
  auto escaped = fw::desktop_exec_value("/a\"b\\c");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(*escaped, "\"/a\\\\\"b\\\\\\\\c\"");
}

// Launch at login turned on after this program's file was replaced while it
// runs, as an update does. /proc/self/exe then reads "<path> (deleted)", so
// each case runs a copy of this test program that changes its own file and
// reports what /proc/self/exe reads and the entry it was given.
constexpr const char* kChangeEnv = "TOVIK_AUTOSTART_CHANGE";
constexpr const char* kReportEnv = "TOVIK_AUTOSTART_REPORT";
constexpr const char* kHost = "AutostartHost.TurnsItOnAfterItsFileChanged";

// Runs `program` (a copy of this test program) as the host below.
int run_host(const fs::path& program, const std::string& change, const fs::path& report) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChangeEnv) + "=" + change);
  env.push_back(std::string(kReportEnv) + "=" + report.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program.string(), filter = std::string("--gtest_filter=") + kHost;
  char* argv[] = {arg0.data(), filter.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(arg0.c_str(), argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Autostart, EntryNamesTheProgramFoundAtStartAfterItsFileWasReplaced) {
  struct Case {
    const char* change;  // what happens to the program's file before the switch
    bool on;             // the entry is written
  } cases[] = {{"none", true}, {"replace", true}, {"remove", false}};
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const fs::path dir = fresh_dir("replaced");
    const fs::path program = dir / "tovik program";
    fs::create_hard_link(self, program, ec);
    if (ec) {
      ASSERT_TRUE(fs::copy_file(self, program)) << "cannot copy " << self;
    }
    const fs::path report = dir / "report";
    ASSERT_EQ(run_host(program, c.change, report), 0) << fwtest::read_all(report);

    std::ifstream in(report);
    std::string link, answer;
    std::getline(in, link);
    std::getline(in, answer, '\0');
    // The fixture holds: a replaced or removed file leaves the link "(deleted)".
    EXPECT_EQ(link, program.string() + (std::string(c.change) == "none" ? "" : " (deleted)"));
    if (!c.on) {
      EXPECT_EQ(answer.rfind("error: this program's file " + program.string() + " cannot be started", 0), 0u) << answer;
      fs::remove_all(dir);
      continue;
    }
    auto expected = fw::autostart_entry_text("TestApp", program.string());
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(answer, "enable " + *expected);
    if (std::string(c.change) == "replace") {
      // The desktop starts what is at that path now: the new file of the update.
      const fs::path entry = dir / "entry.desktop";
      std::ofstream(entry) << *expected;
      int rc = std::system(("gio launch " + sh_quote(entry.string()) + " >/dev/null 2>&1").c_str());
      ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << answer;
      EXPECT_TRUE(wait_for_file(fs::path(program.string() + ".ran"))) << answer;
    }
    fs::remove_all(dir);
  }
}

// The program of the test above; does nothing when run on its own.
class AutostartHost : public fwtest::HeadlessApp {};

TEST_F(AutostartHost, TurnsItOnAfterItsFileChanged) {
  const char* change = std::getenv(kChangeEnv);
  const char* report = std::getenv(kReportEnv);
  if (!change || !report) {
    GTEST_SKIP() << "only run by EntryNamesTheProgramFoundAtStartAfterItsFileWasReplaced";
  }
  paths_.autostart_dir = dir_ / "autostart";
  builder_.paths(paths_);
  ASSERT_TRUE(build());
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  if (std::string(change) == "replace") {
    // As the updater installs a new version: a new file renamed over this one.
    const fs::path next = program.string() + ".new";
    std::ofstream(next) << "#!/bin/sh\ntouch \"$0.ran\"\n";
    fs::permissions(next, fs::perms::owner_all);
    fs::rename(next, program);
  } else if (std::string(change) == "remove") {
    fs::remove(program);
  }
  std::ofstream out(report);
  out << fs::read_symlink("/proc/self/exe", ec).string() << "\n";
  auto on = fw::enable_autostart(app());
  if (!on) {
    out << "error: " << on.error();
    return;
  }
  for (const auto& h : hb_->autostart_history()) out << h;
}

}  // namespace
