/*
 * Checks the log from the formatting of one record up to files written by several threads. The
 * format tests call pure functions, while the others set logging up on a fresh folder, write, and
 * read the file back as lines. Logging is state of the whole process and its first init wins, so
 * the fixture resets it before and after each test. The file's size against a limit of 40000 bytes
 * decides at init whether old content is kept.
 */
#include "framework/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;
using fw::log::Level;

namespace {

// Splits on newlines; the newline that ends the last record adds no empty entry, so the size
// equals the number of records.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// Each test calls init itself, because several must first prepare the file or change the
// configuration.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::log::reset_for_tests();
    dir_ = fwtest::make_temp_dir("fwlogtest");
  }
  void TearDown() override {
    // Reset before the folder is removed, so that logging no longer points at a file inside it.
    fw::log::reset_for_tests();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Leaves the threshold at its default, which lets Info through and drops Debug.
  fw::log::Config file_config(const fs::path& dir) {
    fw::log::Config c;
    c.to_stdout = false;
    c.dir = dir;
    c.file_name = "TovikAI截图.log";
    return c;
  }
  fs::path dir_;
};

}  // namespace

TEST(LogFormat, Table) {
  struct Case {
    std::int64_t t;
    const char* target;
    Level level;
    const char* msg;
    const char* want;
  };
  // Times are seconds since 1970 in UTC. The cases pick edges: the epoch itself, the last second
  // of a day (86399 is 23:59:59), 29 February 2000, a leap day in a century year, and the end of
  // 2099. An empty message still keeps the space after the level.
  const Case cases[] = {
      {1741338902, "vr_screenshot_lib::setup::system", Level::Info, "hello",
       "[2025-03-07][09:15:02][vr_screenshot_lib::setup::system][INFO] hello"},
      {0, "t", Level::Error, "boom", "[1970-01-01][00:00:00][t][ERROR] boom"},
      {951782400, "a::b", Level::Warn, "", "[2000-02-29][00:00:00][a::b][WARN] "},
      {4102444799, "vr_screenshot_lib", Level::Debug, "x y",
       "[2099-12-31][23:59:59][vr_screenshot_lib][DEBUG] x y"},
      {86399, "t", Level::Trace, "中文", "[1970-01-01][23:59:59][t][TRACE] 中文"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fw::log::format_record(c.t, c.target, c.level, c.msg), c.want);
  }
}

// The numbers run from 1 for Trace to 5 for Error, so a higher number is more severe; anything
// outside that range is refused.
TEST(LogFormat, LevelNamesAndNumbers) {
  EXPECT_STREQ(fw::log::level_name(Level::Error), "ERROR");
  EXPECT_STREQ(fw::log::level_name(Level::Warn), "WARN");
  EXPECT_STREQ(fw::log::level_name(Level::Info), "INFO");
  EXPECT_STREQ(fw::log::level_name(Level::Debug), "DEBUG");
  EXPECT_STREQ(fw::log::level_name(Level::Trace), "TRACE");
  Level l = Level::Info;
  EXPECT_TRUE(fw::log::level_from_number(1, &l));
  EXPECT_EQ(l, Level::Trace);
  EXPECT_TRUE(fw::log::level_from_number(5, &l));
  EXPECT_EQ(l, Level::Error);
  EXPECT_FALSE(fw::log::level_from_number(0, &l));
  EXPECT_FALSE(fw::log::level_from_number(6, &l));
  EXPECT_FALSE(fw::log::level_from_number(-1, &l));
}

TEST_F(LogTest, WritesRecordsAndDropsBelowThreshold) {
  fs::path sub = dir_ / "nested" / "logs";  // created by init
  fw::log::init(file_config(sub));
  EXPECT_TRUE(fw::log::enabled(Level::Info));
  EXPECT_FALSE(fw::log::enabled(Level::Debug));
  fw::log::write(Level::Info, "vr_screenshot_lib", "one");
  fw::log::write(Level::Debug, "vr_screenshot_lib", "dropped");
  fw::log::write(Level::Trace, "other::module", "dropped too");
  fw::log::write(Level::Error, "other::module", "two");
  auto lines = lines_of(fwtest::read_all(sub / "TovikAI截图.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("][vr_screenshot_lib][INFO] one"), std::string::npos);
  // The time of writing is unknown, so only the length is compared: date and time have a fixed
  // width, and any sample stamp will do.
  EXPECT_EQ(lines[0].size(), std::string("[2025-03-07][09:15:02][vr_screenshot_lib][INFO] one").size());
  EXPECT_EQ(lines[0][0], '[');
  // The bracket and the ten characters of the date fill positions 0 to 10, so the closing bracket
  // is at 11.
  EXPECT_EQ(lines[0][11], ']');
  EXPECT_NE(lines[1].find("][other::module][ERROR] two"), std::string::npos);
}

// One byte over the limit is enough to drop the old content.
TEST_F(LogTest, LargerThanLimitIsBegunAfresh) {
  fs::path f = dir_ / "TovikAI截图.log";
  { std::ofstream(f, std::ios::binary) << std::string(40001, 'x'); }
  fw::log::init(file_config(dir_));
  fw::log::write(Level::Info, "t", "fresh");
  std::string s = fwtest::read_all(f);
  // The new record contains no x itself, so finding one would mean old content survived.
  EXPECT_EQ(s.find('x'), std::string::npos);
  EXPECT_NE(s.find("[t][INFO] fresh\n"), std::string::npos);
}

// The limit itself is still allowed: at 40000 bytes the old content stays and the new record
// follows it.
TEST_F(LogTest, ExactlyAtLimitIsAppendedTo) {
  fs::path f = dir_ / "TovikAI截图.log";
  { std::ofstream(f, std::ios::binary) << std::string(40000, 'x'); }
  fw::log::init(file_config(dir_));
  fw::log::write(Level::Info, "t", "appended");
  std::string s = fwtest::read_all(f);
  ASSERT_GT(s.size(), 40000u);
  EXPECT_EQ(s.substr(0, 40000), std::string(40000, 'x'));
  EXPECT_NE(s.find("[t][INFO] appended\n", 40000), std::string::npos);
}

TEST_F(LogTest, SizeIsNotLookedAtAgainAndInitIsOnce) {
  fs::path f = dir_ / "TovikAI截图.log";
  fw::log::init(file_config(dir_));
  // Takes the file past the limit while logging is running, where an init that looked at the size
  // would start it afresh.
  std::string big(50000, 'y');
  fw::log::write(Level::Info, "t", big);
  // A second init changes nothing: no truncation, threshold unchanged.
  auto c = file_config(dir_);
  c.threshold = Level::Trace;
  fw::log::init(c);
  EXPECT_FALSE(fw::log::enabled(Level::Debug));
  fw::log::write(Level::Info, "t", "after");
  auto lines = lines_of(fwtest::read_all(f));
  // Both records survive, so neither the later write nor the second init emptied the file.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(big), std::string::npos);
}

TEST_F(LogTest, ConfiguredThresholdApplies) {
  auto c = file_config(dir_);
  c.threshold = Level::Warn;
  fw::log::init(c);
  fw::log::write(Level::Info, "t", "no");
  fw::log::write(Level::Warn, "t", "yes");
  auto lines = lines_of(fwtest::read_all(dir_ / c.file_name));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN] yes"), std::string::npos);
}

// Eight threads write at once; a record torn or mixed with another would break the line count or
// the shape of a line.
TEST_F(LogTest, ThreadsWriteWholeLines) {
  fw::log::init(file_config(dir_));
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, as the loop variable changes while the thread runs.
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) fw::log::write(Level::Info, "thr", "t" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (auto& t : ts) t.join();
  auto lines = lines_of(fwtest::read_all(dir_ / "TovikAI截图.log"));
  ASSERT_EQ(lines.size(), 8u * 200u);
  for (const auto& l : lines) {
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // leading bracket.
    EXPECT_EQ(l.rfind("[", 0), 0u);
    EXPECT_NE(l.find("][thr][INFO] t"), std::string::npos);
  }
}

TEST_F(LogTest, MacroUsesTarget) {
  fw::log::init(file_config(dir_));
  // The macros take no target argument; they pick up this name from the scope they are used in.
  constexpr const char* kLogTarget = "framework::test";
  LOG_INFO("a=", 1, " b=", 2.5);
  // Below the default threshold, so only the first macro leaves a line.
  LOG_DEBUG("never");
  auto lines = lines_of(fwtest::read_all(dir_ / "TovikAI截图.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[framework::test][INFO] a=1 b=2.5"), std::string::npos);
}
