/*
 * Makes screenshots set in a device frame. choose_wrap_event first sees to it that the frame's
 * picture is on disk, downloading it if it is absent, and then takes one of two roads. The
 * computer road captures the monitor under the cursor, composes it with the frame and copies the
 * result straight away. The phone road shows a panel with the frame and stops there; a later
 * mobile_wrap_screenshot_event measures that panel, hides it, captures the screen and composes.
 * The two calls share no memory: the second finds the frame by its name in the wrappers folder, so
 * the picture must already be there.
 */
#include "commands/wrap.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "commands/win.h"
#include "framework/capture.h"
#include "framework/files.h"
#include "framework/https.h"
#include "framework/log.h"
#include "lib/labels.h"
#include "lib/texts.h"
#include "ostrel_nspanel/lib.h"
#include "utils/image/codec.h"
#include "utils/image/pixels.h"
#include "utils/screenshot.h"
#include "utils/system.h"
#include "utils/wrap.h"
#include "window/builder.h"

namespace vr_screenshot_lib::commands::wrap {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::commands::wrap";

// One label for both halves of the phone road: open_mobile_wrap_panel places and shows this
// window, mobile_wrap_screenshot_event measures and hides it.
constexpr const char* kPanel = labels::kMobileWrapWindow;
constexpr const char* kPathEvent = labels::kMobileWrapPathEvent;
using labels::kScreenshotsFolder;
using labels::kWrappersFolder;
constexpr const char* kPermissionAction = texts::kScreenshotAction;
constexpr const char* kInvalidName = texts::kWrapNameInvalid;
constexpr const char* kNoPermission = texts::kNoScreenshotPermission;
constexpr const char* kDownloadFailed = texts::kWrapDownloadFailed;
constexpr const char* kSaveFailed = texts::kWrapSaveFailed;
constexpr const char* kNoMonitor = texts::kMonitorNotFound;
constexpr const char* kPanelFailed = texts::kMobileWrapFailed;
constexpr const char* kWrapFailed = texts::kWrapFailed;
constexpr const char* kModelNotFound = texts::kWrapModelNotFound;
constexpr const char* kPanelNotFound = texts::kMobileWrapWindowNotFound;

// The computer road waits this long before it looks at anything, the phone
// road this long after its panel has left the screen.
constexpr auto kComputerDelay = std::chrono::milliseconds(100);
constexpr auto kPhoneDelay = std::chrono::milliseconds(50);
// How long the phone road waits for its panel to leave the screen.
constexpr int kHideWaitMs = 2000;

// Toasts and copy_image take the monitor as text, while the monitor itself carries a number.
std::string id_text(const fw::Monitor& m) { return std::to_string(m.id); }

// The first host listed under "wrappers" counts. With none the text is empty, which
// download_picture reports as a failed download.
std::string wrapper_base(const fw::App& app) {
  for (const auto& [key, value] : app.context().remote_hosts)
    if (key == "wrappers") return value;
  return {};
}

// Frame pictures are a few MiB; the cap also holds for answers without a length.
constexpr std::uint64_t kMaxPictureBytes = 32ull << 20;
constexpr long kConnectTimeoutS = 10;
constexpr long kTotalTimeoutS = 60;

// Starts from the app's own options with a cap of 32 << 20 = 33,554,432 bytes, then replaces the
// two time limits.
fw::https::Options download_options(const fw::App& app) {
  fw::https::Options o = fw::https::options_for(app, kMaxPictureBytes);
  o.connect_timeout_s = kConnectTimeoutS;
  o.total_timeout_s = kTotalTimeoutS;
  return o;
}

// The address and the reason go to the log alone; the toast and the caller get the fixed text. The
// toast uses the primary monitor because choose_wrap_event has not yet worked out which one the
// cursor is on. Returning the error lets callers log, show and leave in one statement.
fw::Result<void> download_failed(fw::App& app, const std::string& address, const std::string& reason) {
  LOG_ERROR(kDownloadFailed, ": ", address, " (", reason, ")");
  win::show_toast_window(app, "error", kDownloadFailed, "primary");
  return fw::fail(kDownloadFailed);
}

fw::Result<void> save_failed(fw::App& app, const std::string& reason) {
  LOG_ERROR(kSaveFailed, ": ", reason);
  win::show_toast_window(app, "error", kSaveFailed, "primary");
  return fw::fail(kSaveFailed);
}

// Fetches the picture of a frame of the table into `picture`. Only a whole PNG
// is kept, written under a temporary name and renamed into place.
fw::Result<void> download_picture(fw::App& app, const std::string& wrap_name, const std::filesystem::path& picture) {
  const std::string base = wrapper_base(app);
  const std::string url = utils::wrap::wrapper_url(base, wrap_name);
  std::printf("url %s\n", url.c_str());
  std::fflush(stdout);
  if (base.empty()) return download_failed(app, url, "no address is configured for the frame pictures");
  // Gathered in memory rather than written as it arrives, since the picture is checked as a whole
  // before the disk is touched; the cap in the options bounds its size.
  std::string body;
  auto status = fw::https::download(
      url, download_options(app),
      [&body](const char* data, std::size_t size, std::optional<std::uint64_t>, std::string*) {
        body.append(data, size);
        return true;
      });
  // A transfer that broke off has no status, while an answer such as 404 has one but no usable
  // picture. Both leave before the body is looked at.
  if (!status) return download_failed(app, url, status.error());
  if (*status != 200) return download_failed(app, url, "HTTP status " + std::to_string(*status));
  // The decoded pixels are thrown away: this is a test, and the bytes as received are what gets
  // written. It matters because choose_wrap_event does not download a picture again once a file of
  // that name exists.
  if (auto png = utils::image::decode(body, utils::image::Format::Png); !png)
    return download_failed(app, url, "not a whole PNG picture: " + png.error());
  LOG_INFO("下载模型图片成功: ", url);
  // A temporary file beside the target, renamed into place once written whole.
  if (auto written = fw::write_file_atomic(picture, body); !written) return save_failed(app, written.error());
  return {};
}

// "Screenshots/<milliseconds>.png" in the local data folder.
fw::Result<std::string> output_path(const fw::App& app) {
  // Builds the path and nothing more: neither the folder nor the file is created here.
  const auto& local = app.paths().local_data_dir;
  if (local.empty()) return fw::fail("the local data folder is not known");
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return (local / kScreenshotsFolder / (std::to_string(ms.count()) + ".png")).string();
}

// Takes a fresh picture of the whole monitor. The pixels are moved, not copied, into the image
// type the composing functions use; at four bytes a pixel a 3840 by 2160 frame is 33,177,600
// bytes.
fw::Result<utils::image::Image> capture(fw::App& app, const fw::Monitor& m) {
  auto frame = fw::capture_monitor(app, m.id);
  if (!frame) return fw::fail(frame.error());
  utils::image::Image img;
  img.width = frame->width;
  img.height = frame->height;
  img.rgba = std::move(frame->rgba);
  return img;
}

}  // namespace

fw::Json to_json(const WrapImageData& d) {
  fw::Json j = fw::Json::object();
  j["wrapName"] = d.wrapName;
  j["wrapPath"] = d.wrapPath;
  return j;
}

void open_choose_wrap_event(fw::App& app) {
  if (auto built = window::builder::build_choose_wrap_window(app); !built)
    LOG_ERROR("构建选壳窗口失败: ", built.error());
}

// Errors found before a road is taken go back to the caller. Once the monitor is known, a failing
// road is logged and shown as a toast instead, and the command still returns success.
fw::Result<void> choose_wrap_event(fw::App& app, const std::string& wrap_name, bool is_mobile, std::int32_t cursor_x,
                                   std::int32_t cursor_y) {
  // The name becomes a file name and part of an address: nothing else is
  // looked at for a name that is not one path component.
  if (!utils::wrap::is_file_name_component(wrap_name)) return fw::fail(kInvalidName);
  if (!utils::system::macos_permission_check(app, kPermissionAction)) return fw::fail(kNoPermission);
  LOG_INFO("带壳截图选择模型: ", wrap_name);

  const auto& local = app.paths().local_data_dir;
  if (local.empty()) return save_failed(app, "the local data folder is not known");
  const std::filesystem::path folder = local / kWrappersFolder;
  std::error_code ec;
  // The type is tested before `ec`, because an absent path may set the error code as well and must
  // lead to creating the folder, not to a failure. symlink_status does not follow links, so a link
  // in this place counts as present wherever it points.
  if (std::filesystem::symlink_status(folder, ec).type() == std::filesystem::file_type::not_found) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return save_failed(app, "cannot create " + folder.string() + ": " + ec.message());
  } else if (ec) {
    return save_failed(app, "cannot look at " + folder.string() + ": " + ec.message());
  }
  const std::filesystem::path picture = folder / wrap_name;
  const auto status = std::filesystem::symlink_status(picture, ec);
  // As with the folder, "not found" is no error here but the sign that the picture has to be
  // fetched.
  if (ec && status.type() != std::filesystem::file_type::not_found)
    return save_failed(app, "cannot look at " + picture.string() + ": " + ec.message());
  // A picture already on disk is used without asking the table. If its name has no model, the road
  // taken below refuses it, since both look the model up again.
  if (status.type() == std::filesystem::file_type::not_found) {
    // Only the pictures of the table are ever fetched.
    if (!utils::wrap::find_wrap_model(wrap_name)) {
      LOG_ERROR(kModelNotFound, ": ", wrap_name);
      return fw::fail(kModelNotFound);
    }
    // The failure has already been logged and shown by download_failed or save_failed, so it is
    // just passed on.
    if (auto r = download_picture(app, wrap_name, picture); !r) return r;
  }

  auto monitor = fw::monitor_from_point(app, cursor_x, cursor_y);
  if (!monitor) {
    LOG_ERROR(kNoMonitor);
    return fw::fail(kNoMonitor);
  }
  LOG_INFO("显示器: ", id_text(*monitor));

  // Toasts from here on appear on the monitor the cursor was on, not on the primary one.
  if (is_mobile) {
    if (auto r = open_mobile_wrap_panel(app, wrap_name, picture, *monitor); !r) {
      LOG_ERROR(kPanelFailed, ": ", r.error());
      win::show_toast_window(app, "error", kPanelFailed, id_text(*monitor));
    }
  } else {
    if (auto r = fullscreen_wrap(app, wrap_name, picture, *monitor); r) {
      LOG_INFO("PC带壳截图成功: ", wrap_name);
    } else {
      LOG_ERROR("PC带壳截图失败: ", r.error());
      win::show_toast_window(app, "error", kWrapFailed, id_text(*monitor));
    }
  }
  return {};
}

// Does the whole computer road in one call and blocks its thread meanwhile, the initial delay
// included. Errors are returned without a toast, which choose_wrap_event adds.
fw::Result<void> fullscreen_wrap(fw::App& app, const std::string& wrap_name, const std::filesystem::path& picture,
                                 const fw::Monitor& monitor) {
  LOG_INFO("PC带壳截图: ", wrap_name);
  std::this_thread::sleep_for(kComputerDelay);
  const auto* model = utils::wrap::find_wrap_model(wrap_name);
  if (!model) return fw::fail(kModelNotFound);
  LOG_INFO("model: \"", model->name, "\"");
  // The monitor's pixels per point, the desk's own scale included.
  const double s = monitor.scale_factor * monitor.desk_scale;
  // The screen is read before the frame is decoded, so a large frame file does not put off the
  // moment of the picture.
  auto shot = capture(app, monitor);
  if (!shot) return fw::fail(shot.error());
  // The capture is moved in, so `shot` must not be read afterwards. The frame is handed over as a
  // function, which leaves it to compose_computer when to read the file.
  auto canvas = utils::wrap::compose_computer(
      std::move(*shot), [&] { return utils::image::decode_file(picture.string()); },
      utils::wrap::computer_layout(*model, s));
  if (!canvas) return fw::fail(canvas.error());
  auto path = output_path(app);
  if (!path) return fw::fail(path.error());
  if (auto r = utils::screenshot::copy_image(app, id_text(monitor), *canvas, *path); !r) return r;
  LOG_INFO("带壳全屏截图成功 ", wrap_name);
  return {};
}

// Success means the panel has been prepared and its showing posted to the main thread, not that it
// is visible yet. No picture of the screen is taken here.
fw::Result<void> open_mobile_wrap_panel(fw::App& app, const std::string& wrap_name,
                                        const std::filesystem::path& picture, const fw::Monitor& monitor) {
  LOG_INFO("手机带壳截图: ", wrap_name);
  const auto* model = utils::wrap::find_wrap_model(wrap_name);
  if (!model) return fw::fail(kModelNotFound);
  LOG_INFO("model: \"", model->name, "\"");
  auto window = app.get_window(kPanel);
  if (!window) return fw::fail(kPanelNotFound);
  // A picture the panel could not show is reported now, not as an empty panel.
  if (auto decoded = utils::image::decode_file(picture.string()); !decoded) return fw::fail(decoded.error());

  // The page is told its picture before the panel is placed and shown. The path is made valid
  // UTF-8 first because it travels as JSON text.
  app.emit(kPathEvent, to_json(WrapImageData{wrap_name, fw::to_valid_utf8(picture.string())}));
  // Centred in the monitor's points: where the desk scales the monitor apart
  // from the screen's own scale, the panel's points are that many pixels.
  const double d = monitor.desk_scale;
  // The division by `d` and the multiplication on the next line belong together. For a monitor at
  // x 1000 that is 1600 wide with d = 2, the panel is centred in 800 points; one 300 wide gets x
  // 250 and is placed at 1000 + 250 * 2 = 1500. It covers 600 there, which leaves 500 on either
  // side.
  const auto place = utils::wrap::centred_panel(*model, 0, 0, monitor.width / d, monitor.height / d);
  window->set_position({monitor.x + place.x * d, monitor.y + place.y * d});
  window->set_size({place.width, place.height});
  window->set_focus();
  // Width and height are copied because `place` is gone once this function has returned.
  app.post([&app, w = place.width, h = place.height] {
    auto panel = ostrel_nspanel::get_webview_panel(app, kPanel);
    if (!panel) {
      LOG_ERROR("未找到", kPanel, "面板: ", panel.error());
      return;
    }
    panel->set_content_size(w, h);
    panel->show();
  });
  return {};
}

// Second half of the phone road. The order matters: the panel is measured while it still stands,
// then hidden, and the screen is captured last. Unlike the computer road, errors here are returned
// to the caller and no toast is shown by this function.
fw::Result<void> mobile_wrap_screenshot_event(fw::App& app, const std::string& wrap_name) {
  // Checked again because this is a command of its own, and the name becomes part of a path below.
  if (!utils::wrap::is_file_name_component(wrap_name)) return fw::fail(kInvalidName);
  if (!utils::system::macos_permission_check(app, kPermissionAction)) return fw::fail(kNoPermission);
  LOG_INFO("手机带壳截图确认: ", wrap_name);
  auto window = app.get_window(kPanel);
  if (!window) return fw::fail(kPanelNotFound);

  const double f = window->scale_factor();
  // Written as a negated comparison so that a NaN is refused along with zero and negative values.
  if (!(f > 0)) return fw::fail("the phone-frame panel has no scale factor");
  const fw::Position pos = window->inner_position();
  const fw::Size size = window->inner_size();
  // Position and size go in multiplied by the scale, with the scale beside them: at f = 2 an x of
  // 100 is passed as 200.
  const auto points = utils::wrap::panel_points(pos.x * f, pos.y * f, size.width * f, size.height * f, f);
  LOG_INFO("inner_position: LogicalPosition { x: ", points.x, ", y: ", points.y, " }");
  // The panel's centre decides, so a panel lying across two monitors belongs to the one that holds
  // its middle.
  auto monitor = fw::monitor_from_point(app, points.centre_x, points.centre_y);
  if (!monitor) {
    LOG_ERROR(kNoMonitor);
    return fw::fail(kNoMonitor);
  }
  LOG_INFO("monitor: ", id_text(*monitor));

  // The panel must be off the screen before the screen is read: the hide is
  // waited for, then the windows it uncovered get time to repaint.
  if (!win::hide_panel_and_wait(app, kPanel, kHideWaitMs))
    LOG_WARN("[mobile_wrap_screenshot_event] 面板未在", kHideWaitMs, "毫秒内隐藏");
  // Reached after a timed-out hide too: that is only logged, and the capture goes ahead.
  std::this_thread::sleep_for(kPhoneDelay);

  const auto& local = app.paths().local_data_dir;
  if (local.empty()) return fw::fail("the local data folder is not known");
  // Decoded before the capture, so a missing or damaged frame ends the command without the screen
  // being read.
  auto frame = utils::image::decode_file((local / kWrappersFolder / wrap_name).string());
  if (!frame) {
    LOG_ERROR("[mobile_wrap_screenshot_event] ", frame.error());
    return fw::fail(frame.error());
  }
  const auto* model = utils::wrap::find_wrap_model(wrap_name);
  if (!model) return fw::fail(kModelNotFound);

  // The panel's place in the monitor's points, and their pixels, the desk's
  // own scale included.
  const double d = monitor->desk_scale;
  const double s = monitor->scale_factor * d;
  // Undoes the placing in open_mobile_wrap_panel: with the monitor at x 1000 and d = 2, a panel at
  // 1500 gives (1500 - 1000) / 2 = 250. The result is rounded to the nearest whole point, and `s`
  // then takes the layout to pixels.
  const auto rx = static_cast<std::int64_t>(std::lround((static_cast<double>(points.x) - monitor->x) / d));
  const auto ry = static_cast<std::int64_t>(std::lround((static_cast<double>(points.y) - monitor->y) / d));
  const auto layout = utils::wrap::phone_layout(*model, s, rx, ry);
  auto shot = capture(app, *monitor);
  if (!shot) {
    LOG_ERROR("[mobile_wrap_screenshot_event] ", shot.error());
    return fw::fail(shot.error());
  }
  auto canvas = utils::wrap::compose_phone(*shot, *frame, layout);
  if (!canvas) {
    LOG_ERROR("[mobile_wrap_screenshot_event] ", canvas.error());
    return fw::fail(canvas.error());
  }
  auto path = output_path(app);
  if (!path) return fw::fail(path.error());
  // The monitor's id goes along as text, and whatever copy_image reports becomes the command's own
  // result.
  return utils::screenshot::copy_image(app, id_text(*monitor), *canvas, *path);
}

}  // namespace vr_screenshot_lib::commands::wrap
