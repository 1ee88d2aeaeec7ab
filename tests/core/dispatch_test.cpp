/*
 * Checks how a command name and its JSON arguments become typed values or a refusal text. Most
 * tests look up a spec with find_command, build an invocation by hand and give both to read_args,
 * so no command function runs. The last test sends calls through the bridge of a headless app
 * instead, lets the loop go idle and then reads the replies. Failure texts are mostly compared
 * whole, so a change of wording in the argument reader has to be made here too.
 */
#include <gtest/gtest.h>

#include <set>

#include "lib/command_table.h"
#include "test_app.h"

namespace {
using vr_screenshot_lib::find_command;
using vr_screenshot_lib::read_args;

// Leaves raw_payload as constructed, so the reader looks at the keyed JSON; the bytes test further
// down sets that flag on its own invocation.
fw::Invocation call_with(const std::string& cmd, const std::string& args_json) {
  fw::Invocation c;
  c.command = cmd;
  c.args = fw::Json::parse(args_json);
  return c;
}

// Returns the refusal text, or "<ok>" when the arguments were accepted, so a row that wrongly
// passes shows up as a readable mismatch. An unknown command is recorded as a failure and gives an
// empty string: EXPECT does not stop the function, hence the separate null check before the spec
// is dereferenced.
std::string failure_of(const std::string& cmd, const std::string& args_json) {
  const auto* spec = find_command(cmd);
  EXPECT_NE(spec, nullptr) << cmd;
  if (!spec) return {};
  auto r = read_args(*spec, call_with(cmd, args_json));
  return r ? std::string("<ok>") : r.error();
}

TEST(Dispatch, TheTableHoldsEveryCommandOnce) {
  std::set<std::string> names;
  for (const auto& c : vr_screenshot_lib::command_table()) {
    // insert reports false in `second` when the name is already in the set, which is how a
    // duplicate entry is caught.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_TRUE(static_cast<bool>(c.fn)) << c.name << " has no function";
  }
  // Adding or removing a command means changing this count as well.
  EXPECT_EQ(names.size(), 38u);
  // These five have to be marked to run as tasks; a changed marking is reported with the command's
  // name.
  for (const char* async : {"open_choose_wrap_event", "choose_wrap_event", "mobile_wrap_screenshot_event",
                            "crop_video_event", "handle_window_action"})
    EXPECT_EQ(find_command(async)->run_on, vr_screenshot_lib::RunOn::Task) << async;
}

TEST(Dispatch, ArgumentFailuresNameTheFirstBadKey) {
  // Holds four of the five keys and no braces, so the first row, which adds the braces, lacks just
  // `height`.
  const std::string region = R"("monitorId":"1","x":0,"y":0,"width":10)";
  struct Case {
    const char* cmd;
    std::string args;
    std::string failure;
  } cases[] = {
      {"crop_image_event", "{" + region + "}",
       "invalid args `height` for command `crop_image_event`: command crop_image_event missing required key height"},
      {"crop_image_event", R"({"monitorId":"1","x":1.5,"y":0,"width":1,"height":1})",
       "invalid args `x` for command `crop_image_event`: invalid type: floating point `1.5`, expected u32"},
      {"crop_image_event", R"({"monitorId":"1","x":-1,"y":0,"width":1,"height":1})",
       "invalid args `x` for command `crop_image_event`: invalid value: integer `-1`, expected u32"},
      {"crop_image_event", R"({"monitorId":"1","x":4294967296,"y":0,"width":1,"height":1})",
       "invalid args `x` for command `crop_image_event`: invalid value: integer `4294967296`, expected u32"},
      {"crop_image_event", R"({"monitorId":"1","x":"12","y":0,"width":1,"height":1})",
       "invalid args `x` for command `crop_image_event`: invalid type: string \"12\", expected u32"},
      {"crop_image_event", R"({"monitorId":1,"x":0,"y":0,"width":1,"height":1})",
       "invalid args `monitorId` for command `crop_image_event`: invalid type: integer `1`, expected a string"},
      // Two keys missing: only the first in the table's order.
      {"crop_image_event", R"({"monitorId":"1","x":0})",
       "invalid args `y` for command `crop_image_event`: command crop_image_event missing required key y"},
      {"start_screen_recording_event", R"({"screenId":-1,"x":0,"y":0,"width":1,"height":1,"clarity":"720P","format":"MP4"})",
       "invalid args `screenId` for command `start_screen_recording_event`: invalid value: integer `-1`, expected u32"},
      {"preview_edit_image_event", R"({"filePath":"a","newFileName":"b","operations":["flip",3]})",
       "invalid args `operations` for command `preview_edit_image_event`: invalid type: integer `3`, expected a string"},
      {"preview_edit_image_event", R"({"filePath":"a","newFileName":"b","operations":"flip"})",
       "invalid args `operations` for command `preview_edit_image_event`: invalid type: string \"flip\", expected a sequence"},
      {"choose_wrap_event", R"({"wrapName":"a.png","isMobile":1,"cursorX":0,"cursorY":0})",
       "invalid args `isMobile` for command `choose_wrap_event`: invalid type: integer `1`, expected a boolean"},
      {"choose_wrap_event", R"({"wrapName":"a.png","isMobile":true,"cursorX":2147483648,"cursorY":0})",
       "invalid args `cursorX` for command `choose_wrap_event`: invalid value: integer `2147483648`, expected i32"},
  };
  // The rows pin both sides of a rule: 1.5 is a wrong type but -1 a wrong value for a u32.
  // 4294967296 is one above the largest u32, and 2147483648 one above the largest i32.
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.cmd, c.args), c.failure) << c.args;
}

TEST(Dispatch, AcceptedValues) {
  const auto* start = find_command("start_screen_recording_event");
  // Values at the limits must pass: y is the smallest i32 and width the largest u32. The unknown
  // key `extra` is ignored, not refused.
  auto a = read_args(*start, call_with("start_screen_recording_event",
                                       R"({"screenId":1,"x":-20,"y":-2147483648,"width":4294967295,"height":1,"clarity":"720P","format":"GIF","extra":[1]})"));
  ASSERT_TRUE(a) << a.error();
  // Values are fetched by position, counted from zero: screenId 0, x 1, y 2, width 3, height 4,
  // clarity 5, format 6.
  EXPECT_EQ(a->i32(1), -20);
  // Written as a subtraction because 2147483648 does not fit an int, so a plain negated literal
  // would have a wider type.
  EXPECT_EQ(a->i32(2), -2147483647 - 1);
  EXPECT_EQ(a->u32(3), 4294967295u);
  EXPECT_EQ(a->text(6), "GIF");

  const auto* set = find_command("set_recording_start_time_event");
  auto b = read_args(*set, call_with("set_recording_start_time_event",
                                     R"({"seconds":3,"screenId":1,"x":0,"y":0,"width":1,"height":1})"));
  ASSERT_TRUE(b) << b.error();
  // The JSON holds the integer 3; a float argument takes it as 3.0.
  EXPECT_FLOAT_EQ(b->f32(0), 3.0f);

  const auto* open = find_command("open_screenshot_event");
  // Passes with nothing but an unknown key, so this command has no required argument.
  EXPECT_TRUE(read_args(*open, call_with("open_screenshot_event", R"({"anything":1})")));
}

TEST(Dispatch, BytesPayloadIsRefusedForKeyedCommands) {
  const auto* spec = find_command("show_window");
  fw::Invocation c;
  c.command = "show_window";
  // args stays unset here; the flag alone must lead to the bytes message instead of the "missing
  // required key" one.
  c.raw_payload = true;
  auto r = read_args(*spec, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `label` for command `show_window`: command show_window expected a value for key label but the IPC call used a bytes payload");
}

TEST(Dispatch, EveryCallIsAnsweredOnceThroughTheBridge) {
  tovik_test::HeadlessRun run(tovik_test::make_temp_dir("dispatch"));
  run.run([](fw::App&, fw::HeadlessBackend& b) {
    auto unknown = b.invoke("main", R"({"cmd":"no_such_command","args":{}})");
    auto missing = b.invoke("main", R"({"cmd":"crop_image_event","args":{}})");
    auto async = b.invoke("main", R"({"cmd":"choose_wrap_event","args":{"wrapName":"..","isMobile":false,"cursorX":0,"cursorY":0}})");
    // The three calls are sent first and answered while the loop runs, so the replies are read
    // after this.
    b.run_until_idle();
    auto u = unknown.get();
    EXPECT_FALSE(u.ok);
    EXPECT_NE(u.value.get<std::string>().find("no_such_command"), std::string::npos);
    auto m = missing.get();
    EXPECT_FALSE(m.ok);
    // The same text read_args gives directly: the bridge passes it on unchanged, and of the
    // missing keys it names just the first.
    EXPECT_EQ(m.value, "invalid args `monitorId` for command `crop_image_event`: command crop_image_event missing required key monitorId");
    auto a = async.get();  // answered from a task thread
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.value.is_string());
  });
}

}  // namespace
