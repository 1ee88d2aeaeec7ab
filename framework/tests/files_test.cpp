/*
 * Pins down the exact results and error texts of the file, Base64, hex and UTF-8 helpers. The file
 * tests share a fixture that gives each one an empty folder, so after a write they can list that
 * folder and catch a temporary file left behind. Each write is read back through `read_file`, so a
 * fault in the reader can also fail the write tests. The encoding tests touch no files and run
 * tables of inputs, chosen mostly at the limits where a value stops being valid.
 */
#include "framework/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` overwrites the six X in place, so the template has to be a writable string and not
    // a literal or a temporary.
    std::string tmpl = (fs::temp_directory_path() / "fwfilestest-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Entries can't be removed from a folder without owner write permission, so it is given back
    // first. The `error_code` overloads keep a failed cleanup from throwing out of the teardown.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // Hidden files are listed too, so a dot-named temporary can't escape notice. The order is
  // unspecified, so sort the result before comparing more than one name.
  static std::vector<std::string> names_in(const fs::path& d) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
    return out;
  }
  // Follows symlinks. The mask drops the file type bits and keeps the permissions with setuid,
  // setgid and sticky.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  fs::path dir_;
};

}  // namespace

TEST(ErrnoText, IsTheSystemText) {
  EXPECT_EQ(fw::errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(fw::errno_text(EACCES), "Permission denied");
  // A number that is no known error has a text that depends on the C library, so the test asks
  // only that there is one.
  EXPECT_FALSE(fw::errno_text(99999).empty());
}

TEST_F(FilesTest, ReadGivesTheBytesOrAnErrorNamingThePath) {
  // The length is given because the literal holds a NUL: without it the string would end after "a"
  // and the test would miss truncation at a NUL.
  const std::string bytes("a\0b\xff\n", 5);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read.
  std::ofstream(dir_ / "f.bin", std::ios::binary) << bytes;
  std::ofstream(dir_ / "empty");
  fs::create_directory(dir_ / "folder");

  auto got = fw::read_file(dir_ / "f.bin");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, bytes);
  auto empty = fw::read_file(dir_ / "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");

  struct Case {
    const char* name;
    const char* error_tail;
  };
  // A folder gets a wording of its own instead of the system's text. The last case uses a regular
  // file as a parent folder, which is a different error from a missing file.
  for (const Case& c : {Case{"missing", ": No such file or directory"}, Case{"folder", ": it is a folder"},
                        Case{"f.bin/below", ": Not a directory"}}) {
    auto r = fw::read_file(dir_ / c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), "cannot read " + (dir_ / c.name).string() + c.error_tail);
  }
}

TEST_F(FilesTest, ReadsFilesWithoutASize) {
  // Files in /proc report a size of 0 but have content, so a reader that trusted the reported size
  // would return nothing here.
  auto r = fw::read_file("/proc/self/status");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->find("Name:"), std::string::npos);
}

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
  const fs::path p = dir_ / "f.txt";
  for (bool sync : {true, false}) {
    fw::WriteOptions o;
    o.sync = sync;
    ASSERT_TRUE(fw::write_file_atomic(p, "hello", o).ok());
    ASSERT_TRUE(fw::write_file_atomic(p, std::string("again\0!", 7), o).ok());
    EXPECT_EQ(*fw::read_file(p), std::string("again\0!", 7));
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"f.txt"});
}

TEST_F(FilesTest, AtomicWriteCreatesParentsOnlyWhenAsked) {
  const fs::path p = dir_ / "deep" / "er" / "f.txt";
  auto refused = fw::write_file_atomic(p, "x");
  ASSERT_FALSE(refused.ok());
  // `rfind` with position 0 can match only at the start, so this is a prefix test; the system's
  // reason after it is left open.
  EXPECT_EQ(refused.error().rfind("cannot write " + p.string() + ": ", 0), 0u) << refused.error();
  // The outermost parent is checked, so a refused write may not leave even part of the path
  // behind.
  EXPECT_FALSE(fs::exists(dir_ / "deep"));

  fw::WriteOptions o;
  o.create_parents = true;
  ASSERT_TRUE(fw::write_file_atomic(p, "x", o).ok());
  EXPECT_EQ(*fw::read_file(p), "x");
  EXPECT_EQ(names_in(p.parent_path()), std::vector<std::string>{"f.txt"});
}

TEST_F(FilesTest, AtomicWriteModes) {
  // The umask belongs to the whole process and would change the expected modes, so it is fixed: a
  // new file asked for with 0666 gets 0666 & ~022 = 0644.
  const mode_t old_umask = ::umask(022);
  struct Case {
    const char* what;
    unsigned existing;  // 0: no file before
    unsigned mode;
    // Matters only where a file already exists: 0600 stays 0600 although 0644 is asked for, but
    // with false an old 0666 becomes the requested 0600.
    bool keep;
    unsigned want;
  };
  const Case cases[] = {
      {"new file, default mode", 0, 0644, true, 0644},
      {"new file, private", 0, 0600, true, 0600},
      {"new file, umask applies", 0, 0666, true, 0644},
      {"replaced file keeps its mode", 0600, 0644, true, 0600},
      {"kept exactly, umask aside", 0666, 0644, true, 0666},
      {"kept executable", 0755, 0644, true, 0755},
      {"mode forced over the old one", 0666, 0600, false, 0600},
  };
  int i = 0;
  for (const Case& c : cases) {
    const fs::path p = dir_ / ("f" + std::to_string(i++));
    if (c.existing) {
      // Creation is subject to the umask and `chmod` is not, so an existing 0666 can only be set
      // up in two steps.
      std::ofstream(p) << "old";
      ::chmod(p.c_str(), c.existing);
    }
    fw::WriteOptions o;
    o.mode = c.mode;
    o.keep_mode = c.keep;
    ASSERT_TRUE(fw::write_file_atomic(p, "new", o).ok()) << c.what;
    EXPECT_EQ(mode_of(p), c.want) << c.what;
    EXPECT_EQ(*fw::read_file(p), "new") << c.what;
  }
  ::umask(old_umask);
}

TEST_F(FilesTest, AtomicWriteFailuresLeaveTheTargetAndNoTemporary) {
  // The target is a non-empty folder: the rename fails.
  fs::create_directories(dir_ / "target" / "child");
  auto r = fw::write_file_atomic(dir_ / "target", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("cannot write " + (dir_ / "target").string() + ": ", 0), 0u) << r.error();
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"target"});

  // No file name at all.
  for (const fs::path& p : {dir_ / "", dir_ / ".", dir_ / ".."}) {
    // A path ending in a slash has an empty file name, while std::filesystem counts "." and ".."
    // as names, so a plain test for emptiness would not refuse all three.
    auto named = fw::write_file_atomic(p, "x");
    ASSERT_FALSE(named.ok()) << p;
    EXPECT_EQ(named.error(), "cannot write " + p.string() + ": no file name");
  }

  // A folder we may not write into (root may write anywhere).
  if (::geteuid() != 0) {
    fs::create_directory(dir_ / "locked");
    std::ofstream(dir_ / "locked" / "f") << "old";
    // Read and execute still allow listing and opening, but not creating or renaming entries. The
    // file itself stays writable, so writing it in place would succeed; the refusal shows that the
    // replacement goes through the folder.
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = fw::write_file_atomic(dir_ / "locked" / "f", "new");
    // Access comes back before the first assertion, because a fatal one leaves the test at once.
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
    ASSERT_FALSE(denied.ok());
    EXPECT_NE(denied.error().find("Permission denied"), std::string::npos) << denied.error();
    EXPECT_EQ(*fw::read_file(dir_ / "locked" / "f"), "old");
    EXPECT_EQ(names_in(dir_ / "locked"), std::vector<std::string>{"f"});
  }
}

TEST_F(FilesTest, AtomicWriteReplacesASymlinkNotItsTarget) {
  std::ofstream(dir_ / "real") << "real";
  fs::create_symlink(dir_ / "real", dir_ / "link");
  // A rename acts on the link's own name, so the link becomes a regular file and the file it
  // pointed to keeps its content.
  ASSERT_TRUE(fw::write_file_atomic(dir_ / "link", "new").ok());
  EXPECT_EQ(*fw::read_file(dir_ / "real"), "real");
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(*fw::read_file(dir_ / "link"), "new");
}

// For "fo", the bits 01100110 01101111 split into 011001, 100110 and 1111 filled up to 111100: 25,
// 38 and 60, or "Zm8", plus one "=". The last two rows reach "/" and "+", where the URL-safe
// alphabet differs.
TEST(Base64, EncodesAndDecodesTheStandardForm) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\x01\x7f\x80\xff", 5), "AAF/gP8="},
            {"\xfb\xff", "+/8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fw::base64_encode(c.bytes), c.text);
    auto back = fw::base64_decode(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.bytes) << c.text;
  }
  // Long input stays on one line.
  std::string lines;
  // 120 bytes make 40 groups of four, 160 characters, well past the 76 at which MIME encoders
  // break lines.
  for (int i = 0; i < 40; ++i) lines += "YWFh";
  EXPECT_EQ(fw::base64_encode(std::string(120, 'a')), lines);
}

// The length is checked before the symbols, so "Zm 9v" with its five characters reports the length
// and not the space. In "Zh==" the "h" is 100001 and its last four bits belong to no byte;
// accepting it would give "f" a second spelling beside "Zg==".
TEST(Base64, RefusesAnythingButTheStrictForm) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"Zg", "invalid Base64: the length is not a multiple of 4"},
      {"Zm9vY", "invalid Base64: the length is not a multiple of 4"},
      {"Zm 9v", "invalid Base64: the length is not a multiple of 4"},
      {"Zm\n9", "invalid Base64: symbol at offset 2"},
      {"Zm-v", "invalid Base64: symbol at offset 2"},
      {"Zm_v", "invalid Base64: symbol at offset 2"},
      {"Z=9v", "invalid Base64: symbol at offset 1"},
      {"Zg=v", "invalid Base64: symbol at offset 2"},
      {"Z===", "invalid Base64: symbol at offset 1"},
      {"====", "invalid Base64: symbol at offset 0"},
      {"Zh==", "invalid Base64: trailing bits are not zero"},
      {"Zm9=", "invalid Base64: trailing bits are not zero"},
  };
  for (const Case& c : cases) {
    auto r = fw::base64_decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Hex, IsLowerCaseTwoDigitsAByte) {
  EXPECT_EQ(fw::hex_encode(""), "");
  EXPECT_EQ(fw::hex_encode(std::string("\x00\x09\x0a\x7f\x80\xab\xff", 7)), "00090a7f80abff");
  EXPECT_EQ(fw::hex_encode("Az"), "417a");
}

// Valid and invalid rows sit on both sides of each limit, such as ED 9F BF and ED A0 80 around the
// start of the surrogates. NUL is refused although UTF-8 itself allows it.
TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
    const char* what;
  };
  using S = std::string;
  const Case cases[] = {
      {S(""), true, "empty"},
      {S("plain ascii ~\x7f"), true, "ASCII up to DEL"},
      {S("截图 ü €"), true, "two and three bytes"},
      {S("\xf0\x9f\x98\x80"), true, "four bytes (emoji)"},
      {S("\xc2\x80"), true, "lowest two-byte"},
      {S("\xe0\xa0\x80"), true, "lowest three-byte"},
      {S("\xf0\x90\x80\x80"), true, "lowest four-byte"},
      {S("\xed\x9f\xbf"), true, "U+D7FF, just below the surrogates"},
      {S("\xee\x80\x80"), true, "U+E000, just above the surrogates"},
      {S("\xef\xbf\xbf"), true, "U+FFFF noncharacter (accepted)"},
      {S("\xf4\x8f\xbf\xbf"), true, "U+10FFFF, the highest"},
      {S("a\0b", 3), false, "NUL inside"},
      {S("\0", 1), false, "NUL alone"},
      {S("\x80"), false, "stray continuation"},
      {S("\xbf"), false, "stray continuation (last)"},
      {S("\xc0\x80"), false, "overlong NUL"},
      {S("\xc1\xbf"), false, "overlong two-byte"},
      {S("\xe0\x80\xaf"), false, "overlong three-byte '/'"},
      {S("\xe0\x9f\xbf"), false, "overlong three-byte, highest"},
      {S("\xf0\x80\x80\xaf"), false, "overlong four-byte '/'"},
      {S("\xf0\x8f\xbf\xbf"), false, "overlong four-byte, highest"},
      {S("\xed\xa0\x80"), false, "high surrogate U+D800"},
      {S("\xed\xbf\xbf"), false, "low surrogate U+DFFF"},
      {S("\xed\xa0\xbd\xed\xb8\x80"), false, "surrogate pair (CESU-8)"},
      {S("\xf4\x90\x80\x80"), false, "above U+10FFFF"},
      {S("\xf5\x80\x80\x80"), false, "lead byte F5"},
      {S("\xff"), false, "byte FF"},
      {S("\xfe"), false, "byte FE"},
      {S("\xc3"), false, "truncated two-byte"},
      {S("\xe6\x88"), false, "truncated three-byte"},
      {S("\xf0\x9f\x98"), false, "truncated four-byte"},
      {S("\xe6\x88x"), false, "continuation replaced by ASCII"},
      {S("\xc3\xa9\xc3"), false, "good then truncated"},
  };
  for (const Case& c : cases) EXPECT_EQ(fw::valid_utf8(c.text), c.valid) << c.what;
}

// Each bad byte is replaced by itself, not each broken sequence: E6 88 before "x" gives two
// replacement characters and keeps the "x", and an encoded surrogate gives three.
TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  using S = std::string;
  const std::pair<S, S> cases[] = {
      {S("/home/u/截图/Wrappers/x.png"), S("/home/u/截图/Wrappers/x.png")},
      {S("/a\xff/b"), S("/a\xef\xbf\xbd/b")},
      {S("\xe6\x88x"), S("\xef\xbf\xbd\xef\xbf\xbdx")},
      {S("\xed\xa0\x80"), S("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
      {S("a\0b", 3), S("a\xef\xbf\xbd" "b")},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(fw::to_valid_utf8(in), want) << testing::PrintToString(in);
    // Ties the two functions together: whatever the repair returns must pass the validator, so a
    // NUL has to be replaced as well.
    EXPECT_TRUE(fw::valid_utf8(fw::to_valid_utf8(in)));
  }
}
