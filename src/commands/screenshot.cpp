#include "commands/screenshot.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "framework/capture.h"
#include "framework/monitors.h"
#include "framework/paths.h"
#include "lib/labels.h"
#include "lib/settings.h"
#include "lib/state.h"
#include "lib/texts.h"
#include "utils/image/codec.h"
#include "utils/screenshot.h"
#include "utils/system.h"
#include "commands/win.h"
#include "window/builder.h"
#include "window/control.h"

namespace vr_screenshot_lib::commands::screenshot {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::commands::screenshot";

// What a capture request came to: the panels it showed, and those of a
// capture or recording already on screen that it left alone.
struct CaptureOutcome {
  int shown = 0;
  int busy = 0;
  // The desktop would not hand the screen over (a Wayland session's portal).
  fw::CaptureRefusal refused = fw::CaptureRefusal::Other;
};

// One monitor's capture on its way to disk.
struct MonitorCapture {
  std::uint32_t id = 0;
  std::uint64_t generation = 0;  // of this monitor's grabs
  double width = 0, height = 0;  // points
  std::string label;
  std::filesystem::path path;     // the capture file
  std::filesystem::path written;  // where the write puts it until it replaces the file
  std::shared_ptr<const utils::image::Image> pixels;
  bool shown = false;  // its panel is on screen
};

// The captures of one request whose files are being written. The writes run
// side by side on the task pool; the last one to end posts the completion.
struct CaptureBatch {
  std::vector<MonitorCapture> captures;
  std::vector<fw::Result<void>> written;  // one per capture, set by its write
  std::atomic<std::size_t> writing{0};
  CaptureOutcome outcome;
  bool failed_before = false;  // the request already ended with a failure of its own
};

// Which grab of each monitor is the latest, and how many requests still have
// files on their way.
struct CaptureRoad {
  std::mutex mu;
  std::map<std::uint32_t, std::uint64_t> latest;
  std::uint64_t grabs = 0;
  std::size_t pending = 0;
};

// Writes the capture's picture beside the file it replaces (any thread).
fw::Result<void> write_capture(const std::filesystem::path& path, const utils::image::Image& pixels) {
  if (auto written = utils::image::write_png_fast(path.string(), pixels.width, pixels.height, pixels.rgba.data());
      !written)
    return fw::fail("cannot write the capture " + path.string() + ": " + written.error());
  return {};
}

// Puts the written picture in place of the monitor's capture file: replaced,
// a new file rather than the old one rewritten.
fw::Result<void> replace_capture(const MonitorCapture& c) {
  std::error_code ec;
  std::filesystem::rename(c.written, c.path, ec);
  if (!ec) return {};
  const std::string why = ec.message();
  std::filesystem::remove(c.written, ec);
  return fw::fail("cannot replace the capture " + c.path.string() + ": " + why);
}

// The share of black the capture page lays over the picture outside the
// region (its region outline, screenshot.css): the backdrop shows the same.
constexpr double kPanelDim = 0.3;

// Puts the frozen picture, darkened, over the panel's page until the page has
// painted its own (screenshot_painted_event). A panel without one still shows
// once its page paints.
void set_panel_backdrop(fw::App& app, const MonitorCapture& c) {
  auto window = app.get_window(c.label);
  if (!window) return;  // find_window in the show logs it
  fw::Backdrop b;
  b.width = c.pixels->width;
  b.height = c.pixels->height;
  b.rgba = c.pixels->rgba.data();
  b.rgba_size = c.pixels->rgba.size();
  b.size = {c.width, c.height};
  b.dim = kPanelDim;
  if (auto set = window->set_backdrop(b); !set) LOG_WARN("[open_screenshot_event] ", c.label, ": ", set.error());
}

// Main thread, once every file of the request is written: in the listed
// order, each file replaces the monitor's capture, its pixels are kept and its
// page is told. A panel whose file could not be written is hidden again. A
// monitor grabbed again since has a newer capture on its way: this one is
// dropped, so it can neither replace that file nor tell the page.
void finish_captures(fw::App& app, CaptureBatch& batch) {
  auto road = app.state_or_emplace<CaptureRoad>();
  auto latest = [&](const MonitorCapture& c) {
    std::lock_guard<std::mutex> g(road->mu);
    return road->latest[c.id] == c.generation;
  };
  fw::Result<void> failure;
  for (std::size_t i = 0; i < batch.captures.size(); ++i) {
    auto& c = batch.captures[i];
    if (!latest(c)) {
      std::error_code ec;
      std::filesystem::remove(c.written, ec);
      LOG_INFO("[open_screenshot_event] 屏幕 ", c.id, " 已有更新的截图，丢弃旧的截图");
      continue;
    }
    auto written = std::move(batch.written[i]);
    if (written) written = replace_capture(c);
    if (!written) {
      LOG_ERROR("[open_screenshot_event] 屏幕 ", c.id, ": ", written.error());
      if (c.shown) {
        if (auto panel = window::control::find_panel(app, c.label, texts::panel_not_found(c.label))) panel->order_out();
        --batch.outcome.shown;
      }
      if (failure) failure = std::move(written);
      continue;
    }
    if (!c.shown) continue;
    if (auto w = app.get_window(c.label); !w || !w->is_visible()) {
      // The capture ended before its file was ready: nobody to tell.
      LOG_INFO("[open_screenshot_event] 屏幕 ", c.id, " 的截图窗口已关闭");
      continue;
    }
    if (auto identity = utils::screenshot::file_identity(c.path))
      utils::screenshot::keep_capture_pixels(app, std::to_string(c.id), *identity, c.pixels);
    LOG_INFO("[open_screenshot_event] 屏幕 ", c.id, " 的截图已保存到临时文件: ", c.path.string());

    ScreenshotPayload payload{labels::capture_file(c.id), c.label, c.width, c.height};
    app.emit_to(c.label, "screenshot_data", to_json(payload));
  }
  if (!failure) {
    if (!batch.failed_before) LOG_ERROR("[open_screenshot_event] 截图失败: ", failure.error());
    if (batch.outcome.shown == 0 && batch.outcome.busy == 0) commands::win::show_main_after_declined_capture(app);
  }
  std::lock_guard<std::mutex> g(road->mu);
  --road->pending;
}

// Steps 5 to 7, under the lock: stops at the first failure. The monitors are
// grabbed one after the other on this thread (a few milliseconds each); each
// panel is shown at once over its frozen picture. The files are written side by
// side on the task pool, and the pages are told once they are (finish_captures),
// so the panels paint without waiting for the disk.
fw::Result<void> capture_listed_monitors(fw::App& app, CaptureOutcome& outcome) {
  auto monitors = fw::list_monitors(app);
  if (!monitors) return fw::fail("cannot list the monitors: " + monitors.error());
  auto ids = settings::read_screen_ids(app, settings::BadEntry::Fail);
  if (!ids) return fw::fail(ids.error());
  if (monitors->empty() || ids->empty()) {
    LOG_WARN("[open_screenshot_event] 未检测到可用显示器或屏幕ID列表为空");
    return {};
  }

  auto road = app.state_or_emplace<CaptureRoad>();
  const std::filesystem::path folder = app.paths().temp_dir;
  bool folder_ready = false;
  auto batch = std::make_shared<CaptureBatch>();
  fw::Result<void> stopped;  // the failure that ended the grabbing, if any
  for (std::uint32_t id : *ids) {
    const fw::Monitor* monitor = nullptr;
    for (const auto& m : *monitors)
      if (m.id == id) monitor = &m;
    if (!monitor) continue;  // unplugged since start-up

    const std::string label = labels::screenshot_panel(id);
    auto shown = window::control::has_show_window(app, label);
    if (shown && !*shown) shown = window::control::has_show_window(app, labels::screen_recording_panel(id));
    if (!shown) {
      stopped = fw::fail(shown.error());
      break;
    }
    if (*shown) {
      LOG_INFO("[open_screenshot_event] 屏幕 ", id, " 的截图窗口已经显示，跳过");
      ++outcome.busy;
      continue;
    }

    auto frame = fw::capture_monitor(app, id);
    if (!frame) {
      outcome.refused = fw::capture_refusal(frame.error());
      stopped = fw::fail("cannot capture monitor " + std::to_string(id) + ": " + frame.error());
      break;
    }
    // The folder may have been cleaned away while the program ran.
    if (!folder_ready) {
      if (auto made = fw::ensure_private_dir(folder); !made) {
        stopped = fw::fail("cannot prepare the temporary folder " + folder.string() + ": " + made.error());
        break;
      }
      folder_ready = true;
    }
    MonitorCapture c;
    c.id = id;
    {
      std::lock_guard<std::mutex> g(road->mu);
      c.generation = road->latest[id] = ++road->grabs;
    }
    c.width = static_cast<double>(monitor->width);
    c.height = static_cast<double>(monitor->height);
    c.label = label;
    c.path = folder / labels::capture_file(id);
    c.written = folder / ("." + labels::capture_file(id) + "." + std::to_string(c.generation));
    c.pixels = std::make_shared<const utils::image::Image>(
        utils::image::Image{frame->width, frame->height, std::move(frame->rgba)});

    set_panel_backdrop(app, c);
    LOG_INFO("[open_screenshot_event] 正在打开屏幕 ", c.id, " 的截图窗口");
    auto opened = window::control::show_multi_screen_panel(app, c.label, "fullscreen");
    c.shown = static_cast<bool>(opened);
    batch->captures.push_back(std::move(c));
    if (!opened) {
      stopped = opened;
      break;
    }
    ++outcome.shown;
  }

  batch->outcome = outcome;
  batch->failed_before = !stopped;
  if (batch->captures.empty()) return stopped;
  batch->written.resize(batch->captures.size());
  batch->writing = batch->captures.size();
  {
    std::lock_guard<std::mutex> g(road->mu);
    ++road->pending;
  }
  for (std::size_t i = 0; i < batch->captures.size(); ++i)
    app.spawn([&app, batch, i] {
      const auto& c = batch->captures[i];
      batch->written[i] = write_capture(c.written, *c.pixels);
      if (--batch->writing == 0) app.post([&app, batch] { finish_captures(app, *batch); });
    });
  return stopped;
}

}  // namespace

fw::Json to_json(const ScreenshotPayload& p) {
  fw::Json j = fw::Json::object();
  j["fileName"] = p.fileName;
  j["label"] = p.label;
  j["width"] = p.width;
  j["height"] = p.height;
  return j;
}

namespace {

fw::Result<void> try_screenshot(fw::App& app, CaptureOutcome& outcome) {
  if (!utils::system::macos_permission_check(app, texts::kScreenshotAction)) return {};
  auto shared = app.state<SharedAppState>();
  if (!shared) {
    LOG_ERROR("[open_screenshot_event] the application state is missing");
    return fw::fail("the application state is missing");
  }
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (!every_screenshot_panel_loaded(app, shared->state)) {
    LOG_WARN("[open_screenshot_event] 截图窗口未创建，无法继续操作");
    return {};
  }
  auto r = capture_listed_monitors(app, outcome);
  if (!r) LOG_ERROR("[open_screenshot_event] 截图失败: ", r.error());
  if (outcome.shown > 0) window::builder::load_pages_a_capture_leads_to(app);
  return r;
}

}  // namespace

fw::Result<void> open_screenshot_event(fw::App& app) {
  LOG_INFO("[open_screenshot_event] 开始执行截图操作");
  CaptureOutcome outcome;
  auto r = try_screenshot(app, outcome);
  // Declined (refused, not ready, failed, nothing to capture): no panel will
  // close to bring back a main window that hid itself for this capture.
  if (outcome.shown == 0 && outcome.busy == 0) commands::win::show_main_after_declined_capture(app);
  // A refusal is told once the lock is free again: the dialog waits for the user.
  if (outcome.refused == fw::CaptureRefusal::Denied) utils::system::tell_capture_denied(app, texts::kScreenshotAction);
  if (outcome.refused == fw::CaptureRefusal::Unavailable)
    commands::win::show_toast_window(app, "error", texts::kScreenshotFailed, "primary");
  return r;
}

std::size_t captures_in_progress(fw::App& app) {
  auto road = app.state_or_emplace<CaptureRoad>();
  std::lock_guard<std::mutex> g(road->mu);
  return road->pending;
}

fw::Result<void> screenshot_panel_loaded_event(fw::App& app, const std::string& label) {
  auto shared = app.state<SharedAppState>();
  if (!shared) return fw::fail("the application state is missing");
  std::lock_guard<std::mutex> lock(shared->mutex);
  window::control::note_page_loaded(app, shared->state.screenshot_pages_loaded, labels::is_screenshot_panel, label);
  return {};
}

bool every_screenshot_panel_loaded(fw::App& app, const AppState& state) {
  return window::control::every_page_loaded(app, state.screenshot_pages_loaded, labels::is_screenshot_panel);
}

fw::Result<void> screenshot_painted_event(fw::App& app, const std::string& label) {
  if (!labels::is_screenshot_panel(label)) return fw::fail("\"" + label + "\" is no capture panel");
  auto window = app.get_window(label);
  if (!window) return fw::fail(texts::window_not_found(label));
  window->clear_backdrop();
  return {};
}

fw::Result<void> drawn_screenshot_event(fw::App& app) {
  auto ids = settings::read_screen_ids(app, settings::BadEntry::Fail);
  if (!ids) {
    LOG_ERROR("[drawn_screenshot_event] ", ids.error());
    return fw::fail(ids.error());
  }
  for (std::uint32_t id : *ids) app.emit_to(labels::screenshot_panel(id), "screenshot_drawn", fw::Json());
  return {};
}

}  // namespace vr_screenshot_lib::commands::screenshot
