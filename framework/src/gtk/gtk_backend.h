#pragma once
// The desktop backend: GTK 3 windows on X11, each holding one WebKitGTK web
// view. Every web view shares one web process and one settings object; pages
// come from the embedded assets through the "tovik" URI scheme.
//
// Threading: every GTK and WebKit call happens on the thread that called
// init() (the main thread). Window methods called elsewhere are handed to the
// main thread through App::post / App::run_on_main.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/window.h"
#include "common/web_process_growth.h"
#include "gtk/stream_service.h"

namespace fw {

class CaptureService;
class PanelPlacement;
class DeskScales;
class ClipboardMirror;
class GtkWindowImpl;
class ShortcutService;
class GtkTray;
class GtkAppearance;
class GtkActivation;

// The X keysym (equal to the GDK key value) of a shortcut's key code ("KeyZ"),
// 0 when there is none.
unsigned long x11_keysym_for(const std::string& code);

class GtkBackend : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;
  std::string name() const override { return "gtk"; }
  Result<void> init(App& app) override;
  Result<std::shared_ptr<Window>> create_window(const WindowDesc& desc) override;
  void wake() override;
  void let_pages_progress() override;
  void let_first_page_show() override;
  int run() override;
  void quit(int code) override;
  Result<std::vector<Monitor>> monitors() override;
  // Publishes the monitors now and again on every screen change (monitors_x11.cpp).
  void watch_monitors();
  // The monitor's pixels, through the capture service of the session type
  // (capture_service.h): the root window on X11, the desktop portal on Wayland.
  Result<CapturedFrame> capture_monitor(const Monitor& m) override;
  // The same for worker threads, without the main thread.
  std::optional<Result<CapturedFrame>> capture_monitor_off_main(const Monitor& m) override;
  // Recordings on a Wayland session read the screen through the portal's
  // stream (stream_service.h); on X11 ffmpeg reads it itself.
  bool screen_stream_needed() override { return stream_ != nullptr; }
  Result<std::shared_ptr<ScreenStream>> open_screen_stream(const Monitor& m,
                                                           const std::string& restore_token) override;
  // The pointer on the root window, in its pixels (monitors_x11.cpp).
  Result<PointerPosition> cursor_position() override;
  // What the toolkit's upload buffers and the web process hold for speed
  // goes back after a quiet spell (gtk_memory.cpp).
  void release_memory() override;
  // The web process's answer to the last release_memory: nullopt until one
  // came, else whether the engine's own relief ran (tests).
  std::optional<bool> web_memory_relieved() const { return web_memory_relieved_; }
  // How many releases the web process has answered, and the id of the one
  // that answered the last, 0 before one did (tests).
  int web_memory_answers() const { return web_memory_answers_; }
  std::uint64_t web_process_id() const { return web_process_id_; }
  // How many times the web process has been started afresh for its size (tests).
  int web_process_replacements() const { return web_process_replacements_; }

  // Global shortcuts through the service the session and desk call for
  // (shortcut_service.h, shortcuts_desk.cpp).
  Result<void> grab_shortcut(const Shortcut& s, const ShortcutAction& action) override;
  void ungrab_shortcut(const Shortcut& s) override;

  // Services (main thread).
  bool show_message(const MessageDialog& d) override;
  void show_message_async(const MessageDialog& d, std::function<void(bool)> answered) override;
  void file_dialog_async(const FileDialog& d, bool save,
                         std::function<void(std::optional<std::vector<std::string>>)> answered) override;
  Result<void> set_clipboard(ClipboardFormats formats) override;
  // The desktop's default application through GIO (no shell, no helper script).
  Result<void> open_file(const std::string& path) override;
  Result<void> open_uri(const std::string& uri) override;

  // The tray icon: a StatusNotifier item when a watcher runs on the session bus,
  // else an XEmbed status icon (tray_gtk.cpp). X11 has no menu bar.
  Result<void> show_tray(const TrayIcon& icon) override;
  Result<void> show_app_menu(const Menu& menu_bar) override { (void)menu_bar; return {}; }

  // The desktop's dark style from the XDG desktop portal, else GNOME's
  // setting, followed live into GTK's settings, which the web views draw by
  // (appearance_gtk.cpp).
  void follow_desktop_appearance();
  Appearance appearance() override;

  // Launch at login as an XDG autostart entry (autostart_xdg.cpp).
  Result<bool> autostart_enabled(const std::filesystem::path& entry) override;
  Result<void> autostart_enable(const std::filesystem::path& entry, const std::string& text) override;
  Result<void> autostart_disable(const std::filesystem::path& entry) override;
  std::optional<int> double_click_time() override;

  App& app() { return *app_; }
  // How the floating panels are put on the screen (panel_placement.h).
  PanelPlacement& placement() const { return *placement_; }
  WebKitWebContext* web_context() const { return context_; }
  WebKitSettings* settings() const { return settings_; }

  // A live web view new views are related to, so that all share one web process;
  // nullptr before the first view (or after every view has gone).
  WebKitWebView* related_view() const;
  void view_created(WebKitWebView* view);
  void view_gone(WebKitWebView* view);

  // Page loads in order: the first view's page loads alone, and the others
  // start once it has said it is ready (its first render is done, the views
  // it was fetching included) and had a moment to paint, so the first window
  // is on screen before the other pages compete with it for the one web
  // process. A first page that never says so holds them back
  // kLeadReadyWaitMs past its load, and kLeadPageWaitMs past its start, at most.
  void load_page(WebKitWebView* view, const std::string& uri);
  void page_load_finished(WebKitWebView* view);
  void page_said_ready(WebKitWebView* view);

  // The assets behind the "tovik" scheme, decompressed for each request (the caller unrefs).
  GBytes* asset_bytes(const std::string& key);

  // Live windows, for rebuilding their views together.
  void window_created(GtkWindowImpl* w);
  void window_gone(GtkWindowImpl* w);

  // The web process ended under the views: once per loss, every view is rebuilt so
  // the new views share one new process again (reloading each view would give each
  // its own process). A process that dies over and over is left dead.
  void web_process_lost();
  // While the web process is being ended for a fresh one (main thread).
  bool replacing_web_process() const { return replacing_web_process_; }

  // Activation tokens (activation_gtk.cpp): the one kept is given to the next
  // window presented with the keyboard, through the display's own way
  // (activation_x11.cpp, activation_wayland.cpp).
  void keep_activation_token(ActivationToken token) override;
  // Main thread, just before `win` is presented.
  void present_with_kept_token(GtkWindow* win);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  // "asset://localhost/<percent-encoded absolute path>": local files inside the
  // asset scope, for images and media of the pages.
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  // The top-level window of `label` to attach a dialog to, or nullptr.
  GtkWindow* parent_window(const std::string& label) const;
  // A message box as described, not yet shown; *confirm is its confirming response.
  GtkWidget* message_dialog(const MessageDialog& d, gint* confirm) const;
  // Hands our clipboard entry to a clipboard manager, if one runs, before exit.
  void store_clipboard();
  // Lets go of what the capture keeps (the X11 capture's shared memory) while
  // the display is still open.
  void release_capture();
  // Has WebKit load our extension of the web process (gtk_memory.cpp); before
  // the first view.
  void load_web_process_extension();
  static gboolean on_wake(gpointer self);
  static gboolean on_unix_signal(gpointer self);
  static gboolean on_quit_idle(gpointer self);
  static gboolean on_recover(gpointer self);
  bool note_web_process_crash();
  // The web process's answer to a release: its size at rest. Once it has
  // grown a good deal since it started and nothing is on the screen, its
  // pages start afresh in a new process with only what a start loads
  // (web_process_growth.h).
  void web_process_measured(std::uint64_t pss_kib, std::uint64_t pid);
  bool anything_on_screen() const;
  bool anything_on_screen(App&) override { return anything_on_screen(); }
  void replace_web_process();
  void release_waiting_loads();
  void release_loads_after(guint ms);
  static gboolean on_release_loads(gpointer self);

  App* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> wake_pending_{false};
  // Runs the main loop while `more()` holds (blocking for events if
  // `may_block`); the application's queued work waits until it returns.
  void run_loop_holding_queue(const std::function<bool()>& more, bool may_block);
  bool letting_pages_progress_ = false;  // main thread only
  bool wake_held_ = false;               // main thread only: a wake came in meanwhile
  std::atomic<bool> quit_requested_{false};
  std::atomic<int> exit_code_{0};
  guint sigterm_source_ = 0, sigint_source_ = 0;
  std::set<WebKitWebView*> views_;  // main thread only
  std::vector<GtkWindowImpl*> windows_;  // main thread only, in creation order
  bool recover_pending_ = false;
  // Page-load order (main thread only).
  enum class LeadPage { NotStarted, Loading, Done } lead_page_ = LeadPage::NotStarted;
  WebKitWebView* lead_view_ = nullptr;
  std::vector<std::pair<WebKitWebView*, std::string>> waiting_loads_;
  guint release_timer_ = 0;
  std::vector<gint64> crash_times_;            // main thread only
  bool clipboard_owned_ = false;               // main thread only: set once we offered data
  std::shared_ptr<ShortcutService> shortcuts_;  // main thread only: made at the first grab
  std::optional<bool> web_memory_relieved_;      // main thread only
  int web_memory_answers_ = 0;                   // main thread only
  std::uint64_t web_process_id_ = 0;             // main thread only
  detail::WebProcessGrowth web_growth_;          // main thread only
  bool replacing_web_process_ = false;           // main thread only
  int web_process_replacements_ = 0;             // main thread only
  std::shared_ptr<GtkTray> tray_;                 // main thread only: made by show_tray
  std::shared_ptr<GtkAppearance> appearance_;     // main thread only: made by init
  std::optional<ActivationToken> kept_activation_;  // main thread only
  std::shared_ptr<GtkActivation> activation_;     // main thread only: made at the first use
  std::string display_name_;                      // set by init()
  // Picked by init() from the session type; used from any thread after.
  std::unique_ptr<CaptureService> capture_;
  // Picked by init() from the session type and its window manager (main thread).
  std::unique_ptr<PanelPlacement> placement_;
  std::unique_ptr<ClipboardMirror> clipboard_mirror_;  // main thread; none unless the placement needs one
  std::unique_ptr<StreamService> stream_;  // picked by init(): a Wayland session's screen casts, else none
  std::unique_ptr<DeskScales> desk_scales_;  // picked by init() from the session type (main thread)
};

class GtkWindowImpl : public Window {
 public:
  GtkWindowImpl(GtkBackend& backend, WindowDesc desc);
  ~GtkWindowImpl() override;
  // Builds the widgets and loads the page (main thread).
  Result<void> build();
  // Swaps the web view for a new one (after the web process was lost): all views
  // are detached first, then attached again, so the new ones share a process.
  std::string detach_view();
  void attach_view(const std::string& uri);
  // attach_view for a view built anew after detach_view; `as_at_start`: a page
  // on demand waits to be asked for again (Window::note_page_rebuilt), unless
  // it was asked for while the process was ending.
  void reattach_view(const std::string& uri, bool as_at_start);
  // The web process is being ended for a fresh one: from here on, a page on
  // demand counts as not asked for, and one asked for meanwhile loads in the
  // view that replaces this one.
  void web_process_replacing();

  // The top-level widget, nullptr once destroyed (main thread).
  GtkWidget* widget() const { return window_; }
  // Shown, or on its way to the screen once the page it asked for is ready
  // (main thread). A window of no area shows nothing, and one built to show
  // with a page on demand that nobody has asked for yet waits for nothing.
  bool on_screen() const {
    return window_ && !no_area_ && (gtk_widget_get_visible(window_) || (show_pending() && page_requested()));
  }

 protected:
  App* owner() const override { return &app_; }

  void show_impl() override;
  void hide_impl() override;
  void set_focus_impl() override;
  void minimize_impl() override;
  void unminimize_impl() override;
  void center_impl() override;
  void close_impl() override;
  void destroy_impl() override;
  void set_fullscreen_impl(bool on) override;
  void set_always_on_top_impl(bool on) override;
  void set_visible_on_all_workspaces_impl(bool on) override;
  void set_skip_taskbar_impl(bool on) override;
  void set_decorated_impl(bool on) override;
  void set_window_buttons_inset_impl(Position inset) override;
  void hide_then_impl(std::function<void()> hidden) override;
  void when_shown_impl(std::function<void(bool, ShownAt)> shown) override;
  void set_corner_radius_impl(double radius) override;
  // Moves the window with the pointer from where the button is held now.
  Result<void> start_dragging_impl() override;
  Result<void> grab_keyboard_impl() override;
  void release_keyboard_impl() override;
  Result<void> maximize_impl() override;
  Result<void> unmaximize_impl() override;
  void set_position_impl(Position p) override;
  void set_size_impl(Size s) override;
  void set_ignore_cursor_events_impl(bool ignore) override;
  void reload_impl() override;
  void deliver_event_impl(const std::string& event, const Json& payload) override;
  void load_page_impl() override;
  void set_backdrop_impl(std::shared_ptr<const BackdropPixels> pixels) override;
  void clear_backdrop_impl() override;

  bool is_visible_impl() const override;
  bool is_maximized_impl() const override { return maximized_.load(); }
  Position outer_position_impl() const override;
  Size inner_size_impl() const override;
  double scale_factor_impl() const override;
  bool is_fullscreen_impl() const override { return fullscreen_.load(); }
  bool is_minimized_impl() const override { return minimized_.load(); }
  bool is_focused_impl() const override { return focused_.load(); }
  bool page_loaded_impl() const override { return page_loaded_.load(); }

 private:
  void apply_desc();
  void apply_size_limits(double width, double height);
  // Takes up the desk scale of the monitor at (x, y), the place just asked
  // for: the window's size and its page's zoom follow (gtk_window.cpp).
  void follow_desk_scale(double x, double y);
  void apply_functions();
  void apply_input_shape();
  // Shows the window and moves it to the place last asked for, if any.
  void map_at_requested_place();
  // The bounding shape with the corners rounded by corner_radius_, or empty
  // while the window has no area (main thread).
  void apply_corner_shape(int width, int height);
  void raise_close_request();
  void raise(WindowEvent& e);
  // True for a navigation the rules keep out of this view: handed to the desktop's
  // default application when they say so, refused either way.
  bool keep_out_of_view(WebKitNavigationAction* action, bool new_window);

  // The page bridge (gtk_bridge.cpp): the content manager with the start-up
  // script and the message handler, calls from the page in, events out.
  Result<void> attach_bridge();
  // Takes the bridge of a window down (`owner` is the window its signals were
  // connected for); the content manager's reference is released.
  static void release_bridge(WebKitUserContentManager* ucm, void* owner);
  std::string init_script() const;
  std::string page_origin() const;
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // The page's ready signal: its document's first render is done.
  static void on_ready_message(WebKitUserContentManager*, gpointer result, gpointer self);
  void page_said_ready();
  // A page that has loaded but has not said it is ready kReadyWaitMs later is
  // logged; its events and a show asked of it go on waiting for the signal
  // (main thread; the timer holds a weak reference).
  void wait_for_ready_signal();
  void stop_waiting_for_ready();
  guint ready_timer_ = 0;     // main thread only
  // A window shown once its page has painted (WindowDesc::show_once_painted)
  // is veiled from its map on: mapped, so that its page is visible and
  // paints, but with no area on the screen. The page is asked to say when it
  // has painted; the window is drawn once more with that frame and unveiled,
  // or after kPaintedShowWaitMs all the same (main thread).
  void veil();
  void unveil();
  void send_paint_probe(std::uint64_t probe);
  static void on_painted_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  void page_painted(std::uint64_t probe);
  static void on_veil_after_paint(GdkFrameClock* clock, gpointer self);
  void stop_veil_waits();
  bool veiled_ = false;
  std::uint64_t paint_probe_ = 0;  // the number of the probe the veil waits for
  guint veil_timer_ = 0;
  GdkFrameClock* veil_clock_ = nullptr;  // own reference while veil_after_paint_ is connected
  gulong veil_after_paint_ = 0;
  bool page_committed_ = false;  // main thread only: the current load has committed its document
  // Asked for its page while the web process was ending for a fresh one
  // (main thread only).
  bool asked_while_replacing_ = false;
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  // gtk_keyboard_grab.cpp: the focus leaving the window while it holds the
  // keyboard, which GTK keeps to itself.
  static GdkFilterReturn on_grabbed_focus_filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  Result<void> seat_grab_keyboard();
  bool grab_filter_ = false;  // main thread only
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_draw_clear(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_backdrop_draw(GtkWidget*, cairo_t*, gpointer self);
  bool backdrop_covers_view() const;
  void release_backdrop_surface();
  // A window without a frame is resized from its edges: a press there starts
  // the window manager's resize, and the pointer shows it.
  static gboolean on_view_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_view_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  bool resizes_from_edges() const;
  static gboolean on_close_button_draw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_close_button_crossing(GtkWidget*, GdkEventCrossing*, gpointer self);
  static gboolean on_close_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                   WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);

  GtkBackend& backend_;
  App& app_;
  GtkWidget* window_ = nullptr;        // main thread only; nullptr once destroyed
  GtkWidget* overlay_ = nullptr;       // owned by window_: holds the view and the close button
  GtkWidget* close_button_ = nullptr;  // owned by overlay_, made by set_window_buttons_inset
  // Over the view while a backdrop is set: owned by overlay_, made at the first
  // backdrop; its surface reads backdrop_pixels_ (main thread only).
  GtkWidget* backdrop_ = nullptr;
  cairo_surface_t* backdrop_surface_ = nullptr;
  std::shared_ptr<const BackdropPixels> backdrop_pixels_;
  bool close_hover_ = false;
  WebKitWebView* view_ = nullptr;      // owned by window_
  WebKitUserContentManager* ucm_ = nullptr;  // own reference
  bool ignore_cursor_ = false;
  bool suppress_browser_ = false;
  std::string page_uri_;  // the page last committed in the view
  std::atomic<bool> page_loaded_{false};
  // The last place asked for with set_position (main thread only).
  bool has_requested_pos_ = false;
  int requested_x_ = 0, requested_y_ = 0;
  int fixed_w_ = 0, fixed_h_ = 0;  // content size of a window that cannot be resized
  // The size last asked for, in points, and the desk scale of the monitor it
  // was put on (Monitor::desk_scale): its pixels are the two's product (main thread only).
  double asked_w_ = 0, asked_h_ = 0;
  double desk_scale_ = 1;
  bool resizable_ = true;
  bool decorated_ = true;       // main thread only
  bool edge_cursor_ = false;    // main thread only: the view shows a resize pointer
  bool no_area_ = false;  // sized 0 × 0 points
  // Kept by the event handlers so other threads can read them without a wait.
  std::atomic<bool> fullscreen_{false};
  std::atomic<bool> minimized_{false};
  std::atomic<bool> maximized_{false};
  std::atomic<bool> focused_{false};
  int last_w_ = -1, last_h_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
};

}  // namespace fw
