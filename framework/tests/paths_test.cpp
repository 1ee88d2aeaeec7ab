/*
 * Tests how the app's folders are derived from the environment, and how ensure_private_dir
 * provides a folder that only its owner can enter. The path tests change variables such as
 * XDG_DATA_HOME, HOME and TMPDIR under guards that restore them, then compare the resolved paths.
 * The folder tests each work in a fresh temporary folder and look at the type and mode of the
 * result, and mostly also at how many things were moved aside to make room for it.
 */
#include "framework/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Restores one environment variable when it goes out of scope, also when an ASSERT leaves the test
// early. The optional keeps unset apart from empty, so a variable that was not there is removed
// again instead of being set to "".
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    // The value is copied, since the pointer from getenv may go stale once the variable is
    // changed.
    if (v) old_ = v;
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  void set(const std::string& v) { ::setenv(name_, v.c_str(), 1); }
  void unset() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

// lstat looks at the path itself, so a symbolic link shows up as a link and not as its target. If
// the call fails, the check is recorded and the zeroed struct yields mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode;
}

class PrivateDirTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = fwtest::make_temp_dir("fwpathstest"); }
  void TearDown() override {
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Counts what ensure_private_dir has renamed out of the way. It looks only at direct children of
  // root_ whose names begin with "priv.stale-", so it serves only tests whose folder is
  // root_/priv.
  int count_stale() {
    int n = 0;
    for (auto& e : fs::directory_iterator(root_)) {
      if (e.path().filename().string().find("priv.stale-") == 0) ++n;
    }
    return n;
  }
  fs::path root_;
};

}  // namespace

TEST(Paths, XdgDataHome) {
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME"), tmp("TMPDIR");
  xdg.set("/some/data");
  // HOME is valid too, which shows that an absolute XDG_DATA_HOME takes precedence over it.
  home.set("/home/someone");
  tmp.unset();
  auto p = fw::resolve_app_paths("ziv.ivorivuzovizoza.vez");
  EXPECT_EQ(p.data_dir, fs::path("/some/data/ziv.ivorivuzovizoza.vez"));
  EXPECT_EQ(p.local_data_dir, p.data_dir);
  EXPECT_EQ(p.log_dir, p.data_dir / "logs");
  // The user id in the name keeps users apart in the shared /tmp.
  EXPECT_EQ(p.temp_dir, fs::path("/tmp/tovik-screenshot-" + std::to_string(::getuid())));
  EXPECT_EQ(p.resource_dir.filename(), "resources");
  EXPECT_TRUE(p.resource_dir.is_absolute());
}

// Relative, unset and empty values of XDG_DATA_HOME all lead to .local/share under HOME.
TEST(Paths, RelativeXdgFallsBackToHome) {
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  home.set("/home/someone");
  xdg.set("relative/dir");
  EXPECT_EQ(fw::resolve_app_paths("a.b").data_dir, fs::path("/home/someone/.local/share/a.b"));
  xdg.unset();
  EXPECT_EQ(fw::resolve_app_paths("a.b").data_dir, fs::path("/home/someone/.local/share/a.b"));
  xdg.set("");
  EXPECT_EQ(fw::resolve_app_paths("a.b").log_dir, fs::path("/home/someone/.local/share/a.b/logs"));
}

TEST(Paths, NoHomeUsesPasswd) {
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  xdg.unset();
  home.unset();
  auto p = fw::resolve_app_paths("a.b");
  // The password entry differs from machine to machine, so only the shape of the path is checked.
  EXPECT_TRUE(p.data_dir.is_absolute());
  EXPECT_EQ(p.data_dir.filename(), "a.b");
}

// $HOME counts only as an absolute path: a relative one would put the data
// folder under whatever folder the program was started in.
TEST(Paths, HomeDirTakesAnAbsoluteHomeElseThePasswordEntry) {
  EnvGuard home("HOME"), config("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME set, the autostart folder need not lie under the home folder, and the
  // check through its parents below would fail.
  config.unset();
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // Copied at once, because getpwuid returns static storage that a later lookup may overwrite.
  const fs::path entry = pw->pw_dir;
  struct Case {
    std::optional<std::string> home;
    fs::path expected;
  };
  const Case cases[] = {
      {"/home/someone", "/home/someone"},
      {"relative/home", entry},
      {"", entry},
      {std::nullopt, entry},
  };
  for (const Case& c : cases) {
    if (c.home) home.set(*c.home);
    else home.unset();
    EXPECT_EQ(fw::home_dir(), c.expected) << (c.home ? *c.home : "(unset)");
    // The autostart folder lies two levels below home, so two steps up must lead back to it.
    EXPECT_EQ(fw::resolve_app_paths("a.b").autostart_dir.parent_path().parent_path(), c.expected)
        << (c.home ? *c.home : "(unset)");
  }
}

// A TMPDIR that is missing on disk or relative is passed over in favour of /tmp; the last part of
// the path stays the same.
TEST(Paths, TmpdirOnlyWhenAbsoluteAndExisting) {
  EnvGuard tmp("TMPDIR");
  fs::path d = fwtest::make_temp_dir("fwpathstest");
  tmp.set(d.string());
  std::string leaf = "tovik-screenshot-" + std::to_string(::getuid());
  EXPECT_EQ(fw::resolve_app_paths("a.b").temp_dir, d / leaf);
  tmp.set((d / "missing").string());
  EXPECT_EQ(fw::resolve_app_paths("a.b").temp_dir, fs::path("/tmp") / leaf);
  tmp.set("relative");
  EXPECT_EQ(fw::resolve_app_paths("a.b").temp_dir, fs::path("/tmp") / leaf);
  fs::remove_all(d);
}

TEST(Paths, ResolveCreatesNothing) {
  EnvGuard xdg("XDG_DATA_HOME");
  fs::path d = fwtest::make_temp_dir("fwpathstest");
  xdg.set(d.string());
  auto p = fw::resolve_app_paths("x.y");
  EXPECT_FALSE(fs::exists(p.data_dir));
  fs::remove_all(d);
}

TEST_F(PrivateDirTest, CreatesMissingWithMode0700) {
  fs::path d = root_ / "a" / "b" / "priv";
  ASSERT_TRUE(fw::ensure_private_dir(d).ok());
  mode_t m = mode_of(d);
  EXPECT_TRUE(S_ISDIR(m));
  // The mask 07777 takes in the setuid, setgid and sticky bits, so these must be clear as well.
  EXPECT_EQ(m & 07777, 0700u);
  // Again: nothing changes.
  ASSERT_TRUE(fw::ensure_private_dir(d).ok());
  EXPECT_EQ(mode_of(d) & 07777, 0700u);
}

TEST_F(PrivateDirTest, OwnDirWithWrongModeIsFixedInPlace) {
  fs::path d = root_ / "priv";
  // The umask can narrow the mode given to mkdir, so chmod then sets 0777 exactly. The file put
  // inside shows later that the folder was repaired and not replaced.
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  ::chmod(d.c_str(), 0777);
  std::ofstream(d / "keep.txt") << "x";
  ASSERT_TRUE(fw::ensure_private_dir(d).ok());
  EXPECT_EQ(mode_of(d) & 07777, 0700u);
  EXPECT_TRUE(fs::exists(d / "keep.txt"));
  EXPECT_EQ(count_stale(), 0);
}

TEST_F(PrivateDirTest, OwnDirWithoutAnyPermissionIsFixedInPlace) {
  fs::path d = root_ / "priv";
  ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  // The file has to be written before the mode drops to 0, as an ordinary user could not create it
  // afterwards. An owner can still chmod such a folder but not list or enter it.
  std::ofstream(d / "keep.txt") << "x";
  ::chmod(d.c_str(), 0);
  ASSERT_TRUE(fw::ensure_private_dir(d).ok());
  EXPECT_EQ(mode_of(d) & 07777, 0700u);
  EXPECT_TRUE(fs::exists(d / "keep.txt"));
  EXPECT_EQ(count_stale(), 0);
}

TEST_F(PrivateDirTest, SymlinkIsMovedAsideNotFollowed) {
  // The target gets mode 0755 so that following the link would be noticed: a chmod through it
  // would turn this into 0700.
  fs::path target = root_ / "elsewhere";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  fs::path d = root_ / "priv";
  fs::create_directory_symlink(target, d);
  ASSERT_TRUE(fw::ensure_private_dir(d).ok());
  mode_t m = mode_of(d);
  EXPECT_TRUE(S_ISDIR(m));
  EXPECT_FALSE(S_ISLNK(m));
  EXPECT_EQ(m & 07777, 0700u);
  EXPECT_EQ(mode_of(target) & 07777, 0755u);  // the link's target is untouched
  EXPECT_EQ(count_stale(), 1);
}

TEST_F(PrivateDirTest, RegularFileIsMovedAside) {
  fs::path d = root_ / "priv";
  std::ofstream(d) << "content";
  ASSERT_TRUE(fw::ensure_private_dir(d).ok());
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_EQ(count_stale(), 1);
}

TEST_F(PrivateDirTest, DirOfAnotherUserIsMovedAside) {
  // Only a privileged process can give a folder to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  fs::path d = root_ / "priv";
  ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(fw::ensure_private_dir(d).ok());
  struct stat st {};
  ASSERT_EQ(::lstat(d.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(count_stale(), 1);
}

TEST_F(PrivateDirTest, UnsafeThingThatCannotBeMovedIsAnError) {
  // Renaming needs write permission on the parent folder, which mode 0500 takes away; root is not
  // bound by it.
  if (::geteuid() == 0) GTEST_SKIP() << "root may rename anything";
  fs::path locked = root_ / "locked";
  fs::create_directory(locked);
  fs::path d = locked / "priv";
  std::ofstream(d) << "x";
  ::chmod(locked.c_str(), 0500);
  // EXPECT and not ASSERT, so that the test goes on to restore the permission without which
  // TearDown could not delete the file inside.
  EXPECT_FALSE(fw::ensure_private_dir(d).ok());
  ::chmod(locked.c_str(), 0700);
}

TEST_F(PrivateDirTest, EmptyPathIsAnError) { EXPECT_FALSE(fw::ensure_private_dir("").ok()); }
