#pragma once
// Which ffmpeg runs, the screens it can capture, and fetching it when the
// machine has none that works.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/https.h"
#include "framework/monitors.h"

namespace vr_screenshot_lib::utils::recording::ffmpeg {

// ---- texts ----------------------------------------------------------------------

// Seconds as ffmpeg arguments and log lines carry them: the shortest decimal
// text that reads back as the same value, no exponent, no fraction when whole
// (3 → "3", 2.5 → "2.5"). The float form is shortest for 32 bits.
std::string seconds_text(double seconds);
std::string seconds_text(float seconds);
// The text between double quotes, with quotes, backslashes and control
// characters escaped, as log lines show paths and addresses.
std::string debug_quoted(std::string_view text);

// ---- capture devices ----------------------------------------------------------

struct Device {
  std::size_t index = 0;  // the number the capture input knows the device by
  std::string name;
  bool operator==(const Device&) const = default;
};

struct FfmpegDevices {
  std::vector<Device> video_devices;  // screens
  std::vector<Device> audio_devices;  // built-in microphones (never recorded)
};

// Reads the device listing that ffmpeg's avfoundation input prints on its
// error output: screens under the video header named "Capture screen …",
// microphones under the audio header named "…MacBook…".
FfmpegDevices parse_avfoundation_devices(std::string_view listing);
// The screens of an X11 desktop: monitor n (in list order) is device n,
// "Capture screen n".
FfmpegDevices x11_devices(const std::vector<fw::Monitor>& monitors);

// The input part of a capture command line, up to and including "-i" and its
// value. The queue size must come before "-i": after it ffmpeg 5.1 refuses
// the option and exits with status 1.
std::vector<std::string> avfoundation_input(std::size_t device_index);
// The whole monitor at its physical size; `display` is the X display name.
std::vector<std::string> x11grab_input(const std::string& display, const fw::Monitor& monitor);

// A screen stream's frames (framework/screen_stream.h) as the input: raw BGRx
// pictures of the monitor's physical size read from the stream's socket,
// stamped with the wall clock as they come in, as x11grab stamps its own.
std::vector<std::string> stream_input(const std::string& address, std::uint32_t width, std::uint32_t height);

// The screen streams' restore tokens, kept in the store under this key: an
// object from a monitor's name to the token its last stream gave.
inline constexpr const char* kStreamTokensKey = "screen_cast_tokens";
// The token kept for the monitor; empty when none is (or the value is no
// object of texts).
std::string stream_token(const fw::Json& tokens, const std::string& monitor);
// The tokens with the monitor's replaced (removed when `token` is empty); a
// value that is no object starts afresh.
fw::Json with_stream_token(const fw::Json& tokens, const std::string& monitor, const std::string& token);

// The input of one recording: its arguments, and what must stay open for as
// long as the recording runs (the screen stream it reads), if anything.
struct CaptureInput {
  std::vector<std::string> args;
  std::shared_ptr<void> source;
  // Hands the source a function to run once when it ends by itself (the
  // monitor went away): the recording then has nothing more to read.
  std::function<void(std::function<void(const std::string& why)>)> on_end;
};

// What a platform captures with: its device listing and the input arguments
// for a device of that listing.
struct CaptureProfile {
  std::string name;
  std::function<fw::Result<FfmpegDevices>(fw::App&)> list_devices;
  std::function<fw::Result<std::vector<std::string>>(fw::App&, std::size_t device_index)> input_arguments;
  // Where the frames come through a source of the program's own, it is opened
  // here (in place of input_arguments) when a recording starts.
  std::function<fw::Result<CaptureInput>(fw::App&, std::size_t device_index)> open_input;
};
CaptureProfile avfoundation_profile();
CaptureProfile x11grab_profile();
// A Wayland session: the monitors as on X11, each read through the desktop's
// screen stream, whose restore token is kept for the next recording.
CaptureProfile screen_stream_profile();
// The profile recordings use: one set with set_capture_profile (tests feed
// ffmpeg a generated picture this way), else this session's (the screen
// stream where the backend needs one, else x11grab).
std::shared_ptr<const CaptureProfile> capture_profile(fw::App& app);
void set_capture_profile(fw::App& app, CaptureProfile profile);

// ---- the executable -----------------------------------------------------------

// "Sidecars" in the local data folder, made when missing.
fw::Result<std::filesystem::path> sidecar_dir(fw::App& app);
// Sidecars/ffmpeg when that entry exists, else "ffmpeg" (found through PATH).
std::string ffmpeg_path(fw::App& app);
// That ffmpeg runs "-version" and ends with status 0.
bool ffmpeg_is_installed(fw::App& app);
// The capture devices of the profile in use.
fw::Result<FfmpegDevices> get_ffmpeg_devices(fw::App& app);

// ---- provisioning -------------------------------------------------------------

// Where the archive comes from and how long a download may take. Nothing is
// fetched without a checksum to hold it to.
struct ArchiveSource {
  std::string url;
  std::string sha256;          // lower-case hex of the archive's SHA-256
  long connect_timeout_s = 20;
  long stall_timeout_s = 30;   // fails when less than a byte a second arrives for this long
  std::uint64_t max_bytes = 512ull << 20;
};
// The build's settings (FFMPEG_ARCHIVE_URL, FFMPEG_ARCHIVE_SHA256), or the
// source set with set_archive_source.
ArchiveSource archive_source(fw::App& app);
void set_archive_source(fw::App& app, ArchiveSource source);

// "exists" when ffmpeg already works; else downloads, unpacks and checks it:
// "" after a fresh installation, or the failure text. Blocks the calling task.
fw::Result<std::string> ffmpeg_async_download(fw::App& app);
// The download task: the archive into Sidecars, unpacked, checked.
fw::Result<std::string> download_and_install(fw::App& app, const ArchiveSource& source);
// Fetches the archive into `folder` under the URL's last path segment over
// the HTTPS client (`transfer` gives its certificates and when it stops; the
// source its time-outs and cap) and checks its digest; answers the archive's
// path. A failed download leaves no file of that name.
fw::Result<std::filesystem::path> download_archive(const ArchiveSource& source, const std::filesystem::path& folder,
                                                   fw::https::Options transfer);
// Takes the top-level regular files ffmpeg, ffprobe and ffplay out of the ZIP
// archive into `folder` (modes cut to 0755, each moved in by rename), then
// deletes the archive. An entry that would land outside the folder, or one of
// those names as anything but a regular file, refuses the whole archive; then
// nothing is installed and nothing is left over.
fw::Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace vr_screenshot_lib::utils::recording::ffmpeg
