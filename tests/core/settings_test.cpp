// The typed readers of the settings keys and the label and file-name forms.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/screenshot.h"
#include "framework/log.h"
#include "framework/store.h"
#include "lib/labels.h"
#include "lib/settings.h"
#include "test_app.h"
#include "utils/store.h"

namespace {
namespace settings = vr_screenshot_lib::settings;
namespace labels = vr_screenshot_lib::labels;
using Ids = std::vector<std::uint32_t>;

TEST(ScreenIdsRule, KeepsWholeNumbersThatFit32BitsAndNamesTheRest) {
  auto parsed = settings::parse_screen_ids(
      fw::Json::parse(R"([1, 11, 4294967295, "7", -3, 2.0, 1.5, 4294967296, null, true, [4]])"));
  ASSERT_TRUE(parsed) << parsed.error();
  // 2.0 is accepted as 2 because its value is whole, and 4294967295 is the last number that fits;
  // 4294967296 is one too large. The order of the input is kept.
  EXPECT_EQ(parsed->ids, (Ids{1, 11, 4294967295u, 2}));
  // Rejected entries keep their original JSON values and order, so a caller can name them in a
  // message.
  EXPECT_EQ(fw::Json(parsed->dropped), fw::Json::parse(R"(["7", -3, 1.5, 4294967296, null, true, [4]])"));
  for (const char* not_a_list : {R"("1")", "7", "{}", "null"}) {
    auto r = settings::parse_screen_ids(fw::Json::parse(not_a_list));
    ASSERT_FALSE(r) << not_a_list;
    // A value that is no list fails as a whole, with its JSON text in the error.
    EXPECT_EQ(r.error(), std::string("screen_ids is not a list: ") + not_a_list);
  }
}

// Runs `body` in one start of the program and answers the log of the run.
std::string run_logged(const std::function<void(fw::App&)>& body) {
  const auto root = tovik_test::make_temp_dir("settings");
  fw::log::reset_for_tests();
  {
    // The block ends the app before the stores are closed and the log is read. If the app does not
    // start, the log is answered as empty, and the caller's searches in it fail.
    tovik_test::HeadlessRun run(root);
    if (!run.app) return {};
    run.run([&](fw::App& app, fw::HeadlessBackend&) { body(app); });
  }
  fw::Store::close_all_for_tests();
  return tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
}

// Stores the value, or removes the key for nullopt.
void put(fw::App& app, const std::string& key, const std::optional<fw::Json>& value) {
  auto s = app.store();
  ASSERT_TRUE(s);
  // An absent key and a key holding null are different things to a reader, so absence is made by
  // removing the key.
  if (value) (*s)->set(key, *value);
  else (*s)->remove(key);
}

TEST(SettingsReaders, AbsentKeysWrongTypesAndDroppedEntries) {
  using Value = std::optional<fw::Json>;  // nullopt: absent
  const std::string log = run_logged([](fw::App& app) {
    struct IdCase {
      Value stored;
      // A single bad entry separates the two modes: [7, -1, 42] fails the strict read, while the
      // lenient one gives 7 and 42 and logs a warning. A value that is no list fails both.
      std::optional<Ids> strict, lenient;  // nullopt: the read fails
    } id_cases[] = {
        {std::nullopt, Ids{}, Ids{}},
        {fw::Json::parse("[7, 42]"), Ids{7, 42}, Ids{7, 42}},
        {fw::Json::parse("[7, -1, 42]"), std::nullopt, Ids{7, 42}},
        {fw::Json("7"), std::nullopt, std::nullopt},
    };
    for (const auto& c : id_cases) {
      SCOPED_TRACE(c.stored ? c.stored->dump() : "absent");
      put(app, settings::kScreenIds, c.stored);
      auto strict = settings::read_screen_ids(app, settings::BadEntry::Fail);
      auto lenient = settings::read_screen_ids(app, settings::BadEntry::DropWithWarning);
      // Must stop the case on a mismatch, since the lines below dereference the results.
      ASSERT_EQ(strict.ok(), c.strict.has_value()) << (strict ? "" : strict.error());
      ASSERT_EQ(lenient.ok(), c.lenient.has_value()) << (lenient ? "" : lenient.error());
      if (c.strict) EXPECT_EQ(*strict, *c.strict);
      if (c.lenient) EXPECT_EQ(*lenient, *c.lenient);
    }

    struct BoolCase {
      Value stored;
      std::optional<bool> copy_auto_save;  // nullopt: the read fails
      bool flag;
    } bool_cases[] = {
        {std::nullopt, false, false},    {fw::Json(true), true, true},       {fw::Json(false), false, false},
        {fw::Json("true"), std::nullopt, false}, {fw::Json(1), std::nullopt, false},
    };
    for (const auto& c : bool_cases) {
      SCOPED_TRACE(c.stored ? c.stored->dump() : "absent");
      put(app, settings::kCopyAutoSave, c.stored);
      auto read = settings::read_copy_auto_save(app);
      ASSERT_EQ(read.ok(), c.copy_auto_save.has_value());
      if (read) EXPECT_EQ(*read, *c.copy_auto_save);
      else EXPECT_EQ(read.error(), "copy_auto_save is not a boolean: " + c.stored->dump());
      // The flag reader has no error to return: a value of the wrong type reads as false and
      // leaves a warning, which is looked for in the log at the end.
      EXPECT_EQ(settings::read_flag(app, settings::kCopyAutoSave), c.flag);
    }
    // The start-up rule reads an absent copy_auto_save as true.
    put(app, settings::kCopyAutoSave, std::nullopt);
    // The third argument is the answer for an absent key; the same key read through
    // read_copy_auto_save gives false.
    EXPECT_EQ(*settings::read_bool(app, settings::kCopyAutoSave, true), true);

    struct ShortcutCase {
      Value stored;
      // An absent key reads as "first_registry" and a stored empty text stays empty, so a caller
      // can tell a shortcut never set from one that was cleared.
      std::optional<std::string> text;  // nullopt: the read fails
    } shortcut_cases[] = {
        {std::nullopt, "first_registry"},
        {fw::Json(""), ""},
        {fw::Json("Cmd+Shift+Z"), "Cmd+Shift+Z"},
        {fw::Json(42), std::nullopt},
    };
    for (const auto& c : shortcut_cases) {
      SCOPED_TRACE(c.stored ? c.stored->dump() : "absent");
      put(app, settings::kShortcutRecording, c.stored);
      auto read = settings::read_shortcut(app, settings::kShortcutRecording);
      ASSERT_EQ(read.ok(), c.text.has_value());
      if (read) EXPECT_EQ(*read, *c.text);
      else EXPECT_EQ(read.error(), "shortcut_recording holds 42, not a text");
    }
  });
  const std::string warn = "[vr_screenshot_lib::settings][WARN] ";
  // This warning comes from the lenient read of [7, -1, 42]. The searches stand after the run
  // because the log is available only once it has ended.
  EXPECT_NE(log.find(warn + "[screen_ids] left out the entry -1, which is no monitor id"), std::string::npos) << log;
  EXPECT_NE(log.find(warn + "[copy_auto_save] holds \"true\", not a boolean; read as false"), std::string::npos);
  EXPECT_NE(log.find(warn + "[copy_auto_save] holds 1, not a boolean; read as false"), std::string::npos);
}

// A first start whose data folder cannot be made (a read-only file system;
// here a file stands where the folder's parent should be, which stops root
// too): the settings set-up writes are read back from memory, the shortcut's
// capture goes ahead, and the failure to save is said once as an error toast,
// however many saves, the core's or a page's, fail after it.
TEST(SettingsInMemory, ADataFolderThatCannotBeMade) {
  namespace fs = std::filesystem;
  namespace shot = vr_screenshot_lib::commands::screenshot;
  const auto root = tovik_test::make_temp_dir("settings-blocked");
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // app starts.
  std::ofstream(root / "blocked") << "a file, not a folder";
  fw::AppPaths paths = tovik_test::paths_under(root);
  // Only the data and log folders move below the blocking file. The temporary folder keeps its
  // usual place, which is why the capture can still be written.
  paths.data_dir = paths.local_data_dir = root / "blocked" / "data";
  paths.log_dir = paths.data_dir / "logs";
  fw::log::reset_for_tests();
  {
    tovik_test::HeadlessRun run(root, {}, paths);
    ASSERT_TRUE(run.app);
    run.backend->set_monitors({tovik_test::monitor(7, 0, 0, 64, 40, true)});
    run.run([&](fw::App& app, fw::HeadlessBackend& b) {
      b.run_until_idle();
      auto ids = settings::read_screen_ids(app, settings::BadEntry::Fail);
      ASSERT_TRUE(ids) << ids.error();
      // The test never stores this key: start-up wrote the id of the one monitor set above, and it
      // is read back although nothing could be saved to disk.
      EXPECT_EQ(*ids, Ids{7});
      auto auto_save = settings::read_copy_auto_save(app);
      ASSERT_TRUE(auto_save) << auto_save.error();
      // Proves that the value was really stored in memory, as this reader gives false for an
      // absent key.
      EXPECT_TRUE(*auto_save);
      auto s = app.store();
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ((*s)->get(settings::kSaveTime), fw::Json("permanent"));
      EXPECT_TRUE((*s)->has(settings::kDeviceId));

      ASSERT_TRUE(shot::screenshot_panel_loaded_event(app, labels::screenshot_panel(7)));
      auto captured = shot::open_screenshot_event(app);
      ASSERT_TRUE(captured) << captured.error();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // The capture ends on other threads, so the main thread is served until none is in progress.
      // If the time runs out, the loop just stops and the check of the file fails.
      while (shot::captures_in_progress(app) > 0 && std::chrono::steady_clock::now() < give_up) {
        b.run_until_idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(fs::is_regular_file(paths.temp_dir / labels::capture_file(7)));

      // Further changes by two routes and an explicit flush give saving more chances to fail; the
      // toast must still have appeared exactly once.
      vr_screenshot_lib::utils::store::set_store_value(app, settings::kUsedScreenRecording, true);
      (*s)->set("hide_home_screenshot", true);
      (*s)->flush();
      b.run_until_idle();
      EXPECT_EQ(tovik_test::toasts(b), std::vector<std::string>{"error:设置保存失败，更改仅本次有效"});
    });
  }
  fw::Store::close_all_for_tests();
}

TEST(LabelForms, PerMonitorLabelsAndFileNames) {
  EXPECT_EQ(labels::screenshot_panel(11), "screenshot_panel_11");
  // The largest 32-bit id shows that numbers are written as unsigned.
  EXPECT_EQ(labels::screen_recording_panel(4294967295u), "screen_recording_panel_4294967295");
  EXPECT_EQ(labels::scroll_screenshot_panel(3), "scroll_screenshot_panel_3");
  EXPECT_EQ(labels::dialog_panel("2"), "dialog_panel_2");
  EXPECT_EQ(labels::preview_panel(1), "preview_panel_1");
  EXPECT_EQ(labels::capture_file(7), "screenshot_bg_7.png");

  // The monitor id of a label is the text after its last "_".
  struct IdCase {
    const char* label;
    const char* id;
  } id_cases[] = {{"screen_recording_panel_11", "11"}, {"dialog_panel_", ""}, {"main", ""}, {"toast_panel", "panel"}};
  // A label without "_" and one that ends in it both give an empty id. "toast_panel" gives
  // "panel", so the answer need not be a number and a caller must not take it for one.
  for (const auto& c : id_cases) EXPECT_EQ(labels::monitor_id_of(c.label), c.id) << c.label;

  EXPECT_TRUE(labels::is_preview_panel("preview_panel_1"));
  // The form must stand at the start of the label; finding it further in is not enough.
  EXPECT_FALSE(labels::is_preview_panel("main_preview_panel_1"));

  struct NameCase {
    const char* name;
    bool automatic;
  } name_cases[] = {{"1700000000000.png", true},  {"170000000000.png", false}, {"17000000000001.png", false},
                    {"170000000000a.png", false}, {"1700000000000.PNG", false}, {"1700000000000.png.png", false}};
  // Exactly 13 digits followed by a lower-case ".png" and nothing more: 12 or 14 digits, a letter
  // among them or a second ending are refused.
  for (const auto& c : name_cases) EXPECT_EQ(labels::is_auto_save_file(c.name), c.automatic) << c.name;
}

}  // namespace
