#include "commands/screen_recording.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "commands/screenshot_shortcut.h"
#include "commands/system.h"
#include "commands/win.h"
#include "lib/labels.h"
#include "lib/settings.h"
#include "lib/state.h"
#include "lib/texts.h"
#include "framework/capture.h"
#include "framework/memory.h"
#include "framework/monitors.h"
#include "utils/recording/crop.h"
#include "utils/recording/ffmpeg.h"
#include "utils/recording/helper.h"
#include "utils/recording/recording.h"
#include "utils/store.h"
#include "utils/system.h"
#include "window/builder.h"
#include "window/control.h"

namespace vr_screenshot_lib::commands::screen_recording {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::commands::screen_recording";
namespace fs = std::filesystem;
namespace rec = utils::recording;
namespace control = window::control;
using texts::kNoRecording;
// How long a resume waits for its ffmpeg's first frame.
constexpr std::chrono::seconds kResumeFirstFrameWait{10};


std::uint64_t unix_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? static_cast<std::uint64_t>(s.count()) : 0;
}

std::uint64_t unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() > 0 ? static_cast<std::uint64_t>(ms.count()) : 0;
}

std::shared_ptr<SharedAppState> shared_state(fw::App& app) {
  auto shared = app.state<SharedAppState>();
  if (!shared) LOG_ERROR("the application state is missing");
  return shared;
}

std::optional<fw::Monitor> monitor_with_id(fw::App& app, std::uint32_t id, std::size_t* position = nullptr) {
  auto monitors = fw::current_monitors(app);
  if (!monitors) return std::nullopt;
  for (std::size_t n = 0; n < monitors->size(); ++n)
    if ((*monitors)[n].id == id) {
      if (position) *position = n;
      return (*monitors)[n];
    }
  return std::nullopt;
}

fw::Result<void> make_folder(const fs::path& dir, std::string (*failure)(std::string_view)) {
  std::error_code ec;
  if (fs::exists(dir, ec)) return {};
  fs::create_directories(dir, ec);
  if (ec) return fw::fail(failure(ec.message()));
  return {};
}

// The program's rest (memory.h) waits for a recording from its start until
// its trim window is on the screen, which then keeps it waiting until it
// hides: the bar must answer its click at once, however long the recording.
struct RecordingRestHold {
  std::mutex mutex;
  fw::MemoryReleaseHold hold;
};

void hold_rest(fw::App& app) {
  auto r = app.state_or_emplace<RecordingRestHold>();
  std::lock_guard<std::mutex> lock(r->mutex);
  if (!r->hold.held()) r->hold = fw::MemoryReleaseHold(app);
}

void end_rest_hold(fw::App& app) {
  auto r = app.state_or_emplace<RecordingRestHold>();
  std::lock_guard<std::mutex> lock(r->mutex);
  r->hold.let_go();
}

// A recording that reads a screen stream stops, keeping what it has, when the
// stream ends by itself (the monitor unplugged, the desktop's portal gone),
// and the user is told. A recording already stopped or cancelled is left be.
void watch_source(fw::App& app, rec::ScreenRecorder& recorder, std::uint32_t screen_id) {
  if (!recorder.source()) return;
  std::weak_ptr<void> source = recorder.source();
  recorder.on_source_end([&app, source, screen_id](const std::string& why) {
    app.spawn([&app, source, screen_id, why] {
      auto shared = shared_state(app);
      if (!shared) return;
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        const auto& current = shared->state.screen_recorder;
        const auto held = source.lock();
        if (!current || !held || current->source() != held) return;
      }
      LOG_WARN("[录屏] 屏幕共享已结束，停止录制: ", why);
      win::show_toast_window(app, "warning", texts::kScreenShareEnded, std::to_string(screen_id));
      if (auto stopped = stop_screen_recording_event(app); !stopped)
        LOG_WARN("[录屏] 屏幕共享结束后停止录制失败: ", stopped.error());
    });
  });
}

// The start task: ffmpeg is started here, and the recorder stored unless its
// start was cancelled or replaced meanwhile.
void start_task(fw::App& app, std::uint64_t start_id, std::string folder, std::string clarity, std::string format,
                std::uint64_t device_index, rec::RecordingRegion region, std::uint32_t screen_id) {
  auto started = rec::ScreenRecorder::start(app, device_index, region, folder, clarity, format);
  auto shared = shared_state(app);
  if (!shared) {
    if (started) (void)started->cancel();
    return;
  }
  if (!started) {
    LOG_ERROR("[录屏] 启动录制失败: ", started.error());
    bool current = false;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      auto& pending = shared->state.pending_recording_start;
      current = pending && pending->id == start_id;
      if (current) pending.reset();
    }
    // A share the user cancelled is no failure of ours: they are told what
    // became of the recording.
    const bool declined = fw::capture_refusal(started.error()) == fw::CaptureRefusal::Denied;
    win::show_toast_window(app, declined ? "warning" : "error",
                           declined ? texts::kScreenShareCancelled : texts::kRecordingStartFailed,
                           std::to_string(screen_id));
    // The bar (shown after the countdown) and the dimmed overlays must not
    // stay up with nothing recording; a newer start keeps its own.
    if (current) {
      win::hide_panel(app, labels::kRecorderBarPanel);
      app.emit("screen_recording_clear", fw::Json());
      end_rest_hold(app);
    }
    return;
  }
  std::optional<rec::ScreenRecorder> unwanted;
  std::unique_ptr<rec::ScreenRecorder> replaced;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    auto& state = shared->state;
    auto& pending = state.pending_recording_start;
    if (!pending || pending->id != start_id) {
      unwanted.emplace(std::move(*started));
    } else {
      const auto head = pending->start_offset;
      const auto began = pending->began_at;
      pending.reset();
      // A recording still held (started again without a stop) is cancelled
      // below, outside the lock.
      replaced = std::move(state.screen_recorder);
      if (head) started->set_start_offset(*head);
      if (began) started->mark_began(*began);
      state.screen_recorder = std::make_unique<rec::ScreenRecorder>(std::move(*started));
      watch_source(app, *state.screen_recorder, screen_id);
      LOG_INFO("[录屏] 录制已成功启动，区域: x=", region.x, ", y=", region.y, ", 宽度=", region.width,
               ", 高度=", region.height, ", 清晰度: ", clarity, ", 格式: ", format);
    }
  }
  if (replaced) (void)replaced->cancel();
  // Cancelled (or started again) before ffmpeg was up: what was made goes.
  if (unwanted) {
    LOG_INFO("[录屏] 录制在启动完成前已取消");
    (void)unwanted->cancel();
  }
}

// Whether the stop numbered `stop_id` is still the latest: a recording
// stopped after it has the trim window now.
bool latest_stop(fw::App& app, std::uint64_t stop_id) {
  auto shared = shared_state(app);
  if (!shared) return false;
  std::lock_guard<std::mutex> lock(shared->mutex);
  return shared->state.recording_stops == stop_id;
}

void stop_task(fw::App& app, std::shared_ptr<rec::ScreenRecorder> recorder, std::uint64_t stop_id) {
  auto finished = recorder->stop();
  // A recording stopped meanwhile (this one took long to finish) has the
  // trim window, which waits in its loading state for that one: this one's
  // outcome would show the wrong recording there.
  const bool shown = latest_stop(app, stop_id);
  fw::release_memory_when_quiet(app);
  if (!finished) {
    LOG_ERROR("[录屏] 停止录制失败: ", finished.error());
    if (shown) {
      app.emit_to(labels::kVideoCropWindow, "video_crop_data", to_json(VideoCropPayload{}));
      // The trim window would wait for a recording that will never come.
      if (auto w = app.get_window(labels::kVideoCropWindow)) w->hide();
    }
    win::show_toast_window(app, "error", texts::recording_failed(finished.error()), "primary");
    return;
  }
  LOG_INFO("[录屏] 录制已停止，总时长: ", rec::ffmpeg::seconds_text(finished->duration), "秒，格式: ",
           finished->format, ", 输出路径: ", finished->output_dir);
  if (!shown) {
    LOG_INFO("[录屏] 剪辑窗口已用于之后停止的录制，不再显示: ", finished->output_dir);
    return;
  }
  app.emit_to(labels::kVideoCropWindow, "video_crop_data",
              to_json(VideoCropPayload{true, finished->output_dir, finished->format, whole_duration(finished->duration)}));
}

}  // namespace

fw::Json to_json(const ScreenRecordingPayload& p) {
  fw::Json j = fw::Json::object();
  j["label"] = p.label;
  j["width"] = p.width;
  j["height"] = p.height;
  return j;
}

fw::Json to_json(const VideoCropPayload& p) {
  fw::Json j = fw::Json::object();
  j["success"] = p.success;
  j["outputPath"] = p.outputPath;
  j["format"] = p.format;
  j["duration"] = p.duration;
  return j;
}

std::uint32_t whole_duration(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::floor(seconds));
}

namespace {

// How many overlays an opening showed, and how many it found showing; or
// that it waits for the overlays' pages.
struct OpenOutcome {
  int shown = 0;
  int busy = 0;
  bool waiting = false;
};

// An opening asked for before the overlays' pages had loaded runs when they
// have, unless that took longer than this: a page that came back much later
// (the web process restarted) does not open an overlay nobody is waiting for.
constexpr std::chrono::seconds kOpenWaitsForPages{10};

fw::Result<void> try_open(fw::App& app, OpenOutcome& outcome) {
  if (!utils::system::macos_permission_check(app, texts::kRecordingAction)) return {};
  auto shared = shared_state(app);
  if (!shared) return fw::fail("the application state is missing");
  std::lock_guard<std::mutex> lock(shared->mutex);
  auto& state = shared->state;
  if (!every_recording_panel_loaded(app, state)) {
    // The overlays' pages load on first use: this opening waits for them.
    LOG_INFO("[open_screen_recording_event] 录屏窗口页面加载中，加载完成后打开");
    state.recording_open_asked = std::chrono::steady_clock::now();
    window::builder::load_recording_pages(app);
    outcome.waiting = true;
    return {};
  }
  state.recording_open_asked.reset();
  if (!settings::read_flag(app, settings::kFfmpegInstalled)) {
    LOG_WARN("[open_screen_recording_event] FFmpeg 未安装，录屏功能无法使用");
    win::show_toast_window(app, "warning", texts::kRecordingInitialising, "primary");
    state.ffmpeg_ready_toast_pending = true;
    return {};
  }
  auto monitors = fw::current_monitors(app);
  auto ids = settings::read_screen_ids(app, settings::BadEntry::Fail);
  if (!ids) LOG_ERROR("[open_screen_recording_event] ", ids.error());
  if (!monitors || monitors->empty() || !ids || ids->empty()) {
    LOG_WARN("[open_screen_recording_event] 未检测到可用显示器或屏幕ID列表为空");
    return {};
  }
  for (std::uint32_t id : *ids) {
    const fw::Monitor* monitor = nullptr;
    for (const auto& m : *monitors)
      if (m.id == id) monitor = &m;
    if (!monitor) continue;
    const std::string label = labels::screen_recording_panel(id);
    auto shown = control::has_show_window(app, label);
    bool visible = shown && *shown;
    if (!visible) {
      auto capture = control::has_show_window(app, labels::screenshot_panel(id));
      visible = capture && *capture;
    }
    if (visible) {
      LOG_INFO("[open_screen_recording_event] 屏幕 ", id, " 的录屏窗口已经显示，跳过");
      ++outcome.busy;
      continue;
    }
    app.emit_to(label, "screen_recording_data",
                to_json(ScreenRecordingPayload{label, static_cast<double>(monitor->width),
                                               static_cast<double>(monitor->height)}));
    // The last recording left the overlay letting clicks through; it takes
    // them again before it shows, so a quick first drag is not lost to the
    // window below while the page has not yet said so.
    if (auto overlay = app.get_window(label)) overlay->set_ignore_cursor_events(false);
    if (control::show_multi_screen_panel(app, label, "fullscreen")) ++outcome.shown;
  }
  if (!settings::read_flag(app, settings::kUsedScreenRecording)) {
    utils::store::set_store_value(app, settings::kUsedScreenRecording, true);
    app.emit_to(labels::kMain, "used_screen_recording_event", fw::Json());
  }
  return {};
}

}  // namespace

fw::Result<void> open_screen_recording_event(fw::App& app) {
  OpenOutcome outcome;
  auto r = try_open(app, outcome);
  // Declined (refused, nothing to show): no overlay will close to bring back
  // a main window that hid itself for this recording.
  if (outcome.shown == 0 && outcome.busy == 0 && !outcome.waiting) win::show_main_after_declined_capture(app);
  // A recording started on these overlays goes on in the recorder bar, and
  // ends with notices.
  if (outcome.shown > 0) {
    window::builder::load_page(app, labels::kRecorderBarPanel);
    window::builder::load_page(app, labels::kToastPanel);
  }
  return r;
}

fw::Result<void> screen_recording_panel_loaded_event(fw::App& app, const std::string& label) {
  auto shared = shared_state(app);
  if (!shared) return fw::fail("the application state is missing");
  std::optional<std::chrono::steady_clock::time_point> asked;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    auto& state = shared->state;
    window::control::note_page_loaded(app, state.recording_pages_loaded, labels::is_screen_recording_panel, label);
    if (!state.recording_open_asked || !every_recording_panel_loaded(app, state)) return {};
    asked = std::exchange(state.recording_open_asked, std::nullopt);
  }
  const auto waited = std::chrono::steady_clock::now() - *asked;
  if (waited > kOpenWaitsForPages) {
    LOG_WARN("[open_screen_recording_event] 录屏窗口页面加载超时，取消打开");
    win::show_main_after_declined_capture(app);
    return {};
  }
  // The last overlay's page is in: the opening that waited for it runs now.
  LOG_INFO("[open_screen_recording_event] 录屏窗口页面已加载，打开等待 ",
           std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), " 毫秒的录屏");
  if (auto opened = open_screen_recording_event(app); !opened)
    LOG_ERROR("[open_screen_recording_event] ", opened.error());
  return {};
}

bool every_recording_panel_loaded(fw::App& app, const AppState& state) {
  return window::control::every_page_loaded(app, state.recording_pages_loaded, labels::is_screen_recording_panel);
}

fw::Result<void> drawn_screen_recording_event(fw::App& app) {
  auto ids = settings::read_screen_ids(app, settings::BadEntry::Fail);
  if (!ids) {
    LOG_ERROR("[drawn_screen_recording_event] ", ids.error());
    return fw::fail(ids.error());
  }
  for (std::uint32_t id : *ids) app.emit_to(labels::screen_recording_panel(id), "screen_recording_drawn", fw::Json());
  return {};
}

fw::Result<void> start_screen_recording_event(fw::App& app, std::uint32_t screen_id, std::int32_t x, std::int32_t y,
                                              std::uint32_t width, std::uint32_t height, const std::string& clarity,
                                              const std::string& format) {
  auto devices = rec::ffmpeg::get_ffmpeg_devices(app);
  if (!devices) return fw::fail(devices.error());
  std::size_t position = 0;
  if (!monitor_with_id(app, screen_id, &position)) return fw::fail(texts::kNoSuchMonitor);
  LOG_INFO("[录屏] 找到屏幕索引: ", position);
  const std::string wanted = "Capture screen " + std::to_string(position);
  std::optional<std::size_t> device;
  for (const auto& d : devices->video_devices)
    if (d.name.find(wanted) != std::string::npos) {
      device = d.index;
      break;
    }
  if (!device) return fw::fail(texts::kNoCaptureDevice);
  LOG_INFO("[录屏] 使用显示设备索引: ", *device);

  const std::uint64_t ms = unix_ms();
  const fs::path recordings = app.paths().local_data_dir / "ScreenRecordings";
  if (auto made = make_folder(recordings, texts::recordings_folder_failed); !made) return made;
  const fs::path folder = recordings / std::to_string(ms);
  if (auto made = make_folder(folder, texts::work_folder_failed); !made) return made;
  LOG_INFO("[录屏] 录制输出路径: ", folder.string());

  auto shared = shared_state(app);
  if (!shared) return fw::fail("the application state is missing");
  std::uint64_t start_id;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    auto& state = shared->state;
    start_id = ++state.recording_starts;
    state.pending_recording_start = PendingRecordingStart{start_id, format, std::nullopt};
  }
  hold_rest(app);
  const rec::RecordingRegion region{x, y, width, height};
  app.spawn([&app, start_id, folder = folder.string(), clarity, format, index = *device, region, screen_id] {
    start_task(app, start_id, folder, clarity, format, index, region, screen_id);
  });
  // The recording ends in the trim window: its page loads meanwhile.
  window::builder::load_page(app, labels::kVideoCropWindow);
  return {};
}

fw::Result<void> set_recording_start_time_event(fw::App& app, float seconds, std::uint32_t screen_id, std::int32_t x,
                                                std::int32_t y, std::uint32_t width, std::uint32_t height) {
  // The count-down is over. The page's count ran from its click, before
  // ffmpeg was up, so the recorder places the head by the moment the bar
  // shows (which the bar marks) when its frames carry the wall clock; this
  // moment stands in should the window system not say when that was.
  const double asked_at = rec::wall_clock_seconds();
  auto monitor = monitor_with_id(app, screen_id);
  if (!monitor) return fw::fail(texts::kNoSuchMonitor);
  auto shared = shared_state(app);
  if (!shared) return fw::fail("the application state is missing");
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    const auto& state = shared->state;
    if (!state.screen_recorder && !state.pending_recording_start) return fw::fail(kNoRecording);
  }
  if (auto overlay = app.get_window(labels::screen_recording_panel(screen_id))) overlay->set_ignore_cursor_events(true);
  rec::helper::open_recorder_bar(app, x, y, width, height, monitor->x, monitor->y, monitor->width, monitor->height,
                                 static_cast<float>(monitor->scale_factor), asked_at);

  std::lock_guard<std::mutex> lock(shared->mutex);
  auto& state = shared->state;
  if (state.screen_recorder) {
    state.screen_recorder->set_start_offset(seconds);
  } else if (state.pending_recording_start) {
    state.pending_recording_start->start_offset = seconds;
  } else {
    return fw::fail(kNoRecording);
  }
  fw::log::write(fw::log::Level::Info, "vr_screenshot_lib::utils::recording::recording",
                 "Set actual recording start time to " + rec::ffmpeg::seconds_text(seconds) + " seconds");
  return {};
}

fw::Result<void> pause_screen_recording_event(fw::App& app) {
  auto shared = shared_state(app);
  if (!shared) return fw::fail("the application state is missing");
  std::lock_guard<std::mutex> lock(shared->mutex);
  auto& recorder = shared->state.screen_recorder;
  if (!recorder) return fw::fail(kNoRecording);
  (void)recorder->pause();
  LOG_INFO("[录屏] 录制已暂停，当前时间: ", unix_seconds(), "秒");
  return {};
}

fw::Result<void> resume_screen_recording_event(fw::App& app) {
  auto shared = shared_state(app);
  if (!shared) return fw::fail("the application state is missing");
  std::shared_ptr<rec::SegmentClock> clock;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    auto& recorder = shared->state.screen_recorder;
    if (!recorder) return fw::fail(kNoRecording);
    if (auto r = recorder->resume(); !r) return r;
    clock = recorder->current_clock();
  }
  // The bar counts again once this is answered: that is when the new
  // segment's first frame is in, not when its ffmpeg was started (which
  // takes a quarter of a second, and seconds on a busy machine). The wait is
  // outside the lock; this command runs off the main thread.
  if (clock && !clock->first_frame(kResumeFirstFrameWait)) {
    LOG_WARN("[录屏] 继续录制后FFmpeg未开始录制");
    return fw::fail(texts::kResumeGotNoFrame);
  }
  LOG_INFO("[录屏] 录制已继续，当前时间: ", unix_seconds(), "秒");
  return {};
}

fw::Result<void> cancel_screen_recording_event(fw::App& app) {
  auto shared = shared_state(app);
  if (!shared) return fw::fail("the application state is missing");
  std::shared_ptr<rec::ScreenRecorder> recorder;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    auto& state = shared->state;
    if (!state.screen_recorder && !state.pending_recording_start) return fw::fail(kNoRecording);
    // A start still under way is voided: its task ends what it makes.
    state.pending_recording_start.reset();
    recorder = std::move(state.screen_recorder);
  }
  // Nothing of it is kept: ffmpeg is ended at once, off the main thread and
  // outside the lock.
  if (recorder) app.spawn([recorder] { (void)recorder->cancel(); });
  end_rest_hold(app);
  LOG_INFO("[录屏] 录制已取消，当前时间: ", unix_seconds(), "秒");
  return {};
}

fw::Result<void> stop_screen_recording_event(fw::App& app) {
  // Where the user stopped: what ffmpeg records while it is being ended is cut.
  const double stopped = rec::wall_clock_seconds();
  auto shared = shared_state(app);
  if (!shared) return fw::fail("the application state is missing");
  std::unique_ptr<rec::ScreenRecorder> recorder;
  std::uint64_t stop_id = 0;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    recorder = std::move(shared->state.screen_recorder);
    if (recorder) stop_id = ++shared->state.recording_stops;
  }
  if (!recorder) return fw::fail(kNoRecording);
  recorder->mark_stop_requested(stopped);
  win::hide_panel(app, labels::kRecorderBarPanel);
  app.emit("screen_recording_clear", fw::Json());
  // The trim window's page drops the last recording before the window shows,
  // and the window comes on the screen once its page has drawn that (it is
  // built to show once painted): it never shows the last recording, whose
  // folder an auto-saved copy may have taken away.
  app.emit_to(labels::kVideoCropWindow, "video_crop_reset", fw::Json());
  (void)win::show_window(app, labels::kVideoCropWindow);
  end_rest_hold(app);
  std::shared_ptr<rec::ScreenRecorder> owned = std::move(recorder);
  app.spawn([&app, owned, stop_id] { stop_task(app, owned, stop_id); });
  return {};
}

fw::Result<void> crop_video_event(fw::App& app, const std::string& action_type, const std::string& format,
                                  float start_time, float end_time, const std::string& output_path,
                                  bool crop_adjusted) {
  auto stored_auto_save = settings::read_copy_auto_save(app);
  if (!stored_auto_save) LOG_ERROR("[crop_video] ", stored_auto_save.error());
  const bool auto_save = stored_auto_save && *stored_auto_save;
  auto refuse = [&](const std::string& error) -> fw::Result<void> {
    win::show_toast_window(app, "error", texts::video_processing_failed(error), "primary");
    return fw::fail(error);
  };
  std::error_code ec;
  const fs::path recordings = fs::canonical(app.paths().local_data_dir / "ScreenRecordings", ec);
  auto work_dir = rec::crop::work_folder(ec ? fs::path() : recordings, output_path);
  if (!work_dir) {
    LOG_ERROR("[crop_video] ", work_dir.error());
    return refuse(work_dir.error());
  }
  auto extension = rec::crop::clip_extension(format);
  if (!extension) {
    LOG_ERROR("[crop_video] ", extension.error());
    return refuse(extension.error());
  }
  fw::Result<std::string> clip = fw::fail("");
  if (*extension == "mp4" && !crop_adjusted) {
    LOG_INFO("[录屏] 用户未调整裁剪点，跳过裁剪步骤，直接复制文件");
    clip = rec::crop::copy_video_without_crop(app, *work_dir, format, auto_save, end_time);
  } else {
    clip = rec::crop::crop_video(app, *work_dir, format, auto_save, start_time, end_time);
  }
  if (!clip) return refuse(clip.error());

  if (action_type == "export") {
    rec::crop::export_video_to_directory(app, *clip);
    return {};
  }
  if (action_type == "copy") {
    auto copied = system::copy_file_to_clipboard(app, *clip);
    if (!copied) {
      win::show_toast_window(app, "error", texts::copy_failed(copied.error()), "primary");
      return copied;
    }
    win::show_toast_window(app, "success", texts::kCopySucceeded, "primary");
    return {};
  }
  const std::string message = texts::unknown_action(action_type);
  LOG_ERROR(message);
  return fw::fail(message);
}

fw::Result<void> sync_recording_shortcut_event(fw::App& app) {
  screenshot::sync_shortcuts(app, screenshot::ShortcutKind::Recording);
  return {};
}

}  // namespace vr_screenshot_lib::commands::screen_recording
