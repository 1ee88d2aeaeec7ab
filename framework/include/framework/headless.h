#pragma once
// The test backend: no display. Windows record every operation; events sent to
// pages are recorded; tests call in as pages and as the user.
#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/backend.h"
#include "framework/json.h"

namespace fw {

struct HeadlessOp {
  std::string op;     // "create", "show", "hide", "set_focus", "minimize", ...
  std::string label;  // the window
  Json detail;        // arguments, where there are any
  std::uint64_t seq = 0;  // its place among every op and event recorded
};

struct HeadlessFileDialog {
  FileDialog dialog;
  bool save = false;
};

struct HeadlessEvent {
  std::string label;  // the window whose page received it
  std::string event;
  Json payload;
  std::uint64_t seq = 0;  // its place among every op and event recorded
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;
  std::string name() const override { return "headless"; }
  Result<void> init(App& app) override;
  Result<std::shared_ptr<Window>> create_window(const WindowDesc& desc) override;
  void wake() override;
  int run() override;
  void quit(int code) override;

  // Services: dialogs answer from the scripted queues (a dialog with nothing
  // scripted is dismissed), the clipboard and started programs are recorded;
  // nothing is shown and nothing is started.
  bool show_message(const MessageDialog& d) override;
  std::optional<std::vector<std::string>> file_dialog(const FileDialog& d, bool save) override;
  Result<void> set_clipboard(ClipboardFormats formats) override;
  Result<void> spawn_detached(const std::vector<std::string>& argv) override;

  // As the user: the answers to the next dialogs, in order.
  void script_message_answer(bool confirmed);
  void script_file_answer(std::optional<std::vector<std::string>> paths);
  // What was shown and done, in order (cleared by clear_records).
  std::vector<MessageDialog> messages() const;
  std::vector<HeadlessFileDialog> file_dialogs() const;
  std::vector<std::vector<std::string>> spawned() const;
  // The formats last put on the clipboard (kept by clear_records), waiting for
  // bytes still in the making as a reader of the clipboard would.
  std::vector<std::pair<std::string, std::string>> clipboard() const;

  // Scripted monitors (none until set).
  void set_monitors(std::vector<Monitor> monitors);
  Result<std::vector<Monitor>> monitors() override;

  // The pointer, in physical desktop pixels (unknown until set).
  void set_cursor_position(std::optional<PointerPosition> p);
  Result<PointerPosition> cursor_position() override;

  // Screen capture: monitor `id` shows capture_pixel(id, x, y) at every physical
  // pixel. A scripted failure makes every capture of that monitor answer the
  // error until it is cleared with nullopt.
  Result<CapturedFrame> capture_monitor(const Monitor& m) override;
  static std::array<std::uint8_t, 4> capture_pixel(std::uint32_t id, std::uint32_t x, std::uint32_t y);
  void script_capture_failure(std::uint32_t id, std::optional<std::string> error);
  // The ids of the monitors captured, in order (cleared by clear_records).
  std::vector<std::uint32_t> captures() const;
  // As a desktop whose screen is read through the desktop portal (a Wayland
  // session): the monitors of one capture moment share one call, which
  // answers as scripted; a granted call hands over the whole desk, which each
  // monitor is cut out of. nullopt: captures as by default.
  enum class PortalAnswer { Granted, Denied, Missing, Failing };
  void script_portal(std::optional<PortalAnswer> answer);
  // The portal calls made since the last clear_records.
  int portal_calls() const;

  // Recording through a screen stream (a Wayland session's ScreenCast portal):
  // while scripted, recordings ask for a stream, which answers as scripted. A
  // granted stream serves, 30 times a second, frames of the monitor's physical
  // size in which the 16-pixel block (bx, by) of frame n is stream_pixel(id,
  // bx, by, n) (BGRx), and gives the restore token "token-<k>" for the k-th
  // stream opened.
  enum class StreamAnswer { Granted, Cancelled, Missing };
  void script_screen_stream(std::optional<StreamAnswer> answer);
  bool screen_stream_needed() override;
  Result<std::shared_ptr<ScreenStream>> open_screen_stream(const Monitor& m,
                                                           const std::string& restore_token) override;
  static std::array<std::uint8_t, 4> stream_pixel(std::uint32_t id, std::uint32_t bx, std::uint32_t by,
                                                  std::uint64_t frame);
  // The restore tokens the opens were given, in order, and how many streams
  // are open now.
  std::vector<std::string> screen_stream_tokens() const;
  int open_screen_streams() const;
  // Every open stream ends by itself, as when the monitor is unplugged.
  void end_screen_streams(const std::string& why);

  // Global shortcuts: a combination scripted as held by another program refuses
  // the grab; grabs and ungrabs are recorded; tests press and release the keys.
  Result<void> grab_shortcut(const Shortcut& s, const ShortcutAction& action) override;
  void ungrab_shortcut(const Shortcut& s) override;
  void script_shortcut_held_elsewhere(const std::string& text, bool held = true);
  // The service's texts of the combinations grabbed now, sorted.
  std::vector<std::string> grabbed_shortcuts() const;
  // What a grabbed combination was registered to do; nullopt when it is not
  // grabbed or does not parse.
  std::optional<ShortcutAction> grabbed_shortcut_action(const std::string& text) const;
  // "grab <text>" and "ungrab <text>", in order, since the last clear.
  std::vector<std::string> shortcut_history() const;
  void clear_shortcut_history();
  // As the user: one key event of a combination, as the keyboard sends it (on
  // the main thread; queued when called elsewhere). False when the text does
  // not parse or the combination is not grabbed.
  bool press_shortcut(App& app, const std::string& text, ShortcutState state = ShortcutState::Pressed);

  // The tray icon and the menu bar as given (shared, live items); the menu bar is
  // kept as a desktop without one would keep it. Addresses handed to the opener.
  Result<void> show_tray(const TrayIcon& icon) override;
  Result<void> show_app_menu(const Menu& menu_bar) override;
  Result<void> open_uri(const std::string& uri) override;
  std::optional<TrayIcon> tray() const;
  std::optional<Menu> app_menu() const;
  std::vector<std::string> opened_uris() const;
  // Scripted: the tray cannot be made (the error), or an address cannot be opened.
  void script_tray_failure(std::optional<std::string> error);
  void script_open_failure(std::optional<std::string> error);
  // As the user: chooses the item with this id (on the main thread; queued when
  // called elsewhere). False when no shown menu has such an item.
  bool choose_menu_item(App& app, const std::string& id);

  // Launch at login: the system's state, and failures of its three operations
  // (nullopt: it works). Operations are recorded as "query", "enable <text>",
  // "disable".
  void script_autostart(bool enabled);
  void script_autostart_failure(const std::string& operation, std::optional<std::string> error);
  bool autostart_state() const;
  std::vector<std::string> autostart_history() const;
  Result<bool> autostart_enabled(const std::filesystem::path& entry) override;
  Result<void> autostart_enable(const std::filesystem::path& entry, const std::string& text) override;
  Result<void> autostart_disable(const std::filesystem::path& entry) override;

  // The desktop's double-click time (nullopt, the desktop names none, until
  // scripted).
  void script_double_click_time(std::optional<int> ms);
  std::optional<int> double_click_time() override;
  // The activation tokens handed to the backend, in order.
  void keep_activation_token(ActivationToken token) override;
  std::vector<ActivationToken> activation_tokens() const;
  // The desktop's appearance (light until scripted), as the pages would be drawn.
  void script_appearance(Appearance a);
  Appearance appearance() override;

  // Records the op "release_memory" (no label) each time the quiet-time
  // release reaches the backend.
  void release_memory() override;

  // Runs queued main-thread work on the calling thread until none is left.
  void run_until_idle();

  std::vector<HeadlessOp> ops() const;
  std::vector<HeadlessEvent> events() const;
  void clear_records();

  // As a page in `label`: posts one message, returns its answer.
  struct Answer {
    bool ok = false;
    Json value;
  };
  std::future<Answer> invoke(const std::string& label, const std::string& message_json);
  // Pages: by default every window's page is ready as the window is made and
  // again at once after each reload. With held pages (windows made after the
  // call), a page stays loading until page_ready; reload and page_reloads
  // make it loading again. On the main thread; queued when called elsewhere.
  void hold_pages(bool held);
  void page_reloads(const std::string& label);
  void page_ready(const std::string& label);

  // As the user or the system.
  void request_close(const std::string& label);
  void set_fullscreen_state(const std::string& label, bool fullscreen);
  void resize(const std::string& label, double w, double h);
  // Another window takes the focus from this one.
  void lose_focus(const std::string& label);
  // The window is on the screen as soon as it is shown, but the main loop
  // hears of it `after` later: a wait for it to be on the screen is answered
  // then, with the moment it was asked (0: at once, as by default).
  void hear_shown_late(const std::string& label, std::chrono::milliseconds after);
  void reopen();
  void request_exit();

  // Internal use by headless windows.
  void record(HeadlessOp op);
  void record_event(HeadlessEvent ev);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // Each service keeps its state in its own file.
  struct Shortcuts;
  static std::shared_ptr<Shortcuts> make_shortcuts();
  std::shared_ptr<Shortcuts> shortcuts_ = make_shortcuts();
  struct Monitors;
  static std::shared_ptr<Monitors> make_monitors();
  std::shared_ptr<Monitors> monitors_ = make_monitors();
  // From init on, every scripted change is published to the app's copy.
  void attach_monitors(App& app);
  struct Streams;
  static std::shared_ptr<Streams> make_streams();
  std::shared_ptr<Streams> streams_ = make_streams();
  struct Captures;
  static std::shared_ptr<Captures> make_captures();
  std::shared_ptr<Captures> captures_ = make_captures();
  void clear_captures();
  struct Looks;
  static std::shared_ptr<Looks> make_looks();
  std::shared_ptr<Looks> looks_ = make_looks();
  struct Desktop;
  static std::shared_ptr<Desktop> make_desktop();
  std::shared_ptr<Desktop> desktop_ = make_desktop();
  struct Input;
  static std::shared_ptr<Input> make_input();
  std::shared_ptr<Input> input_ = make_input();
  struct Activation;
  static std::shared_ptr<Activation> make_activation();
  std::shared_ptr<Activation> activation_ = make_activation();
};

}  // namespace fw
