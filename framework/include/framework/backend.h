#pragma once
// What a platform backend provides to the framework. The core never uses this
// header; tests reach the headless backend through framework/headless.h.
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/activation.h"
#include "framework/appearance.h"
#include "framework/capture.h"
#include "framework/context.h"
#include "framework/dialogs.h"
#include "framework/monitors.h"
#include "framework/result.h"
#include "framework/screen_stream.h"
#include "framework/shortcuts.h"
#include "framework/tray.h"
#include "framework/window.h"

namespace fw {

class App;

// The bytes of one offered clipboard format. They may still be in the making on
// another thread; whoever reads them waits until they are there (empty bytes:
// the format could not be made, and nothing is handed over).
using ClipboardBytes = std::shared_future<std::string>;
inline ClipboardBytes ready_clipboard_bytes(std::string bytes) {
  std::promise<std::string> p;
  p.set_value(std::move(bytes));
  return p.get_future().share();
}
using ClipboardFormats = std::vector<std::pair<std::string, ClipboardBytes>>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string name() const = 0;
  // Called once by build(); the backend keeps the pointer.
  virtual Result<void> init(App& app) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowDesc& desc) = 0;
  // Schedules App::drain_main_queue() on the main loop (thread-safe).
  virtual void wake() = 0;
  // Called between the windows that the set-up step builds: lets the web
  // engine's own work that is ready run for a moment (starting the web process,
  // serving the first page), without running the application's queued work.
  // Page commands that come in meanwhile wait for the end of the set-up step.
  virtual void let_pages_progress() {}
  // Called by the set-up step (App::let_first_page_show): the same, for as
  // long as the first page to load has not said it is ready and painted (or
  // been given up on).
  virtual void let_first_page_show() {}
  // Runs the loop until quit(); returns the code given to quit().
  virtual int run() = 0;
  virtual void quit(int code) = 0;

  // Services below are called on the main thread. A backend without one answers
  // the "not supported" error (or dismisses the dialog).
  virtual bool show_message(const MessageDialog& d) { (void)d; return false; }
  // Shows the box and returns; `answered` runs once on the main thread. This
  // default answers from show_message at once.
  virtual void show_message_async(const MessageDialog& d, std::function<void(bool)> answered) {
    answered(show_message(d));
  }
  // The chosen paths at once, for a backend whose dialogs answer without the
  // user (the headless one); a backend with real dialogs overrides
  // file_dialog_async instead.
  virtual std::optional<std::vector<std::string>> file_dialog(const FileDialog& d, bool save) {
    (void)d; (void)save; return std::nullopt;
  }
  // Shows the dialog and returns; `answered` runs once on the main thread with
  // the chosen paths, or nothing when dismissed. This default answers from
  // file_dialog at once.
  virtual void file_dialog_async(const FileDialog& d, bool save,
                                 std::function<void(std::optional<std::vector<std::string>>)> answered) {
    answered(file_dialog(d, save));
  }
  // One clipboard entry offering each (MIME type, bytes) pair; we stay the owner.
  // Ownership is taken at once, whether or not the bytes are ready.
  virtual Result<void> set_clipboard(ClipboardFormats formats) {
    (void)formats; return Error{"the clipboard is not available"};
  }
  // The monitors as the system reports them (normalise_monitors sorts them).
  virtual Result<std::vector<Monitor>> monitors() { return std::vector<Monitor>{}; }
  // The pointer in physical desktop pixels.
  virtual Result<PointerPosition> cursor_position() { return Error{"the pointer position is not available"}; }
  // The pixels `m` shows now, at its full resolution (points times scale factor).
  virtual Result<CapturedFrame> capture_monitor(const Monitor& m) {
    (void)m; return Error{"screen capture is not available"};
  }
  // The same from any thread other than the main one, without waiting for the
  // main thread; nullopt when this backend captures on the main thread only.
  virtual std::optional<Result<CapturedFrame>> capture_monitor_off_main(const Monitor& m) {
    (void)m; return std::nullopt;
  }
  // Recording: whether the screen comes through a stream (screen_stream.h),
  // and opening one for the monitor, off the main thread.
  virtual bool screen_stream_needed() { return false; }
  virtual Result<std::shared_ptr<ScreenStream>> open_screen_stream(const Monitor& m,
                                                                   const std::string& restore_token) {
    (void)m; (void)restore_token; return Error{"a screen stream is not available"};
  }
  // Opens a file (an absolute path) with the desktop's default application
  // for its type; no shell. The default starts xdg-open.
  virtual Result<void> open_file(const std::string& path);
  // Starts a program with arguments, detached; no shell.
  virtual Result<void> spawn_detached(const std::vector<std::string>& argv);
  // Global shortcuts: holds the keys of one combination for the whole desktop
  // (fails with a text when another program holds them); its key events come
  // back through dispatch_shortcut_event on the main thread. `action` is what
  // the combination does, for a desktop that binds the keys itself.
  virtual Result<void> grab_shortcut(const Shortcut& s, const ShortcutAction& action) {
    (void)s; (void)action; return Error{"global shortcuts are not available"};
  }
  virtual void ungrab_shortcut(const Shortcut& s) { (void)s; }
  // Opens an address with the desktop's default handler for its scheme, no shell.
  virtual Result<void> open_uri(const std::string& uri);
  // The tray icon and the menu bar (tray.h). The items stay shared with the
  // caller: the backend watches them for changes.
  virtual Result<void> show_tray(const TrayIcon& icon) { (void)icon; return Error{"the tray is not available"}; }
  virtual Result<void> show_app_menu(const Menu& menu_bar) { (void)menu_bar; return {}; }
  // Launch at login (autostart.h): the entry file and what it holds.
  virtual Result<bool> autostart_enabled(const std::filesystem::path& entry) {
    (void)entry; return Error{"launch at login is not available"};
  }
  virtual Result<void> autostart_enable(const std::filesystem::path& entry, const std::string& text) {
    (void)entry; (void)text; return Error{"launch at login is not available"};
  }
  virtual Result<void> autostart_disable(const std::filesystem::path& entry) {
    (void)entry; return Error{"launch at login is not available"};
  }
  // The desktop's double-click time in milliseconds (input.h); nullopt when
  // the desktop names none.
  virtual std::optional<int> double_click_time() { return std::nullopt; }
  // Main thread, once the program has been quiet after big jobs (memory.h):
  // hands back what the backend keeps only for speed where making it again
  // costs little, such as the toolkit's upload buffers, and asks the web
  // engine to let go of what its pages no longer reach.
  virtual void release_memory() {}
  // Main thread: whether a window of the program is on the screen, or shown
  // and about to come on it; the release above waits while one is. This
  // default asks every window of `app` whether it is shown.
  virtual bool anything_on_screen(App& app);
  // The light or dark appearance the pages are drawn in now.
  virtual Appearance appearance() { return Appearance::Light; }
  // Main thread: the token the next window that takes the keyboard is
  // presented with (activation.h).
  virtual void keep_activation_token(ActivationToken token) { (void)token; }
};

std::unique_ptr<Backend> make_gtk_backend();

}  // namespace fw
