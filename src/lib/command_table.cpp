/*
 * Builds the list that ties each command name to its argument list, the place it runs and the
 * function behind it. The list is made on the first request and then shared unchanged with the
 * dispatcher, which looks a name up, checks the arguments against the declared types and only then
 * calls the entry's lambda. Lambdas read their arguments by position, so their index numbers have
 * to follow the order of the list declared beside them. The answer is a JSON value or a failure
 * text, with null standing for success without a value.
 */
#include "lib/command_table.h"

#include "commands/dialog.h"
#include "commands/edit.h"
#include "commands/preview.h"
#include "commands/screen_recording.h"
#include "commands/screenshot.h"
#include "commands/screenshot_region.h"
#include "commands/screenshot_shortcut.h"
#include "commands/shortcut_window.h"
#include "commands/system.h"
#include "commands/win.h"
#include "commands/wrap.h"

namespace vr_screenshot_lib {
namespace {
using T = ArgType;

// Adapts a function that only succeeds or fails: its error text is passed on as the failure, and
// success becomes JSON null.
CommandResult nothing(fw::Result<void> r) {
  if (!r) return fw::fail(r.error());
  return fw::Json();
}

// Read back as text 0 and u32 1 to 4. The coordinates are unsigned, so an x of -1 is rejected
// before the command runs. This list is filled during static initialization, so command_table()
// must not be called from another file's static initializer, which could run before it.
const std::vector<ArgSpec> kRegion = {{"monitorId", T::Text}, {"x", T::U32}, {"y", T::U32},
                                      {"width", T::U32},      {"height", T::U32}};
// Works on a copy, so kRegion keeps its five entries. The extra arguments follow the region and
// start at index 5: four extras give nine arguments, 0 to 8.
std::vector<ArgSpec> region_and(std::vector<ArgSpec> more) {
  auto v = kRegion;
  v.insert(v.end(), more.begin(), more.end());
  return v;
}
// Not interchangeable with kRegion: the screen is a number here instead of text, and x and y are
// signed, so an x of -1920 passes.
const std::vector<ArgSpec> kRecordingRegion = {{"screenId", T::U32}, {"x", T::I32}, {"y", T::I32},
                                               {"width", T::U32},    {"height", T::U32}};

// Names should be unique, since find_command returns the first match and a second entry of the
// same name would never be reached. Changing an argument list means renumbering the reads in its
// lambda: a wrong index or type compiles, then throws when the command is called.
std::vector<CommandSpec> build_table() {
  return {
      // screenshot
      // These three answer null either way; their failures go to the log.
      {"open_screenshot_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) -> CommandResult {
         (void)commands::screenshot::open_screenshot_event(app);
         return fw::Json();
       }},
      {"screenshot_panel_loaded_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation& call) -> CommandResult {
         (void)commands::screenshot::screenshot_panel_loaded_event(app, call.window_label);
         return fw::Json();
       }},
      {"drawn_screenshot_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) -> CommandResult {
         (void)commands::screenshot::drawn_screenshot_event(app);
         return fw::Json();
       }},
      // A page that is no capture panel is told so.
      {"screenshot_painted_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation& call) -> CommandResult {
         // The label comes from the call itself, so the page does not have to pass it as an
         // argument.
         return nothing(commands::screenshot::screenshot_painted_event(app, call.window_label));
       }},
      {"crop_image_event", kRegion, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) -> CommandResult {
         // The returned value is itself the answer. There is no failure branch here, so once the
         // arguments are read only an exception rejects the call.
         return fw::Json(commands::screenshot::crop_image_event(app, a.text(0), a.u32(1), a.u32(2), a.u32(3), a.u32(4)));
       }},
      {"screenshot_crop_event",
       region_and({{"maskData", T::Text}, {"actionType", T::Text}, {"filePath", T::Text}, {"autoSavePath", T::Text}}),
       RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) -> CommandResult {
         // Indexes 0 to 4 are the shared region; 5 to 8 are maskData, actionType, filePath and
         // autoSavePath.
         commands::screenshot::screenshot_crop_event(app, a.text(0), a.u32(1), a.u32(2), a.u32(3), a.u32(4), a.text(5),
                                                     a.text(6), a.text(7), a.text(8));
         return fw::Json();
       }},
      {"screenshot_qr_code_event", kRegion, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) -> CommandResult {
         // Starting from an array makes the answer an empty list when no code is found; a default
         // fw::Json would be null.
         fw::Json list = fw::Json::array();
         for (const auto& q : commands::screenshot::screenshot_qr_code_event(app, a.text(0), a.u32(1), a.u32(2),
                                                                             a.u32(3), a.u32(4)))
           list.push_back(commands::screenshot::to_json(q));
         return list;
       }},
      {"sync_screenshot_shortcut_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) {
         return nothing(commands::screenshot::sync_screenshot_shortcut_event(app));
       }},
      // edit
      {"preview_edit_image_event", {{"filePath", T::Text}, {"newFileName", T::Text}, {"operations", T::TextList}},
       RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) -> CommandResult {
         // The operations arrive as a list of strings. One item of another type rejects the whole
         // call before this runs.
         auto path = commands::edit::preview_edit_image_event(app, a.text(0), a.text(1), a.texts(2));
         if (!path) return fw::fail(path.error());
         // Success carries a value the page needs, so this entry cannot go through nothing(),
         // which would answer null.
         return fw::Json(*path);
       }},
      {"edit_image_save_event",
       {{"previewFilePath", T::Text}, {"screenshotFilePath", T::Text}, {"maskData", T::Text},
        {"saveAsAutoSave", T::Bool}, {"actionType", T::Text}, {"filePath", T::Text}},
       RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         // The Bool sits between texts, so index 3 is read with boolean() and the texts resume at
         // 4.
         return nothing(commands::edit::edit_image_save_event(app, a.text(0), a.text(1), a.text(2), a.boolean(3),
                                                              a.text(4), a.text(5)));
       }},
      // preview
      {"show_preview_window", {{"imgUrl", T::Text}, {"imageName", T::Text}, {"mode", T::Text}}, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) -> CommandResult {
         // Nothing is reported back from this call, so the page gets null unless an exception is
         // thrown.
         commands::preview::show_preview_window(app, a.text(0), a.text(1), a.text(2));
         return fw::Json();
       }},
      {"show_other_image", {{"opType", T::Text}, {"imageUrl", T::Text}}, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) -> CommandResult {
         commands::preview::show_other_image(app, a.text(0), a.text(1));
         return fw::Json();
       }},
      {"handle_window_action", {{"action", T::Text}}, RunOn::Task,
       [](fw::App& app, const Args& a, const fw::Invocation& call) {
         // Runs as a task, away from the main thread, and acts for the window that made the call.
         return nothing(commands::preview::handle_window_action(app, call.window_label, a.text(0)));
       }},
      // wrap
      {"open_choose_wrap_event", {}, RunOn::Task,
       [](fw::App& app, const Args&, const fw::Invocation&) -> CommandResult {
         // Has to stay RunOn::Task, because the function may not be called on the main thread.
         commands::wrap::open_choose_wrap_event(app);
         return fw::Json();
       }},
      {"choose_wrap_event", {{"wrapName", T::Text}, {"isMobile", T::Bool}, {"cursorX", T::I32}, {"cursorY", T::I32}},
       RunOn::Task,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         // The cursor position is signed, so a monitor left of or above the primary one, with
         // negative coordinates, can be named. A null answer does not prove that the picture was
         // framed, as framing failures are shown as toasts.
         return nothing(commands::wrap::choose_wrap_event(app, a.text(0), a.boolean(1), a.i32(2), a.i32(3)));
       }},
      {"mobile_wrap_screenshot_event", {{"wrapName", T::Text}}, RunOn::Task,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         // The function waits for the panel to leave the screen; as a task, that wait does not
         // hold up the main thread.
         return nothing(commands::wrap::mobile_wrap_screenshot_event(app, a.text(0)));
       }},
      // screen recording
      {"open_screen_recording_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) -> CommandResult {
         (void)commands::screen_recording::open_screen_recording_event(app);
         // The result is dropped here and in the next two entries, so the page gets null even when
         // the function reports a failure.
         return fw::Json();
       }},
      {"screen_recording_panel_loaded_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation& call) -> CommandResult {
         (void)commands::screen_recording::screen_recording_panel_loaded_event(app, call.window_label);
         return fw::Json();
       }},
      {"drawn_screen_recording_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) -> CommandResult {
         (void)commands::screen_recording::drawn_screen_recording_event(app);
         return fw::Json();
       }},
      {"start_screen_recording_event", [] {
         // This lambda is called on the spot while the table is built. It extends a copy of the
         // region, which puts clarity at index 5 and format at 6.
         auto v = kRecordingRegion;
         v.push_back({"clarity", T::Text});
         v.push_back({"format", T::Text});
         return v;
       }(), RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         return nothing(commands::screen_recording::start_screen_recording_event(
             app, a.u32(0), a.i32(1), a.i32(2), a.u32(3), a.u32(4), a.text(5), a.text(6)));
       }},
      {"set_recording_start_time_event", [] {
         // Here the extra argument comes first, which moves every region index up by one compared
         // with start_screen_recording_event.
         std::vector<ArgSpec> v = {{"seconds", T::F32}};
         v.insert(v.end(), kRecordingRegion.begin(), kRecordingRegion.end());
         return v;
       }(), RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         // With seconds at 0, screenId is 1, x and y are 2 and 3, width and height are 4 and 5.
         return nothing(commands::screen_recording::set_recording_start_time_event(
             app, a.f32(0), a.u32(1), a.i32(2), a.i32(3), a.u32(4), a.u32(5)));
       }},
      {"pause_screen_recording_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) {
         return nothing(commands::screen_recording::pause_screen_recording_event(app));
       }},
      // Answered once the new segment records, which may take seconds.
      {"resume_screen_recording_event", {}, RunOn::Task,
       [](fw::App& app, const Args&, const fw::Invocation&) {
         // Waiting for the segment on the main thread would block it for that long.
         return nothing(commands::screen_recording::resume_screen_recording_event(app));
       }},
      {"stop_screen_recording_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) {
         return nothing(commands::screen_recording::stop_screen_recording_event(app));
       }},
      {"cancel_screen_recording_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) {
         return nothing(commands::screen_recording::cancel_screen_recording_event(app));
       }},
      {"sync_recording_shortcut_event", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) {
         return nothing(commands::screen_recording::sync_recording_shortcut_event(app));
       }},
      {"crop_video_event",
       {{"actionType", T::Text}, {"format", T::Text}, {"startTime", T::F32}, {"endTime", T::F32},
        {"outputPath", T::Text}, {"cropAdjusted", T::Bool}},
       RunOn::Task,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         // The two times accept any JSON number, so an integer 3 works as well as 3.5. They are
         // read as floats at 2 and 3, between texts.
         return nothing(commands::screen_recording::crop_video_event(app, a.text(0), a.text(1), a.f32(2), a.f32(3),
                                                                     a.text(4), a.boolean(5)));
       }},
      // windows and panels
      {"hide_fullscreen_panel", {{"panelType", T::Text}, {"flag", T::Text}}, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         return nothing(commands::win::hide_fullscreen_panel(app, a.text(0), a.text(1)));
       }},
      {"show_window", {{"label", T::Text}}, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         return nothing(commands::win::show_window(app, a.text(0)));
       }},
      {"hide_panel", {{"label", T::Text}}, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) -> CommandResult {
         // Unlike hide_dialog_window below, this has no result to pass on, so the answer is null.
         commands::win::hide_panel(app, a.text(0));
         return fw::Json();
       }},
      {"hide_dialog_window", {{"label", T::Text}}, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         return nothing(commands::win::hide_dialog_window(app, a.text(0)));
       }},
      {"show_toast_window", {{"toastType", T::Text}, {"message", T::Text}, {"monitorId", T::Text}}, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) -> CommandResult {
         commands::win::show_toast_window(app, a.text(0), a.text(1), a.text(2));
         return fw::Json();
       }},
      {"open_dialog_event",
       {{"actionType", T::Text}, {"base64Data", T::Text}, {"windowId", T::Text}, {"qrcodeList", T::Text}},
       RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         // qrcodeList is declared as Text, so the page has to send the list as one string; a JSON
         // array is rejected as a type failure.
         return nothing(commands::dialog::open_dialog_event(app, a.text(0), a.text(1), a.text(2), a.text(3)));
       }},
      // system
      {"copy_file_to_clipboard", {{"path", T::Text}}, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation&) {
         return nothing(commands::system::copy_file_to_clipboard(app, a.text(0)));
       }},
      {"switch_auto_start", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) -> CommandResult {
         commands::system::switch_auto_start(app);
         return fw::Json();
       }},
      {"unregister_screenshot_shortcut", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) -> CommandResult {
         commands::system::unregister_screenshot_shortcut(app);
         return fw::Json();
       }},
      {"unregister_recording_shortcut", {}, RunOn::Main,
       [](fw::App& app, const Args&, const fw::Invocation&) -> CommandResult {
         commands::system::unregister_recording_shortcut(app);
         return fw::Json();
       }},
      // The shortcut window's fields record keys with the keyboard held.
      {"hold_shortcut_keyboard", {{"hold", T::Bool}}, RunOn::Main,
       [](fw::App& app, const Args& a, const fw::Invocation& call) {
         // hold must be a JSON boolean; 1 or "true" is rejected. The calling window's label goes
         // along with it.
         return nothing(commands::shortcut_window::hold_shortcut_keyboard(app, call.window_label, a.boolean(0)));
       }},
  };
}

}  // namespace

// The local static is built once, even when several threads ask first at the same time. It never
// changes afterwards, so pointers to its entries stay valid, and tasks rely on that.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

}  // namespace vr_screenshot_lib
