// Launch at login: the entry starts the program at any path a user may have,
// as the desktop starts it (gio launch).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "framework/autostart.h"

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

}  // namespace
