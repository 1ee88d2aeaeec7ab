#include "lib/lib.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "commands/screen_recording.h"
#include "commands/screenshot.h"
#include "commands/win.h"
#include "framework/activation.h"
#include "framework/memory.h"
#include "framework/single_instance.h"
#include "lib/commands.h"
#include "lib/labels.h"
#include "lib/launch.h"
#include "lib/state.h"
#include "ostrel_nspanel/lib.h"
#include "setup/actions.h"
#include "setup/sidecar.h"
#include "setup/system.h"
#include "setup/tray.h"
#include "setup/win.h"
#include "tovik/generated.h"
#include "utils/recording/recording.h"
#include "utils/store.h"
#include "utils/system.h"

namespace vr_screenshot_lib {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib";

// The context is built on a thread of its own with an 8 MiB stack.
fw::Context obtain_context() {
  struct Job {
    std::optional<fw::Context> ctx;
    bool panicked = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    pthread_setname_np(pthread_self(), "gen-context");
    try {
      j->ctx = tovik::generated::create_generated_context();
    } catch (...) {
      j->panicked = true;
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (job.panicked || !job.ctx) {
    std::fputs("the creation of the generated context panicked\n", stderr);
    std::exit(101);
  }
  return std::move(*job.ctx);
}

void mark_start_up(const char* step) { LOG_DEBUG("[start-up] ", step, " at ", fw::log::process_age_ms(), " ms"); }

// Hides a window that was closed in full screen once it is resized out of it.
void hide_after_fullscreen_exit(fw::Window& window, fw::WindowEvent& event) {
  if (event.type != fw::WindowEventType::Resized) return;
  auto fullscreen = window.is_fullscreen();
  if (fullscreen && *fullscreen) return;
  window.hide();
}

}  // namespace

bool closes_by_hiding(const std::string& label) {
  static const char* const kLabels[] = {labels::kMain,           labels::kSaveWindow,      labels::kAboutWindow,
                                        labels::kShortcutWindow, labels::kVideoCropWindow, labels::kMoreSettingWindow};
  for (const char* l : kLabels)
    if (label == l) return true;
  return labels::is_preview_panel(label);
}

CloseEffect close_effect(const std::string& label) {
  if (closes_by_hiding(label)) return CloseEffect::Hide;
  if (labels::is_screenshot_panel(label)) return CloseEffect::EndCapture;
  if (labels::is_screen_recording_panel(label)) return CloseEffect::EndRecordingChoice;
  if (labels::is_dialog_panel(label) || label == labels::kToastPanel || label == labels::kRecorderBarPanel ||
      label == labels::kMobileWrapWindow)
    return CloseEffect::HidePanel;
  return CloseEffect::Close;
}

bool rebuilt_when_destroyed(const std::string& label) {
  return label != labels::kMain && close_effect(label) != CloseEffect::Close;
}

namespace {

void watch_start_up_window(fw::App& app, const std::shared_ptr<fw::Window>& window);

// A window of the start-up set destroyed anyway (its X window destroyed by
// another client): the panel registry lets go of it at once, and it is built
// again, as at start-up, once the app has let go of its label. A capture or
// recording panel counts as not loaded until its new page says it is.
void replace_destroyed_window(fw::App& app, const std::string& label) {
  ostrel_nspanel::drop_webview_panel(app, label);
  auto shared = app.state<SharedAppState>();
  if (!shared) return;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->state.exiting) return;
    shared->state.screenshot_pages_loaded.erase(label);
    shared->state.recording_pages_loaded.erase(label);
  }
  LOG_WARN("[window] ", label, " was destroyed; building it again");
  app.post([&app, label] {
    if (auto r = setup::win::rebuild_window(app, label); !r) {
      LOG_ERROR("[window] ", r.error());
      return;
    }
    if (auto w = app.get_window(label)) watch_start_up_window(app, w);
  });
}

// The close request and the end of a panel built at start-up (the long-lived
// windows the close rule names are handled app-wide, below).
void on_start_up_window_event(fw::App& app, fw::Window& window, fw::WindowEvent& event) {
  if (event.type == fw::WindowEventType::Destroyed) {
    replace_destroyed_window(app, window.label());
    return;
  }
  if (event.type != fw::WindowEventType::CloseRequested) return;
  switch (close_effect(window.label())) {
    case CloseEffect::HidePanel:
      event.prevent_close();
      window.hide();
      return;
    case CloseEffect::EndCapture:
    case CloseEffect::EndRecordingChoice:
      // As the page's own cancel: every monitor's panel of the kind is cleared
      // and hidden, so the next capture or recording starts afresh on all.
      event.prevent_close();
      (void)commands::win::hide_fullscreen_panel(
          app, close_effect(window.label()) == CloseEffect::EndCapture ? "screenshot" : "screen_recording", "");
      return;
    case CloseEffect::Close:
    case CloseEffect::Hide:
      return;
  }
}

void watch_start_up_window(fw::App& app, const std::shared_ptr<fw::Window>& window) {
  if (!rebuilt_when_destroyed(window->label())) return;
  fw::App* a = &app;  // the app outlives its windows
  window->add_listener([a](fw::Window& w, fw::WindowEvent& e) { on_start_up_window_event(*a, w, e); });
}

}  // namespace

void handle_window_close(fw::Window& window, fw::WindowEvent& event) {
  if (event.type != fw::WindowEventType::CloseRequested) return;
  if (!closes_by_hiding(window.label())) return;
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen || !*fullscreen) {
    window.hide();
    event.prevent_close();
    return;
  }
  window.set_focus();
  window.minimize();
  window.set_fullscreen(false);
  window.add_listener(hide_after_fullscreen_exit);
  event.prevent_close();
}

void handle_run_event(fw::App& app, fw::RunEvent& event) {
  switch (event.type) {
    case fw::RunEventType::ExitRequested: {
      auto shared = app.state<SharedAppState>();
      if (!shared) return;
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->state.exiting = true;  // windows that go from here on stay gone
      // A start still under way ends what it makes.
      shared->state.pending_recording_start.reset();
      if (auto& recorder = shared->state.screen_recorder) {
        if (auto r = recorder->cancel(); !r) LOG_WARN("[exit] ", r.error());
        recorder.reset();
        LOG_INFO("Successfully stopped recording on exit");
      }
      return;
    }
    case fw::RunEventType::Reopen: {
      // A second launch's arguments come from another process: read, never trusted.
      auto cl = launch::parse_command_line(event.args);
      if (!cl) {
        LOG_WARN("[launch] a second launch was ignored: ", cl.error());
        return;
      }
      launch::start(app, cl->action);
      return;
    }
    default:
      return;
  }
}

fw::Result<void> setup_app(fw::App& app) {
  mark_start_up("set-up begins");
  // Before the first save of the settings, which building the windows makes.
  utils::store::tell_failed_saves(app);
  if (auto r = utils::system::ensure_app_folders(app.paths()); !r) LOG_ERROR("[setup] ", r.error());
  // main's own look before its page paints; then the page paints before the
  // other windows are built: building them on this thread held the page back.
  if (auto r = setup::win::main_window(app); !r) return r;
  app.let_first_page_show();
  mark_start_up("main shown");
  if (auto r = setup::win::window_create(app); !r) return r;
  mark_start_up("windows built");
  for (const auto& w : app.windows()) watch_start_up_window(app, w);
  setup::system::global_shortcut(app);
  mark_start_up("shortcuts registered");
  setup::system::auto_start(app);
  setup::tray::tray(app);
  mark_start_up("tray built");
  setup::tray::menu(app);
  setup::system::store(app);
  mark_start_up("settings read");
  setup::system::updater(app);
  setup::sidecar::screen_recording_sidecar(app);
  // What start-up made goes back once the program is quiet, and the web
  // process's size then is the mark its later growth is read against.
  fw::release_memory_when_quiet(app);
  // Started by --screenshot or --record: that now, with the launcher's token.
  if (auto asked = app.state<launch::StartUpRequest>(); asked && asked->action != launch::Action::Open) {
    fw::hand_activation_token(app, asked->token);
    launch::start(app, asked->action);
  }
  mark_start_up("set-up done");
  return {};
}

void add_plugins_and_handlers(fw::Builder& builder, bool single_instance, std::vector<std::string> args) {
  builder.plugin(fw::make_prevent_default_plugin()).plugin(fw::make_log_plugin());
  if (single_instance) builder.plugin(fw::make_single_instance_plugin(std::move(args)));
  builder.plugin(fw::make_os_plugin())
      .plugin(fw::make_fs_plugin())
      .plugin(fw::make_global_shortcut_plugin())
      .plugin(fw::make_dialog_plugin())
      .plugin(fw::make_updater_plugin())
      .plugin(fw::make_store_plugin())
      .plugin(fw::make_clipboard_plugin())
      .plugin(fw::make_opener_plugin())
      .plugin(fw::make_decorum_plugin())
      .plugin(fw::make_path_plugin())
      .plugin(fw::make_window_plugin())
      .plugin(fw::make_webview_plugin());
  builder.manage(std::make_shared<SharedAppState>());
  builder.manage(std::make_shared<setup::EntryActions>(setup::EntryActions{
      [](fw::App& a) { (void)commands::screenshot::open_screenshot_event(a); },
      [](fw::App& a) { (void)commands::screen_recording::open_screen_recording_event(a); },
  }));
  builder.on_window_event(handle_window_close);
  builder.invoke_handler(dispatch_command);
}

fw::Result<std::unique_ptr<fw::App>> build_app(RunOptions options) {
  auto cl = launch::parse_command_line(options.args);
  if (!cl) return fw::fail(cl.error());
  fw::Builder builder;
  if (cl->action != launch::Action::Open) {
    // Read before the toolkit starts: it takes DESKTOP_STARTUP_ID out of the environment.
    auto own = fw::launch_request_from_process({});
    builder.manage(std::make_shared<launch::StartUpRequest>(launch::StartUpRequest{
        cl->action, {std::move(own.activation_token), std::move(own.startup_id)}}));
  }
  add_plugins_and_handlers(builder, options.single_instance, options.args);
  builder.setup(setup_app);
  if (options.paths) builder.paths(*options.paths);
  fw::Context ctx = obtain_context();
  // Started for a screenshot or a recording, main stays hidden: it would be
  // in the picture.
  if (cl->action != launch::Action::Open)
    for (auto& w : ctx.windows)
      if (w.label == labels::kMain) w.visible = false;
  if (options.edit_context) options.edit_context(ctx);
  return builder.build(std::move(ctx), std::move(options.backend));
}

int run(RunOptions options) {
  // A write to a pipe whose reader has gone (an ended ffmpeg) fails with an
  // error instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
  auto cl = launch::parse_command_line(options.args);
  if (!cl) {
    std::fprintf(stderr, "%s: %s\n%s", options.program.c_str(), cl.error().c_str(), launch::usage(options.program).c_str());
    return 2;
  }
  if (cl->help) {
    std::fputs(launch::usage(options.program).c_str(), stdout);
    return 0;
  }
  auto app = build_app(std::move(options));
  mark_start_up("toolkit and web context ready");
  if (!app) {
    std::fprintf(stderr, "error while running the application: %s\n", app.error().c_str());
    return 101;
  }
  return (*app)->run(handle_run_event);
}

}  // namespace vr_screenshot_lib
