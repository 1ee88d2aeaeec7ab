// Path patterns, the file scope with the shipped allow list, and address patterns.
#include "framework/scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "headless_fixture.h"
#include "shipped_config.h"

namespace {

namespace fs = std::filesystem;

TEST(PathGlob, StarStaysInOneFolderAndDoubleStarGoesDeep) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/d", "/d", true},
      {"/d", "/d/x", false},
      {"/d/*", "/d/x", true},
      {"/d/*", "/d/x/y", false},
      {"/d/*", "/d", false},
      {"/d/**", "/d", true},  // "dir/**" admits the folder itself
      {"/d/**", "/d/x/y/z", true},
      {"/d/**", "/dx", false},
      {"/d/**", "/dx/y", false},
      {"/d/*.png", "/d/a.png", true},
      {"/d/*.png", "/d/sub/a.png", false},
      {"/d/**/*.png", "/d/sub/deeper/a.png", true},
      {"/d/?", "/d/a", true},
      {"/d/?", "/d/ab", false},
      {"/d?x", "/d/x", false},  // "?" never stands for "/"
      {"/d/[0-9][0-9].mp4", "/d/12.mp4", true},
      {"/d/[0-9][0-9].mp4", "/d/1a.mp4", false},
      {"/d/[0-9][0-9].mp4", "/d/123.mp4", false},
      {"/d/[ab]", "/d/b", true},
      {"/d/[ab]", "/d/c", false},
      {"/d[/]x", "/d/x", false},  // nor does a class
      {"/d/[x", "/d/[x", true},   // a "[" without "]" is itself
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::path_glob_match(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
  }
}

// A variable counts only when it fills the first component up to a slash or the end:
// "$TEMPORARY/x" starts with the letters of "$TEMP" yet stays as it is, and so does "/etc/$TEMP",
// where the name comes second.
TEST(PathVariables, ExpandOnlyAsAWholeLeadingComponent) {
  fw::AppPaths p;
  p.data_dir = "/home/u/.local/share/app";
  p.local_data_dir = "/home/u/.local/share/app-local/";
  p.temp_dir = "/tmp/app-1000";
  struct Case {
    const char* pattern;
    std::string expanded;
  } cases[] = {
      {"$APPDATA", "/home/u/.local/share/app"},
      {"$APPDATA/**", "/home/u/.local/share/app/**"},
      {"$APPLOCALDATA/*", "/home/u/.local/share/app-local/*"},
      {"$TEMP", "/tmp/app-1000"},
      {"$TEMPORARY/x", "$TEMPORARY/x"},
      {"/etc/$TEMP", "/etc/$TEMP"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::expand_path_variables(c.pattern, p), c.expanded) << c.pattern;
  fw::AppPaths none;
  EXPECT_EQ(fw::expand_path_variables("$APPDATA/**", none), "");  // an unknown folder admits nothing
}

// Lays out a small tree for each test: the three allowed folders data, local and tmp, with home
// and data-evil beside them as places that must stay out of reach.
class FileScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked paths come back with links resolved and are compared with paths built on root_, so
    // root_ must itself be free of links.
    root_ = fs::canonical(fwtest::make_temp_dir("fwscope"));
    paths_.data_dir = root_ / "data";
    paths_.local_data_dir = root_ / "local";
    paths_.temp_dir = root_ / "tmp";
    for (auto* d : {&paths_.data_dir, &paths_.local_data_dir, &paths_.temp_dir}) fs::create_directories(*d);
    fs::create_directories(root_ / "home" / "Desktop");
    std::ofstream(root_ / "home" / "secret.txt") << "x";
    // The name begins with "data", so a scope that compared bare text prefixes would let it in.
    fs::create_directories(root_ / "data-evil");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Reads paths_ at the moment of the call, so a test that changes a folder must do it before
  // asking for a scope.
  fw::PathScope scope() const {
    auto s = fwtest::shipped_scopes();
    return fw::PathScope(s.fs_allow, s.fs_deny, paths_);
  }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_;
  fw::AppPaths paths_;
};

TEST_F(FileScope, ShippedScopeAdmitsTheThreeFoldersAndNothingElse) {
  std::error_code ec;
  fs::create_symlink(root_ / "home", paths_.data_dir / "escape", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink(paths_.temp_dir, paths_.data_dir / "to-temp", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink(root_ / "home" / "missing.txt", paths_.data_dir / "dangling", ec);
  ASSERT_FALSE(ec) << ec.message();

  struct Case {
    std::string path;
    bool allowed;
    std::string why;  // part of the refusal
  } cases[] = {
      {at("data"), true, ""},
      {at("data/store.json"), true, ""},
      {at("data/a/b/c/deep.txt"), true, ""},
      {at("tmp"), true, ""},
      {at("tmp/screenshot_bg_1.png"), true, ""},
      {at("local/Thumbnails/x.png"), true, ""},
      {at("data/./sub/../store.json"), true, ""},
      {at("data/to-temp/x.png"), true, ""},  // a link to another allowed folder
      {at("home/secret.txt"), false, "outside the allowed folders"},
      {at("home/Desktop"), false, "outside the allowed folders"},
      {at("data/../home/secret.txt"), false, "outside the allowed folders"},
      {at("data/../../etc/passwd"), false, "outside the allowed folders"},
      {at("data-evil/x"), false, "outside the allowed folders"},
      {at("data/escape/secret.txt"), false, "leads to " + at("home/secret.txt")},
      {at("data/escape"), false, "leads to " + at("home")},
      {at("data/dangling"), false, "broken symlink"},
      {at(""), false, "outside the allowed folders"},
      {"/", false, "outside the allowed folders"},
      {"data/store.json", false, "only absolute paths are accepted"},
      {"", false, "the path is empty"},
  };
  const auto s = scope();
  for (const auto& c : cases) {
    auto r = s.check(c.path);
    EXPECT_EQ(r.ok(), c.allowed) << c.path << (r.ok() ? "" : ": " + r.error());
    if (!r.ok()) {
      // rfind from position 0 tests for a prefix. The message quotes the path as the caller gave
      // it, so the empty path yields "forbidden path: : the path is empty".
      EXPECT_EQ(r.error().rfind("forbidden path: " + c.path + ": ", 0), 0u) << r.error();
      EXPECT_NE(r.error().find(c.why), std::string::npos) << r.error();
    }
  }
  // The path handed back is the one checked: "." and ".." and links resolved.
  EXPECT_EQ(s.check(at("data/./sub/../store.json")).value(), paths_.data_dir / "store.json");
  // x.png does not exist, so resolving has to follow the link in the middle and keep the missing
  // name after it.
  EXPECT_EQ(s.check(at("data/to-temp/x.png")).value(), paths_.temp_dir / "x.png");
}

// check follows the last link to home/secret.txt and refuses, while check_entry resolves just the
// folders before it and judges the link by where it lies.
TEST_F(FileScope, EntryChecksKeepTheLinkItself) {
  std::error_code ec;
  fs::create_symlink(root_ / "home" / "secret.txt", paths_.data_dir / "link", ec);
  ASSERT_FALSE(ec);
  const auto s = scope();
  EXPECT_FALSE(s.check(at("data/link")).ok());
  auto entry = s.check_entry(at("data/link"));
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_EQ(entry.value(), paths_.data_dir / "link");
  // Only the last component is kept: a link on the way is still followed.
  fs::create_symlink(root_ / "home", paths_.data_dir / "dir-link", ec);
  ASSERT_FALSE(ec);
  EXPECT_FALSE(s.check_entry(at("data/dir-link/secret.txt")).ok());
}

TEST_F(FileScope, BaseFoldersReachedThroughALinkStillMatch) {
  // The temporary folder configured as a link to the real one (as /tmp can be).
  std::error_code ec;
  fs::create_symlink(paths_.temp_dir, root_ / "tmp-alias", ec);
  ASSERT_FALSE(ec);
  // Both sides must be resolved: requests become paths under tmp, so a base kept as "tmp-alias"
  // would match none of them.
  paths_.temp_dir = root_ / "tmp-alias";
  const auto s = scope();
  auto via_real = s.check(at("tmp/capture.png"));
  ASSERT_TRUE(via_real.ok()) << via_real.error();
  auto via_alias = s.check(at("tmp-alias/capture.png"));
  ASSERT_TRUE(via_alias.ok()) << via_alias.error();
  EXPECT_EQ(via_alias.value(), root_ / "tmp" / "capture.png");
}

TEST_F(FileScope, DenyWinsOverAllow) {
  // private/key fits both lists, so the answer shows which list decides; the reason must speak of
  // a denial rather than of a path outside.
  fw::PathScope s({"$APPDATA/**"}, {"$APPDATA/private/**"}, paths_);
  EXPECT_TRUE(s.check(at("data/public.txt")).ok());
  auto r = s.check(at("data/private/key"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("denied"), std::string::npos);
}

// The scheme is compared without regard to case, and the text is taken exactly as given: a leading
// blank or a line break inside is refused, and so is "https:example.com", which lacks the two
// slashes.
TEST(UrlScope, ShippedOpenerPatterns) {
  const auto urls = fwtest::shipped_scopes().opener_urls;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://x", true},
      {"https://example.com/a/b?c=d#e", true},
      {"HTTPS://Example.com", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+123456", true},
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"tovik://localhost/index.html", false},
      {"https:example.com", false},
      {" https://x", false},
      {"https://x\ny", false},
      {"", false},
      {"example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::url_allowed(urls, c.url), c.allowed) << c.url;
}

}  // namespace
