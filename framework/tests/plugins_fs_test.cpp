// The file commands within the shipped file scope.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "headless_fixture.h"
#include "shipped_config.h"

namespace {

namespace fs = std::filesystem;
using fw::Json;

// Sends file commands to an app built with the shipped scopes, then compares both the answer and
// what is really on disk. Tests prepare files directly through the standard library, so a setup
// step does not depend on the commands under test.
class FsCommands : public fwtest::HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    // The scopes and the plugin have to be in place before build() makes the app.
    ctx_.scopes = fwtest::shipped_scopes();
    builder_.plugin(fw::make_fs_plugin());
    ASSERT_TRUE(build());
    window("main");
    // Writing does not create missing parent folders, so the base folders must exist before the
    // first command. Creating one that is already there does no harm.
    for (auto* d : {&paths_.data_dir, &paths_.local_data_dir, &paths_.temp_dir}) fs::create_directories(*d);
  }
  fw::HeadlessBackend::Answer fs_call(const std::string& cmd, Json args) {
    return call("plugin:fs|" + cmd, std::move(args));
  }
  // Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
  // string, just like an empty file.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string local(const std::string& rel) const { return (paths_.local_data_dir / rel).string(); }
};

// A refused command carries its error text in value, so a failed check prints the reason.
#define EXPECT_OK(a) EXPECT_TRUE((a).ok) << (a).value.dump()
#define ASSERT_OK(a) ASSERT_TRUE((a).ok) << (a).value.dump()

TEST_F(FsCommands, RoundTripInsideTheScope) {
  const Json in_local = {{"baseDir", "AppLocalData"}};
  // Neither Thumbnails nor 2024 exists yet, so recursive is needed to make both in one call. The
  // relative path is resolved against baseDir.
  EXPECT_OK(fs_call("mkdir", {{"path", "Thumbnails/2024"}, {"options", {{"baseDir", "AppLocalData"}, {"recursive", true}}}}));
  EXPECT_TRUE(fs::is_directory(paths_.local_data_dir / "Thumbnails" / "2024"));

  EXPECT_OK(fs_call("write_text_file", {{"path", local("Thumbnails/note.txt")}, {"data", "héllo"}}));
  // With append the text is added at the end; without it the first part would be replaced. The é
  // takes two bytes in UTF-8, so the file now holds 12 bytes for 11 characters.
  EXPECT_OK(fs_call("write_text_file",
                    {{"path", local("Thumbnails/note.txt")}, {"data", " world"}, {"options", {{"append", true}}}}));
  auto text = fs_call("read_text_file", {{"path", "Thumbnails/note.txt"}, {"options", in_local}});
  EXPECT_EQ(text.value, Json("héllo world"));

  // The values sit at the edges of a byte, with 127 and 128 on either side of the sign bit, to
  // catch a wrong conversion.
  const Json bytes = Json::array({0, 1, 127, 128, 255});
  EXPECT_OK(fs_call("write_file", {{"path", local("Thumbnails/a.bin")}, {"data", bytes}}));
  // The length 5 is given because the first byte is zero and would otherwise end the string at
  // once.
  EXPECT_EQ(slurp(paths_.local_data_dir / "Thumbnails" / "a.bin"), std::string("\x00\x01\x7f\x80\xff", 5));
  // Bytes come back as base64: the first three give "AAF/" and the remaining two "gP8=".
  EXPECT_EQ(fs_call("read_file", {{"path", local("Thumbnails/a.bin")}}).value, (Json{{"base64", "AAF/gP8="}}));

  auto st = fs_call("stat", {{"path", local("Thumbnails/a.bin")}});
  ASSERT_OK(st) ;
  EXPECT_EQ(st.value["isFile"], true);
  EXPECT_EQ(st.value["isDirectory"], false);
  EXPECT_EQ(st.value["size"], 5);
  EXPECT_TRUE(st.value["mtime"].is_number());
  EXPECT_EQ(st.value["uid"], static_cast<unsigned>(::getuid()));

  // The copy b.bin is then moved into 2024 as c.bin, which leaves two files of 5 bytes each, a.bin
  // and c.bin.
  EXPECT_OK(fs_call("copy_file", {{"fromPath", local("Thumbnails/a.bin")}, {"toPath", local("Thumbnails/b.bin")}}));
  EXPECT_OK(fs_call("rename", {{"oldPath", local("Thumbnails/b.bin")}, {"newPath", local("Thumbnails/2024/c.bin")}}));
  EXPECT_EQ(fs_call("exists", {{"path", local("Thumbnails/b.bin")}}).value, false);
  EXPECT_EQ(fs_call("exists", {{"path", local("Thumbnails/2024/c.bin")}}).value, true);
  // The size of a folder is the sum of the files at every depth below it: 5 for a.bin, 5 for
  // 2024/c.bin and 12 for note.txt, 22 in all. The folders themselves add nothing.
  EXPECT_EQ(fs_call("size", {{"path", local("Thumbnails")}}).value, 5 + 5 + std::string("héllo world").size());

  EXPECT_OK(fs_call("truncate", {{"path", local("Thumbnails/a.bin")}, {"len", 2}}));
  EXPECT_EQ(fs_call("size", {{"path", local("Thumbnails/a.bin")}}).value, 2);

  auto listing = fs_call("read_dir", {{"path", local("Thumbnails")}});
  ASSERT_OK(listing);
  // Sorting the entries by name makes the checks independent of the order in which the folder is
  // read. The three are 2024, a.bin and note.txt; c.bin is missing because the listing does not
  // descend.
  std::map<std::string, Json> by_name;
  for (const auto& e : listing.value) by_name[e["name"].get<std::string>()] = e;
  ASSERT_EQ(by_name.size(), 3u) << listing.value.dump();
  EXPECT_EQ(by_name["2024"]["isDirectory"], true);
  EXPECT_EQ(by_name["note.txt"]["isFile"], true);

  // Without recursive, a folder that still has content must be refused and its files left alone.
  auto not_empty = fs_call("remove", {{"path", local("Thumbnails")}});
  EXPECT_FALSE(not_empty.ok);
  EXPECT_TRUE(fs::exists(paths_.local_data_dir / "Thumbnails" / "note.txt"));
  EXPECT_OK(fs_call("remove", {{"path", local("Thumbnails")}, {"options", {{"recursive", true}}}}));
  EXPECT_FALSE(fs::exists(paths_.local_data_dir / "Thumbnails"));

  // The capture file of a panel, read from the temporary folder by name.
  std::ofstream(paths_.temp_dir / "screenshot_bg_1.png") << "PNG";
  EXPECT_EQ(fs_call("read_file", {{"path", "screenshot_bg_1.png"}, {"options", {{"baseDir", "Temp"}}}}).value,
            (Json{{"base64", "UE5H"}}));
}

TEST_F(FsCommands, ReplacingAFileKeepsItsPermissions) {
  const fs::path file = paths_.local_data_dir / "Thumbnails" / "private.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "old";
  // Owner read and write only, which is narrower than a new file normally gets, so a replacement
  // made with default permissions would show.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // The second command works on the file as the first one left it, so the permissions have to
  // survive both.
  for (const char* cmd : {"write_text_file", "create"}) {
    SCOPED_TRACE(cmd);
    EXPECT_OK(fs_call(cmd, {{"path", file.string()}, {"data", "new"}}));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The counterpart: a new file has no permissions to keep and gets the usual ones. Reading by
  // others assumes a umask that leaves that bit, such as 022.
  EXPECT_OK(fs_call("write_text_file", {{"path", local("Thumbnails/fresh.txt")}, {"data", "x"}}));
  EXPECT_EQ(fs::status(paths_.local_data_dir / "Thumbnails" / "fresh.txt").permissions() & fs::perms::others_read,
            fs::perms::others_read);
}

TEST_F(FsCommands, NothingOutsideTheScopeIsTouched) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  std::error_code ec;
  // The link lies inside the scope but points out of it, so a check of the path's text alone would
  // let it through. Such cases are refused with "leads to".
  fs::create_symlink(outside, paths_.data_dir / "escape", ec);
  ASSERT_FALSE(ec);
  std::ofstream(paths_.data_dir / "mine.txt") << "mine";

  const std::string keep = (outside / "keep.txt").string();
  const std::string data_file = (paths_.data_dir / "mine.txt").string();
  // Commands with two paths have both checked: rename starts from an allowed file and copy_file
  // ends at one, yet each is refused for its other path. The steps in "..", whether in an absolute
  // path or after a baseDir, are resolved before the scope is compared. A relative path without
  // baseDir and an empty path are refused too.
  struct Case {
    const char* cmd;
    Json args;
    const char* why;
  } cases[] = {
      {"read_text_file", {{"path", keep}}, "outside the allowed folders"},
      {"write_text_file", {{"path", (outside / "new.txt").string()}, {"data", "x"}}, "outside"},
      {"write_text_file", {{"path", (paths_.data_dir / "escape" / "new.txt").string()}, {"data", "x"}}, "leads to"},
      {"remove", {{"path", keep}}, "outside"},
      {"remove", {{"path", (paths_.data_dir / ".." / "outside").string()}, {"options", {{"recursive", true}}}},
       "outside"},
      {"rename", {{"oldPath", data_file}, {"newPath", (outside / "moved.txt").string()}}, "outside"},
      {"copy_file", {{"fromPath", keep}, {"toPath", data_file}}, "outside"},
      {"read_dir", {{"path", (paths_.data_dir / "escape").string()}}, "leads to"},
      {"mkdir", {{"path", "../outside/sub"}, {"options", {{"baseDir", "AppData"}}}}, "outside"},
      {"read_text_file", {{"path", "mine.txt"}}, "only absolute paths are accepted"},
      {"exists", {{"path", ""}}, "the path is empty"},
  };
  for (const auto& c : cases) {
    auto a = call(std::string("plugin:fs|") + c.cmd, c.args);
    ASSERT_FALSE(a.ok) << c.cmd << " " << c.args.dump();
    const std::string text = a.value.get<std::string>();
    // rfind with position 0 matches only at the very start, so this is a test for the prefix.
    EXPECT_EQ(text.rfind("forbidden path: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
  }
  // An error answer alone would not prove that nothing happened, so the disk is checked too: old
  // contents unchanged, no new names.
  EXPECT_EQ(slurp(outside / "keep.txt"), "keep");
  EXPECT_EQ(slurp(paths_.data_dir / "mine.txt"), "mine");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "moved.txt"));
  EXPECT_FALSE(fs::exists(outside / "sub"));

  // The link itself may go: that touches only the scope.
  EXPECT_TRUE(call("plugin:fs|lstat", {{"path", (paths_.data_dir / "escape").string()}}).value["isSymlink"]);
  // Removing must delete the link without following it, which keep.txt behind it confirms.
  EXPECT_OK(call("plugin:fs|remove", {{"path", (paths_.data_dir / "escape").string()}}));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(FsCommands, BadArgumentsGetClearErrors) {
  const std::string f = (paths_.data_dir / "f.bin").string();
  // The whole error text is compared. Bytes are taken only as an array of numbers from 0 to 255:
  // 256 is out of range, and a base64 string is refused even though read_file answers in that
  // form.
  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"write_file", {{"path", f}, {"data", Json::array({1, 256})}}, "argument data must be an array of bytes (0..255)"},
      {"write_file", {{"path", f}, {"data", "AQI="}}, "argument data must be an array of bytes"},
      {"write_text_file", {{"path", f}, {"data", 5}}, "argument data must be a string"},
      {"write_text_file", {{"path", f}}, "missing argument data"},
      {"read_file", {{"path", 7}}, "argument path must be a string"},
      {"read_file", {{"path", "x"}, {"options", {{"baseDir", "Nowhere"}}}}, "unknown folder Nowhere"},
      {"write_text_file", {{"path", (paths_.data_dir / "no" / "such" / "dir.txt").string()}, {"data", "x"}},
       "cannot write " + (paths_.data_dir / "no" / "such" / "dir.txt").string() + ": the folder " +
           (paths_.data_dir / "no" / "such").string() + " does not exist"},
      {"open", {{"path", f}}, "the file command open is not supported"},
  };
  for (const auto& c : cases) {
    auto a = call(std::string("plugin:fs|") + c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.value, Json(c.error)) << c.cmd << " " << c.args.dump();
  }
  // The arguments are checked before the file is opened, so a refused write leaves no empty file,
  // and no missing folder is created on the way.
  EXPECT_FALSE(fs::exists(f));
  EXPECT_FALSE(fs::exists(paths_.data_dir / "no"));
}

TEST_F(FsCommands, TextThatIsNotUtf8ArrivesReplacedNotBroken) {
  // The bytes ff and fe never occur in valid UTF-8. Each becomes one replacement character of
  // three bytes, so the 5 bytes on disk arrive as 9, with the text around them kept.
  std::ofstream(paths_.temp_dir / "bad.txt", std::ios::binary) << std::string("ok\xff\xfe!", 5);
  auto a = call("plugin:fs|read_text_file", {{"path", (paths_.temp_dir / "bad.txt").string()}});
  ASSERT_OK(a);
  EXPECT_EQ(a.value, Json("ok\xEF\xBF\xBD\xEF\xBF\xBD!"));
}

}  // namespace
