// The desktop backend's launch at login: the entry it writes and removes, read
// back the way the session reads it. Needs no display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "framework/autostart.h"
#include "framework/backend.h"

namespace {
namespace fs = std::filesystem;

// Takes one GTK backend through the life of an autostart entry: absent, enabled, overwritten with
// hand-written bodies, then disabled twice. The entry's folder does not exist at first, so
// enabling has to create it, and the later steps write into the folder it made; their order
// matters. A random suffix keeps runs apart.
fs::path fresh_dir(const std::string& tag) {
  std::random_device rd;
  auto d = fs::temp_directory_path() / ("tovik-autostart-" + tag + "-" + std::to_string(rd()));
  fs::create_directories(d);
  return d;
}

TEST(Autostart, TheDesktopBackendJudgesTheEntryAsTheSessionDoes) {
  auto backend = fw::make_gtk_backend();
  const fs::path dir = fresh_dir("judge") / "autostart";
  const fs::path entry = dir / "ziv.ivorivuzovizoza.vez.desktop";
  auto text = fw::autostart_entry_text("TovikAI截图", "/usr/bin/tovik");
  ASSERT_TRUE(text);

  auto enabled = backend->autostart_enabled(entry);
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_FALSE(*enabled) << "no entry";
  ASSERT_TRUE(backend->autostart_enable(entry, *text));
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(*backend->autostart_enabled(entry));

  // An entry is on unless it plainly says otherwise: Hidden=maybe leaves it on, Hidden=true or
  // X-GNOME-Autostart-enabled=false turns it off. A file without a [Desktop Entry] group is off,
  // not an error.
  struct Case {
    std::string body;
    bool on;
  } cases[] = {
      {*text, true},
      {*text + "Hidden=true\n", false},
      {*text + "Hidden=false\n", true},
      {*text + "Hidden=maybe\n", true},
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/tovik\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/tovik\n", true},
      {"not a desktop entry\n", false},
      {"[Other]\nExec=/usr/bin/tovik\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The temporary stream closes at the end of this statement, so the body is in the file before
    // the backend reads it.
    std::ofstream(entry, std::ios::trunc) << c.body;
    auto r = backend->autostart_enabled(entry);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.on);
  }

  ASSERT_TRUE(backend->autostart_disable(entry));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(backend->autostart_disable(entry)) << "off already";
  fs::remove_all(dir.parent_path());
}

}  // namespace
