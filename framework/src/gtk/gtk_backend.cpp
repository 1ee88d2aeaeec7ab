// The GTK/WebKitGTK backend: start-up of the toolkit, the one web context with
// the "tovik" scheme, the shared settings, the main loop and its wake-ups.
#include "gtk/gtk_backend.h"
#include "gtk/capture_service.h"
#include "gtk/desk_scales.h"
#include "gtk/panel_placement.h"
#include "common/session_type.h"
#include "gtk/view_keys.h"
#include "gtk/view_zoom.h"

#include <glib-unix.h>
#include <malloc.h>

#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <utility>

#include "framework/asset_protocol.h"
#include "framework/assets.h"
#include "framework/log.h"
#include "framework/memory.h"
#include "framework/scope.h"

namespace fw {

namespace {

constexpr const char* kLogTarget = "framework::gtk";

// More web-process deaths than this within kCrashWindowUs and the views stay dead.
constexpr std::size_t kMaxCrashes = 5;
constexpr gint64 kCrashWindowUs = 60LL * 1000 * 1000;

// The first page's head start: once it has said it is ready it gets this long
// to paint before the others load. It holds them back this long at most past
// its load (a page that never says it is ready), and kLeadPageWaitMs past its
// start.
constexpr guint kLeadPaintMs = 30;
constexpr guint kLeadReadyWaitMs = 1500;

// Start-up frees much of what it used (page files served, windows built) into
// malloc's arenas, where it would stay; it goes back to the system this long
// after the toolkit is up, once the pages have loaded.
constexpr guint kTrimAfterStartSeconds = 10;

// The size the web process of every page is held to by WebKit's memory
// pressure handler (MiB).
constexpr guint kWebProcessMemoryMiB = 200;
constexpr guint kLeadPageWaitMs = 3000;
// The longest the web engine is let on between two windows of the set-up step.
constexpr gint64 kPageProgressSliceUs = 10'000;

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
  GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// The folder of our GStreamer plugins: beside the executable.
std::string media_plugin_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("gstreamer-1.0") : (exe.parent_path() / "gstreamer-1.0").string();
}

// <video> and <audio> of asset addresses are read by the web process's media
// stack through our source element, which needs this before the web process
// starts (it inherits our environment).
void prepare_asset_media(const App& app) {
  std::vector<std::string> scope;
  for (const auto& pattern : app.context().scopes.asset_allow) {
    std::string expanded = expand_path_variables(pattern, app.paths());
    if (!expanded.empty()) scope.push_back(expanded);
  }
  auto current = [](const char* name) -> const char* { return std::getenv(name); };
  for (const auto& [name, value] : asset_media_environment(current, media_plugin_dir(), scope)) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

// JavaScriptCore compiles a function or loop once it has run a few hundred
// times, and optimises it a thousand runs later. Most of what our pages run
// is start-up and one-off event code that never runs again, yet its machine
// code and profiles stay in the web process for as long as the page does. Code
// moves up a tier only once it is really hot here: a loop over a picture's
// pixels still reaches the optimising tier within its first few hundred
// thousand steps, while the pages at rest keep megabytes less. A value already
// in the environment (a developer's own tuning) is kept.
constexpr std::pair<const char*, const char*> kJavaScriptTiers[] = {
    {"JSC_thresholdForJITAfterWarmUp", "100000"},
    {"JSC_thresholdForJITSoon", "100000"},
    {"JSC_thresholdForOptimizeAfterWarmUp", "1000000"},
    {"JSC_thresholdForOptimizeAfterLongWarmUp", "1000000"},
    {"JSC_thresholdForOptimizeSoon", "1000000"},
};

// Read by the web process as it starts (it inherits our environment).
void prepare_javascript_tiers() {
  for (const auto& [name, value] : kJavaScriptTiers) ::setenv(name, value, 0);
}

}  // namespace

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  // Idles still pending (a wake-up or a quit after the loop ended) point at us.
  while (g_idle_remove_by_data(this)) {
  }
  if (release_timer_) g_source_remove(release_timer_);
  if (sigterm_source_) g_source_remove(sigterm_source_);
  if (sigint_source_) g_source_remove(sigint_source_);
  if (settings_) g_object_unref(settings_);
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_object_unref(context_);
}

Result<void> GtkBackend::init(App& app) {
  app_ = &app;
  web_growth_ = detail::WebProcessGrowth(detail::web_process_growth_limit_kib(std::getenv("TOVIK_WEB_PROCESS_GROWTH_MIB")));
  // The environment is set before GTK starts: its bus and accessibility
  // threads read it (the message catalogues' LANGUAGE, the bus address), and
  // a setenv while another thread reads it can crash the program.
  prepare_asset_media(app);
  prepare_javascript_tiers();
  // Window placement, input shapes and the X11 helpers below need X11, also in a
  // Wayland session (through Xwayland).
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open the X11 display (is DISPLAY set?)");
  }
  if (GdkDisplay* display = gdk_display_get_default()) display_name_ = gdk_display_get_name(display);
  // The windows go through Xwayland on a Wayland session, but X11 clients no
  // longer see the screen there: the desktop portal hands it over.
  if (detail::wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"))) {
    capture_ = make_portal_capture(app);
    placement_ = make_wayland_placement(gdk_display_get_default());
    clipboard_mirror_ = placement_->clipboard_mirror();
    stream_ = make_portal_stream();
    desk_scales_ = make_wayland_desk_scales();
    LOG_INFO("a Wayland session: the screen is captured through the desktop portal, recordings read its screen casts; panels are placed ",
             placement_->name());
  } else {
    capture_ = make_x11_capture(display_name_);
    placement_ = make_x11_placement();
    desk_scales_ = make_no_desk_scales();
  }
  follow_desktop_appearance();
  deliver_key_presses_of_hidden_views();

  // The default window icon (_NET_WM_ICON of every window), from raw RGBA
  // pixels that live as long as the program.
  if (const Icon& icon = app.context().default_icon; icon.rgba && icon.width && icon.height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4),
                                                 nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  // The web process frees what it can (caches, decoded images, JavaScript
  // garbage) once it passes half of this, and harder past three quarters, on
  // WebKit's own poll; it is never ended for its size.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryMiB);
  // The strict threshold first: the conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  load_web_process_extension();
  // Every view but one loads the same entry page and its scripts and style
  // sheets. With the document-viewer model WebKit kept none of them: each
  // view fetched (and the core unpacked) every file again, preloaded modules
  // twice. The document-browser model keeps them for the next view, which
  // also lets the views share the parsed scripts: faster and smaller.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  const std::string page_scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context_, page_scheme.c_str(), &GtkBackend::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure so module scripts, crypto.subtle and the like are allowed; CORS-enabled
  // so fetch() and module loading work within the origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme.c_str());
  // Local files for the pages' images and media, limited to the asset scope;
  // secure and CORS-enabled so our pages may load and fetch from it.
  webkit_web_context_register_uri_scheme(context_, kAssetScheme, &GtkBackend::on_asset_request, this,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

  settings_ = webkit_settings_new();
  // No GPU is assumed: compositing in software keeps each view far smaller
  // (measured with 14 views: about 230 MiB for the web process against 570 MiB).
  webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings_, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings_, TRUE);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings_, TRUE);
#endif
#ifndef NDEBUG
  webkit_settings_set_enable_write_console_messages_to_stdout(settings_, TRUE);
#endif

  // An exit request from the system goes the same way as one from the app.
  sigterm_source_ = g_unix_signal_add(SIGTERM, &GtkBackend::on_unix_signal, this);
  sigint_source_ = g_unix_signal_add(SIGINT, &GtkBackend::on_unix_signal, this);
  loop_ = g_main_loop_new(nullptr, FALSE);
  watch_monitors();
  g_timeout_add_seconds(kTrimAfterStartSeconds, [](gpointer) -> gboolean {
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
  LOG_DEBUG("GTK backend started (WebKitGTK ", webkit_get_major_version(), ".",
            webkit_get_minor_version(), ".", webkit_get_micro_version(), ")");
  return {};
}

Result<std::shared_ptr<Window>> GtkBackend::create_window(const WindowDesc& desc) {
  if (!app_) return fail("the GTK backend is not started");
  std::shared_ptr<GtkWindowImpl> w;
  Result<void> built;
  auto make = [&] {
    w = std::make_shared<GtkWindowImpl>(*this, desc);
    built = w->build();
  };
  if (app_->on_main_thread()) {
    make();
  } else {
    app_->run_on_main(make);
  }
  if (!built) return fail(built.error());
  return std::shared_ptr<Window>(w);
}

void GtkBackend::wake() {
  // At most one idle is pending; the flag drops before the drain starts, so work
  // posted during the drain schedules the next one.
  if (wake_pending_.exchange(true)) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::on_wake, this, nullptr);
}

gboolean GtkBackend::on_wake(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  b->wake_pending_.store(false);
  // Queued work waits while the web engine is let on during the set-up step.
  if (b->letting_pages_progress_) {
    b->wake_held_ = true;
    return G_SOURCE_REMOVE;
  }
  if (b->app_) b->app_->drain_main_queue();
  return G_SOURCE_REMOVE;
}

void GtkBackend::run_loop_holding_queue(const std::function<bool()>& more, bool may_block) {
  if (letting_pages_progress_) return;
  letting_pages_progress_ = true;
  while (more()) g_main_context_iteration(nullptr, may_block);
  letting_pages_progress_ = false;
  if (wake_held_) {
    wake_held_ = false;
    wake();
  }
}

void GtkBackend::let_pages_progress() {
  const gint64 until = g_get_monotonic_time() + kPageProgressSliceUs;
  run_loop_holding_queue([until] { return g_get_monotonic_time() < until && g_main_context_pending(nullptr); }, false);
}

void GtkBackend::let_first_page_show() {
  // The lead page's end comes by its ready signal or by one of the timers that
  // bound the wait for it (release_loads_after), so this loop always ends.
  run_loop_holding_queue([this] { return lead_page_ == LeadPage::Loading && !quit_requested_.load(); }, true);
}

Result<CapturedFrame> GtkBackend::capture_monitor(const Monitor& m) {
  if (!capture_) return Error{"the GTK backend is not started"};
  return capture_->capture(m);
}

std::optional<Result<CapturedFrame>> GtkBackend::capture_monitor_off_main(const Monitor& m) {
  if (!capture_) return std::nullopt;
  return capture_->capture_off_main(m);
}

Result<std::shared_ptr<ScreenStream>> GtkBackend::open_screen_stream(const Monitor& m,
                                                                     const std::string& restore_token) {
  if (!stream_) return Error{"a screen stream is not available"};
  return stream_->open(m, restore_token);
}

void GtkBackend::release_capture() {
  if (capture_) capture_->release();
}

int GtkBackend::run() {
  if (!loop_) return 1;
  if (!quit_requested_.load()) g_main_loop_run(loop_);
  // Work handed over while the loop was ending still runs, in order.
  if (app_) app_->drain_main_queue();
  store_clipboard();
  release_capture();
  return exit_code_.load();
}

void GtkBackend::quit(int code) {
  exit_code_.store(code);
  quit_requested_.store(true);
  // g_main_loop_quit is safe from any thread; the idle makes sure a loop that is
  // only about to start (or is inside a nested loop) sees the request too.
  if (loop_) g_main_loop_quit(loop_);
  g_idle_add_full(G_PRIORITY_HIGH, &GtkBackend::on_quit_idle, this, nullptr);
}

gboolean GtkBackend::on_quit_idle(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  if (b->loop_ && g_main_loop_is_running(b->loop_)) g_main_loop_quit(b->loop_);
  return G_SOURCE_REMOVE;
}

gboolean GtkBackend::on_unix_signal(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  LOG_INFO("exit requested by a signal");
  if (b->app_) b->app_->request_exit(0);
  return G_SOURCE_CONTINUE;
}

WebKitWebView* GtkBackend::related_view() const {
  return views_.empty() ? nullptr : *views_.begin();
}

void GtkBackend::view_created(WebKitWebView* view) {
  views_.insert(view);
  // Every page at one CSS pixel per point, whatever the font DPI.
  keep_css_pixels_at_points(view);
}

void GtkBackend::view_gone(WebKitWebView* view) {
  views_.erase(view);
  std::erase_if(waiting_loads_, [view](const auto& w) { return w.first == view; });
  if (view == lead_view_) {
    lead_view_ = nullptr;
    if (lead_page_ == LeadPage::Loading) release_waiting_loads();
  }
}

void GtkBackend::load_page(WebKitWebView* view, const std::string& uri) {
  switch (lead_page_) {
    case LeadPage::NotStarted:
      lead_page_ = LeadPage::Loading;
      lead_view_ = view;
      LOG_DEBUG("[start-up] first page load begins at ", log::process_age_ms(), " ms");
      release_loads_after(kLeadPageWaitMs);
      webkit_web_view_load_uri(view, uri.c_str());
      return;
    case LeadPage::Loading:
      waiting_loads_.emplace_back(view, uri);
      return;
    case LeadPage::Done:
      webkit_web_view_load_uri(view, uri.c_str());
      return;
  }
}

void GtkBackend::page_load_finished(WebKitWebView* view) {
  if (lead_page_ != LeadPage::Loading || view != lead_view_) return;
  LOG_DEBUG("[start-up] first page loaded at ", log::process_age_ms(), " ms");
  release_loads_after(kLeadReadyWaitMs);
}

void GtkBackend::page_said_ready(WebKitWebView* view) {
  if (lead_page_ != LeadPage::Loading || view != lead_view_) return;
  LOG_DEBUG("[start-up] first page ready at ", log::process_age_ms(), " ms");
  release_loads_after(kLeadPaintMs);
}

void GtkBackend::release_loads_after(guint ms) {
  if (release_timer_) g_source_remove(release_timer_);
  release_timer_ = g_timeout_add(ms, &GtkBackend::on_release_loads, this);
}

gboolean GtkBackend::on_release_loads(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  b->release_timer_ = 0;
  b->release_waiting_loads();
  return G_SOURCE_REMOVE;
}

void GtkBackend::release_waiting_loads() {
  if (release_timer_) {
    g_source_remove(release_timer_);
    release_timer_ = 0;
  }
  lead_page_ = LeadPage::Done;
  LOG_DEBUG("[start-up] ", waiting_loads_.size(), " other pages load from ", log::process_age_ms(), " ms");
  auto waiting = std::move(waiting_loads_);
  waiting_loads_.clear();
  for (const auto& [view, uri] : waiting) webkit_web_view_load_uri(view, uri.c_str());
}

void GtkBackend::window_created(GtkWindowImpl* w) { windows_.push_back(w); }

void GtkBackend::window_gone(GtkWindowImpl* w) { std::erase(windows_, w); }

void GtkBackend::web_process_lost() {
  if (recover_pending_) return;
  if (!replacing_web_process_ && !note_web_process_crash()) {
    LOG_ERROR("the web process keeps ending; the pages are left as they are");
    return;
  }
  recover_pending_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::on_recover, this, nullptr);
}

gboolean GtkBackend::on_recover(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  b->recover_pending_ = false;
  // Replaced for its size, the process comes back as a start has it: the
  // pages on demand wait to be asked for again.
  const bool as_at_start = std::exchange(b->replacing_web_process_, false);
  std::vector<GtkWindowImpl*> windows = b->windows_;
  std::vector<std::string> uris;
  uris.reserve(windows.size());
  for (GtkWindowImpl* w : windows) uris.push_back(w->detach_view());
  std::size_t loading = 0;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (uris[i].empty()) continue;
    windows[i]->reattach_view(uris[i], as_at_start);
    if (windows[i]->page_requested()) ++loading;
  }
  LOG_INFO("pages reloaded in a new web process (", loading, " of ", windows.size(), " windows)");
  // The new process's size once its pages are in is the mark for its growth.
  if (as_at_start && b->app_) release_memory_when_quiet(*b->app_);
  return G_SOURCE_REMOVE;
}

bool GtkBackend::note_web_process_crash() {
  gint64 now = g_get_monotonic_time();
  std::erase_if(crash_times_, [now](gint64 t) { return now - t > kCrashWindowUs; });
  crash_times_.push_back(now);
  return crash_times_.size() <= kMaxCrashes;
}

// Every request decompresses its entry anew into a buffer the response owns;
// nothing is kept, so the pages cost memory only while they load.
GBytes* GtkBackend::asset_bytes(const std::string& key) {
  if (!app_ || !app_->context().assets) return nullptr;
  AssetTable table(app_->context().assets);
  auto data = table.lookup(key);
  if (!data) return nullptr;
  auto* owned = new std::vector<std::uint8_t>(std::move(*data));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  return bytes;
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) {
    finish_not_found(request, std::string("bad address: ") + uri);
    return;
  }
  const char* host = g_uri_get_host(parsed);
  std::string path = g_uri_get_path(parsed);  // already percent-decoded
  bool our_host = host && std::string_view(host).size() == kPageHost.size() &&
                  g_ascii_strncasecmp(host, kPageHost.data(), kPageHost.size()) == 0;
  g_uri_unref(parsed);
  if (!our_host || !b->app_ || !b->app_->context().assets) {
    finish_not_found(request, std::string("no such page: ") + uri);
    return;
  }

  AssetTable table(b->app_->context().assets);
  std::string key = table.resolve(path);
  GBytes* bytes = b->asset_bytes(key);
  if (!bytes) {
    LOG_WARN("no asset for ", uri);
    finish_not_found(request, std::string("no such page: ") + uri);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_type_for(key).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace fw
