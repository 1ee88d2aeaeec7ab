/*
 * These tests start the whole application headless over a temporary folder and then inspect the
 * store file it leaves on disk. A test may write a store first; one start then runs and closes the
 * stores, and the file is parsed again. They check which values a start fills in, keeps or
 * replaces, and what becomes of a file that cannot be parsed. Two tests need no start and check
 * how the device identifier is computed.
 */
#include <gtest/gtest.h>

#include <regex>

#include "framework/store.h"
#include "setup/system.h"
#include "test_app.h"

namespace {
using tovik_test::HeadlessRun;
using tovik_test::make_temp_dir;

TEST(DeviceId, IsHmacMd5AsLowerHex) {
  // RFC 2202's test cases 2 (a short key), 6 (a key longer than MD5's block,
  // hashed first) and 1 (a key shorter than the digest).
  struct Case {
    std::string facts, key, id;
  };
  const Case cases[] = {
      {"what do ya want for nothing?", "Jefe", "750c783e6ab0b503eaa86e310a5db738"},
      {"Test Using Larger Than Block-Size Key - Hash Key First", std::string(80, '\xaa'),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"Hi There", std::string(16, '\x0b'), "9294727a3638bb1c13f48ef8158bfc9d"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vr_screenshot_lib::setup::system::device_id(c.facts, c.key), c.id) << c.facts;
}

// The facts are joined with no separator, so "m" and "4" become "m4"; another order or an added
// space would change the identifier.
TEST(DeviceId, JoinsTheFourFactsInOrder) {
  fw::OsInfo os;
  os.machine_id = "m";
  os.physical_cores = "4";
  os.cpu_vendor = "GenuineIntel";
  os.os_long_version = "Debian GNU/Linux 12 (bookworm)";
  EXPECT_EQ(vr_screenshot_lib::setup::system::machine_facts(os), "m4GenuineIntelDebian GNU/Linux 12 (bookworm)");
}

fw::Json read_store(const std::filesystem::path& root) {
  return fw::Json::parse(tovik_test::read_file(root / "data" / "store.json"));
}

void write_store(const std::filesystem::path& root, const std::string& text) {
  std::filesystem::create_directories(root / "data");
  std::ofstream(root / "data" / "store.json") << text;
}

// The temporary HeadlessRun dies at the end of its statement, so the application is gone before
// the stores are closed.
void start_once(const std::filesystem::path& root) {
  HeadlessRun(root).run([](fw::App&, fw::HeadlessBackend&) {});
  fw::Store::close_all_for_tests();
}

TEST(StoreStep, FirstStartWritesTheStartValues) {
  auto root = make_temp_dir("store-first");
  start_once(root);
  auto s = read_store(root);
  ASSERT_TRUE(s.contains("deviceId"));
  EXPECT_TRUE(std::regex_match(s["deviceId"].get<std::string>(), std::regex("^[0-9a-f]{32}$")));
  EXPECT_EQ(s["save_time"], "permanent");
  EXPECT_EQ(s["copy_auto_save"], true);

  // The same machine gives the same identifier.
  auto id = s["deviceId"];
  // The second start finds the first identifier in the file, so this holds whether it is kept or
  // computed again.
  start_once(root);
  EXPECT_EQ(read_store(root)["deviceId"], id);
}

TEST(StoreStep, KeepsTheUsersChoices) {
  struct Case {
    const char* stored;
    fw::Json save_time;
    fw::Json copy_auto_save;
  } cases[] = {
      {R"({"save_time":"7d","copy_auto_save":false})", "7d", false},
      {R"({"save_time":"init","copy_auto_save":true})", "permanent", true},
      {R"({"save_time":"30d"})", "30d", true},
      {R"({"other":1})", "permanent", true},
      // One string that is not UTF-8 (Latin-1 here) costs the file nothing else.
      {"{\"save_time\":\"7d\",\"copy_auto_save\":false,\"note\":\"caf\xE9\"}", "7d", false},
  };
  // "init" is replaced by "permanent" and a missing key gets its start value, while "7d", "30d"
  // and a stored false survive.
  for (const auto& c : cases) {
    auto root = make_temp_dir("store-keep");
    write_store(root, c.stored);
    start_once(root);
    auto s = read_store(root);
    EXPECT_EQ(s["save_time"], c.save_time) << c.stored;
    EXPECT_EQ(s["copy_auto_save"], c.copy_auto_save) << c.stored;
    EXPECT_TRUE(s.contains("deviceId"));
  }
}

TEST(StoreStep, GarbageStoreIsKeptAsABackupAndStartGoesOn) {
  auto root = make_temp_dir("store-garbage");
  const std::string garbage = "{\"save_time\": \"7d\", oops";
  write_store(root, garbage);
  start_once(root);
  auto s = read_store(root);
  EXPECT_EQ(s["save_time"], "permanent");
  bool kept = false;
  // The trailing dot in the prefix leaves out store.json itself, and the backup must equal the old
  // text byte for byte.
  for (const auto& e : std::filesystem::directory_iterator(root / "data"))
    if (e.path().filename().string().rfind("store.json.", 0) == 0 && tovik_test::read_file(e.path()) == garbage)
      kept = true;
  EXPECT_TRUE(kept) << "the unreadable store must survive beside the new one";
}

}  // namespace
