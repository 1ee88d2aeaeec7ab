/*
 * Exercises a JSON key-value store that is backed by a file: one shared object per path, delayed
 * and immediate writes, change listeners, reloads and recovery from damaged files. The fixture
 * gives each test a new folder, the test opens a store on a path inside it, and the results are
 * compared both in memory and on disk. Open stores are shared across the process, so they must be
 * closed between tests, before their folder goes. The timing tests rely on a save that follows the
 * last change by about 100 ms.
 */
#include "framework/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/files.h"
#include "framework/log.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using fw::Json;
using fw::Store;

namespace {

Json read_json(const fs::path& p) { return Json::parse(fwtest::read_all(p)); }

class StoreTest : public ::testing::Test {
 protected:
  // The "sub" folder is named but not created. Tests that plant a file create it first; the others
  // also show that a save creates missing parent folders.
  void SetUp() override {
    dir_ = fwtest::make_temp_dir("fwstoretest");
    file_ = dir_ / "sub" / "store.json";
  }
  // Closing comes first because it writes pending saves; a store left open could still write after
  // its folder was deleted. The error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    Store::close_all_for_tests();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Directory iteration has no defined order, so callers either search by prefix or compare
  // against a single name.
  std::vector<std::string> names_in(const fs::path& d) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
    return out;
  }
  fs::path dir_;
  fs::path file_;
};

}  // namespace

TEST_F(StoreTest, OpenTwiceGivesTheSameObject) {
  auto a = Store::open(file_);
  auto b = Store::open(file_);
  // The "." part checks that stores are matched by normalized path and not by spelling, here even
  // before the folder exists.
  auto c = Store::open(dir_ / "sub" / "." / "store.json");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c.get());
  auto other = Store::open(dir_ / "other.json");
  EXPECT_NE(a.get(), other.get());
  a->set("k", 1);
  EXPECT_EQ(b->get("k"), Json(1));
}

TEST_F(StoreTest, MissingFileGivesEmptyAndNothingIsCreated) {
  auto s = Store::open(file_);
  EXPECT_EQ(s->size(), 0u);
  EXPECT_EQ(s->snapshot(), Json::object());
  EXPECT_FALSE(s->get("x").has_value());
  EXPECT_EQ(s->get_or("x", "dflt"), Json("dflt"));
  EXPECT_FALSE(s->has("x"));
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(StoreTest, ExistingFileIsLoaded) {
  fs::create_directories(file_.parent_path());
  std::ofstream(file_) << R"({"save_time":"7d","copy_auto_save":false,"n":{"a":[1,2]}})";
  auto s = Store::open(file_);
  EXPECT_EQ(s->get("save_time"), Json("7d"));
  EXPECT_EQ(s->get("copy_auto_save"), Json(false));
  EXPECT_EQ(s->get("n"), Json::parse(R"({"a":[1,2]})"));
  // Keys keep the order of the file; sorted, "copy_auto_save" would come first.
  EXPECT_EQ(s->keys(), (std::vector<std::string>{"save_time", "copy_auto_save", "n"}));
}

TEST_F(StoreTest, DelayedSaveAfterLastChange) {
  auto s = Store::open(file_);
  s->set("a", 1);
  // 30 ms falls inside the save delay, while the further 250 ms leaves ample room for the write on
  // a slow machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(fs::exists(file_));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_TRUE(fs::exists(file_));
  EXPECT_EQ(read_json(file_), Json::parse(R"({"a":1})"));
}

TEST_F(StoreTest, LaterChangeRestartsTheWait) {
  auto s = Store::open(file_);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) {
    s->set("i", i);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // 240 ms have passed, but never 100 ms after a change.
  auto elapsed = std::chrono::steady_clock::now() - start;
  // A loaded machine may oversleep and let a save through, so the check runs only below 295 ms.
  // Any five of the six sleeps take at least 200 ms, so under that total no single gap can have
  // reached the 100 ms delay.
  if (elapsed < std::chrono::milliseconds(5 * 40 + 95)) {
    EXPECT_FALSE(fs::exists(file_));
  }
  s->flush();
  EXPECT_EQ(read_json(file_), Json::parse(R"({"i":5})"));
}

TEST_F(StoreTest, SaveWritesAtOncePretty) {
  auto s = Store::open(file_);
  s->set("deviceId", "0123456789abcdef0123456789abcdef");
  s->set("obj", Json::parse(R"({"x":1})"));
  ASSERT_TRUE(s->save().ok());
  std::string text = fwtest::read_all(file_);
  // Compared as exact text, because parsing would hide the two-space indent, the key order and the
  // final newline.
  EXPECT_EQ(text, "{\n  \"deviceId\": \"0123456789abcdef0123456789abcdef\",\n  \"obj\": {\n    \"x\": 1\n  }\n}\n");
}

TEST_F(StoreTest, FlushWritesPendingSave) {
  auto s = Store::open(file_);
  s->set("a", true);
  s->flush();
  EXPECT_EQ(read_json(file_), Json::parse(R"({"a":true})"));
  s->flush();  // nothing pending: returns at once
}

TEST_F(StoreTest, RemoveClearAndListeners) {
  auto s = Store::open(file_);
  std::vector<std::pair<std::string, Json>> seen;
  // The value pointer is null when a key goes away. It is recorded as JSON null, so removals can
  // be compared like other values.
  int id = s->add_listener([&](const std::string& k, const Json* v) {
    seen.emplace_back(k, v ? *v : Json());
  });
  s->set("a", 1);
  s->set("b", "two");
  EXPECT_TRUE(s->remove("a"));
  // Removing an absent key returns false and must not notify, or the count below would be seven.
  EXPECT_FALSE(s->remove("a"));
  s->set("c", 3);
  s->clear();
  // Three sets and one successful remove give four calls; clear adds one for each key still held,
  // b and c.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], (std::pair<std::string, Json>{"a", 1}));
  EXPECT_EQ(seen[1], (std::pair<std::string, Json>{"b", "two"}));
  EXPECT_EQ(seen[2], (std::pair<std::string, Json>{"a", nullptr}));
  EXPECT_EQ(seen[3], (std::pair<std::string, Json>{"c", 3}));
  // Only the values are checked for the two calls from clear, which leaves the order of its keys
  // open.
  EXPECT_EQ(seen[4].second, nullptr);
  EXPECT_EQ(seen[5].second, nullptr);
  EXPECT_EQ(s->size(), 0u);
  s->remove_listener(id);
  s->set("d", 4);
  EXPECT_EQ(seen.size(), 6u);
  s->flush();
  EXPECT_EQ(read_json(file_), Json::parse(R"({"d":4})"));
}

TEST_F(StoreTest, ListenerMayUseTheStore) {
  auto s = Store::open(file_);
  Json seen;
  // Reading the store from inside the callback would deadlock if listeners ran under a
  // non-recursive lock. The new value must also be in place before the call.
  s->add_listener([&](const std::string& k, const Json* v) { seen = s->get_or(k, nullptr); });
  s->set("x", 42);
  EXPECT_EQ(seen, Json(42));
}

TEST_F(StoreTest, GarbageFileIsKeptAsCorruptCopy) {
  fs::create_directories(file_.parent_path());
  const std::string garbage = "{not json at all";
  std::ofstream(file_) << garbage;
  auto s = Store::open(file_);
  EXPECT_EQ(s->size(), 0u);
  EXPECT_FALSE(fs::exists(file_));
  int found = 0;
  for (auto& name : names_in(file_.parent_path())) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (name.rfind("store.json.corrupt-", 0) == 0) {
      ++found;
      EXPECT_EQ(fwtest::read_all(file_.parent_path() / name), garbage);
    }
  }
  EXPECT_EQ(found, 1);
  s->set("k", "v");
  ASSERT_TRUE(s->save().ok());
  EXPECT_EQ(read_json(file_), Json::parse(R"({"k":"v"})"));
}

// Bytes that are not UTF-8 in one string cost nothing else: they read as
// U+FFFD, every other key stays, and the file as it was is kept beside it.
// A file that is no JSON for other reasons as well is moved aside as before.
TEST_F(StoreTest, IllFormedUtf8IsReadAsReplacementAndTheOriginalKept) {
  const std::string kFffd = "\xEF\xBF\xBD";
  // The expected text has one U+FFFD for each bad byte, not for each sequence: E6 88 gives two, C0
  // AF two and ED A0 80 three, while the valid E6 88 AA between them passes unchanged.
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> read;  // the object read; nullopt: moved aside, empty
  } cases[] = {
      {"a Latin-1 byte", "{\"note\":\"caf\xE9\",\"save_time\":\"7d\",\"copy_auto_save\":false}",
       "{\"note\":\"caf" + kFffd + "\",\"save_time\":\"7d\",\"copy_auto_save\":false}"},
      {"a sequence cut short before the quote",
       "{\"shortcut_screenshot\":\"Ctrl+Shift+A\",\"note\":\"\xE6\x88\"}",
       "{\"shortcut_screenshot\":\"Ctrl+Shift+A\",\"note\":\"" + kFffd + kFffd + "\"}"},
      {"an overlong form and a surrogate beside valid text",
       "{\"note\":\"\xC0\xAF\xE6\x88\xAA\xED\xA0\x80\",\"n\":[1]}",
       "{\"note\":\"" + kFffd + kFffd + "\xE6\x88\xAA" + kFffd + kFffd + kFffd + "\",\"n\":[1]}"},
      {"in a key", "{\"\xFFkey\":1,\"save_time\":\"30d\"}", "{\"" + kFffd + "key\":1,\"save_time\":\"30d\"}"},
      {"in a file that is no JSON anyway", "{\"note\":\"\xFF\",, \"save_time\":\"7d\"}", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case gives each one its own store and keeps the count of set-aside copies
    // separate.
    const fs::path folder = dir_ / std::to_string(++n);
    fs::create_directories(folder);
    const fs::path file = folder / "store.json";
    std::ofstream(file, std::ios::binary) << c.file;

    auto s = Store::open(file);
    std::vector<std::string> aside;
    for (auto& name : names_in(folder)) {
      if (name.rfind("store.json.corrupt-", 0) == 0) {
        aside.push_back(name);
        EXPECT_EQ(fwtest::read_all(folder / name), c.file);
      }
    }
    EXPECT_EQ(aside.size(), 1u);
    // The doubled comma still breaks the parse once the bad byte is replaced, so nothing is loaded
    // and the path is left free.
    if (!c.read) {
      EXPECT_EQ(s->snapshot(), Json::object());
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    EXPECT_EQ(s->snapshot(), Json::parse(*c.read));
    ASSERT_TRUE(s->save().ok());
    EXPECT_EQ(read_json(file), Json::parse(*c.read));
  }
}

// Valid JSON whose top level is an array has no keys to load, so it is treated like garbage.
TEST_F(StoreTest, NonObjectJsonIsKeptAsCorruptCopy) {
  fs::create_directories(file_.parent_path());
  std::ofstream(file_) << "[1,2,3]";
  auto s = Store::open(file_);
  EXPECT_EQ(s->size(), 0u);
  int found = 0;
  for (auto& name : names_in(file_.parent_path())) found += name.rfind("store.json.corrupt-", 0) == 0;
  EXPECT_EQ(found, 1);
}

TEST_F(StoreTest, ReloadReplacesAndAnnounces) {
  auto s = Store::open(file_);
  s->set("a", 1);
  s->set("b", 2);
  ASSERT_TRUE(s->save().ok());
  // The file changes behind the store's back. The save before it leaves no pending write that
  // could overwrite the new content.
  ASSERT_TRUE(fw::write_file_atomic(file_, R"({"b":2,"c":3})").ok());
  std::vector<std::string> keys;
  s->add_listener([&](const std::string& k, const Json*) { keys.push_back(k); });
  ASSERT_TRUE(s->reload().ok());
  EXPECT_EQ(s->snapshot(), Json::parse(R"({"b":2,"c":3})"));
  // Only differences are announced: a vanished and c is new, while b stayed 2 and is silent.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c"}));
}

TEST_F(StoreTest, SaveIntoUnwritablePlaceFails) {
  // A regular file in place of the parent folder makes the save fail even for root, which
  // permission bits would not.
  fs::path blocker = dir_ / "blocker";
  std::ofstream(blocker) << "file, not folder";
  auto s = Store::open(blocker / "store.json");
  s->set("a", 1);
  EXPECT_FALSE(s->save().ok());
  s->flush();
}

TEST_F(StoreTest, ThreadsSettingKeys) {
  auto s = Store::open(file_);
  std::atomic<int> notes{0};
  s->add_listener([&](const std::string&, const Json*) { notes.fetch_add(1); });
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t) {
    ts.emplace_back([&, t] {
      auto mine = Store::open(file_);
      for (int i = 0; i < 200; ++i) {
        // Each thread cycles through 20 keys of its own, giving 120 keys in all. A key's value
        // grows by 20 each time round, so all 1200 sets are real changes.
        mine->set("t" + std::to_string(t) + "_" + std::to_string(i % 20), i);
        (void)mine->get("t0_0");
        (void)mine->snapshot();
        if (i % 50 == 0) (void)mine->save();
      }
    });
  }
  for (auto& t : ts) t.join();
  s->flush();
  EXPECT_EQ(notes.load(), 6 * 200);
  EXPECT_EQ(s->size(), 6u * 20u);
  Json disk = read_json(file_);
  EXPECT_EQ(disk, s->snapshot());
  // Also proves that the overlapping saves left no temporary files or corrupt copies behind.
  EXPECT_EQ(names_in(file_.parent_path()), std::vector<std::string>{"store.json"});
}

TEST_F(StoreTest, CloseAllFlushesAndForgets) {
  auto a = Store::open(file_);
  a->set("z", 26);
  Store* raw = a.get();
  // Dropping the caller's handle before the delay has passed must not lose the pending change.
  a.reset();
  Store::close_all_for_tests();
  EXPECT_EQ(read_json(file_), Json::parse(R"({"z":26})"));
  auto b = Store::open(file_);
  EXPECT_EQ(b->get("z"), Json(26));
  (void)raw;
}
