/*
 * Finds, installs and checks the ffmpeg program, and builds the input arguments with which it
 * captures a screen. The way of capturing is a profile of functions, chosen on first use and then
 * kept in the app's state: X11 grabbing, or a shared screen stream where the desktop needs one;
 * another profile can be set in its place. Device numbers from a profile's listing are meant to be
 * handed back to the same profile. Installation goes in a fixed order: download to a partial file,
 * compare the checksum, unpack into a temporary folder, move the programs into place, then run
 * ffmpeg once as proof. Both the profile and the archive source sit behind their own mutex, so
 * they may be read and replaced from several threads.
 */
#include "utils/recording/ffmpeg.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <regex>
#include <sstream>
#include <system_error>

#include "framework/capture.h"
#include "framework/files.h"
#include "framework/https.h"
#include "framework/log.h"
#include "framework/screen_stream.h"
#include "lib/texts.h"
#include "utils/recording/child_process.h"
#include "utils/store.h"

#ifndef TOVIK_FFMPEG_ARCHIVE_URL
// Both values can be defined by the build; set_archive_source() replaces them at run time.
#define TOVIK_FFMPEG_ARCHIVE_URL ""
#endif
#ifndef TOVIK_FFMPEG_ARCHIVE_SHA256
#define TOVIK_FFMPEG_ARCHIVE_SHA256 ""
#endif

namespace vr_screenshot_lib::utils::recording::ffmpeg {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::utils::recording::ffmpeg";
namespace fs = std::filesystem;

// Names are compared with the whole entry name, so the programs must lie at the top level of the
// archive: "bin/ffmpeg" is skipped.
constexpr const char* kExecutables[] = {"ffmpeg", "ffprobe", "ffplay"};

// The profile is shared and constant, so a caller that already holds one can go on using it after
// set_capture_profile() has put another in the slot.
struct ProfileSlot {
  std::mutex mu;
  std::shared_ptr<const CaptureProfile> profile;
};
// An empty source means that nobody has set one and the build's values apply.
struct SourceSlot {
  std::mutex mu;
  std::optional<ArchiveSource> source;
};

// Without a precision, to_chars() writes the fewest digits that read back as the same value of
// that type. The type therefore matters: 0.1f gives "0.1", but the same value widened to double
// gives "0.10000000149011612". Fixed format keeps exponents out of ffmpeg's arguments, and whole
// numbers come out bare, 4.0 as "4".
template <class T>
std::string shortest(T value) {
  if (value == 0) return "0";  // also -0
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // Fixed notation of a huge value can exceed the 64 characters; to_string() then takes over.
  if (r.ec != std::errc()) return std::to_string(value);
  return std::string(buf, r.ptr);
}


std::string trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  // For text that is all white space the search gives npos and everything is erased; the next line
  // then gets npos + 1, which is 0, and erases from the start of an empty string.
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// ---- download ----------------------------------------------------------------

struct Download {
  // Shared between download_archive() and its body callback. The flag lets the caller tell a disk
  // failure from a network one after the transfer has ended.
  FILE* file = nullptr;
  EVP_MD_CTX* digest = nullptr;
  bool write_failed = false;
};

// Each chunk of the body goes into the digest and the file.
bool on_body(Download& d, const char* data, std::size_t n) {
  // Hashing while writing spares a second read of the file. After a short write the digest no
  // longer matches the file, but the download is then given up anyway.
  EVP_DigestUpdate(d.digest, data, n);
  if (std::fwrite(data, 1, n, d.file) != n) {
    d.write_failed = true;
    return false;
  }
  return true;
}

// The URL's last path segment, without query or fragment.
std::string url_file_name(const std::string& url) {
  // The query goes first, as it may hold slashes of its own: "/a/f.zip?x=b/c" must give "f.zip",
  // not "c".
  std::string path = url.substr(0, url.find_first_of("?#"));
  auto scheme = path.find("://");
  if (scheme != std::string::npos) {
    // The search starts behind "://", so that the two slashes there aren't taken for the start of
    // the path. An address with a host and no path has no file name.
    auto slash = path.find('/', scheme + 3);
    if (slash == std::string::npos) return "";
    path = path.substr(slash);
  }
  auto last = path.rfind('/');
  std::string name = last == std::string::npos ? path : path.substr(last + 1);
  // These would name a folder once joined to the target directory. The empty result, which a
  // trailing slash gives as well, makes download_archive() refuse.
  if (name == "." || name == "..") return "";
  return name;
}

// ---- unpacking ---------------------------------------------------------------

bool is_wanted(const std::string& name) {
  for (const char* e : kExecutables)
    if (name == e) return true;
  return false;
}

// An entry name that would reach outside the folder it is unpacked into.
bool escapes(const std::string& name) {
  // An empty name also counts as escaping, and that is what extract() passes when an entry has no
  // readable name.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return true;
  std::stringstream parts(name);
  for (std::string part; std::getline(parts, part, '/');)
    if (part == "..") return true;
  return false;
}

// Frees the handle on each of the many early returns in extract().
struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};
// Freeing the writer also closes it, so an entry cut short by an error doesn't leave a file open.
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

fw::Result<void> copy_entry_data(archive* in, archive* out) {
  // The buffer belongs to libarchive and holds only until the next read, so each block is written
  // before the loop goes on.
  const void* buf;
  size_t size;
  la_int64_t offset;
  for (;;) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return fw::fail(std::string("Failed to unpack ffmpeg: ") + archive_error_string(in));
    // The offset is passed along so that each block lands at its own place even if the data has
    // gaps.
    if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK)
      return fw::fail(std::string("Failed to unpack ffmpeg: ") + archive_error_string(out));
  }
}

// Extracts the wanted entries into `into`; refuses the archive at the first
// entry that is not safe to take.
fw::Result<void> extract(const fs::path& archive_path, const fs::path& into) {
  ArchiveReader reader;
  // ZIP is the only format enabled; another kind of archive fails when it is opened or at its
  // first header.
  archive_read_support_format_zip(reader.a);
  if (archive_read_open_filename(reader.a, archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return fw::fail("Failed to read ZIP archive");
  // Entry names are checked above and each is written to an absolute path of
  // ours inside `into`, so absolute paths are allowed to the writer; links and
  // ".." on the way are not.
  DiskWriter disk;
  archive_write_disk_set_options(disk.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                             ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.a, &entry);
    // Reaching the end is success even if no wanted entry was found. unpack_archive() notices a
    // missing ffmpeg when it tries to move it.
    if (r == ARCHIVE_EOF) return {};
    // A warning still yields a usable entry, so only real errors stop the run.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fw::fail("Failed to read ZIP archive");
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    // Checked before the name filter, so a bad name refuses the archive even if that entry would
    // have been skipped.
    if (escapes(name)) return fw::fail("Failed to unpack ffmpeg: unsafe entry " + debug_quoted(name));
    if (!is_wanted(name)) {
      archive_read_data_skip(reader.a);
      continue;
    }
    // A link called "ffmpeg" would otherwise be unpacked as a link to somewhere else.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
      return fw::fail("Failed to unpack ffmpeg: " + name + " is not a regular file");
    // The name is one of the three listed above by now, so the file lands directly in `into`.
    archive_entry_set_pathname(entry, (into / name).c_str());
    // The writer applies the mode as given, so it is cut down first: setuid, setgid and sticky
    // bits go, as does write access for group and others. Mode 04777 becomes 0755.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(disk.a, entry) != ARCHIVE_OK)
      return fw::fail(std::string("Failed to unpack ffmpeg: ") + archive_error_string(disk.a));
    if (auto copied = copy_entry_data(reader.a, disk.a); !copied) return copied;
    // Finishing closes the file and applies its mode, so an error can still turn up here after all
    // the data was written.
    if (archive_write_finish_entry(disk.a) != ARCHIVE_OK)
      return fw::fail(std::string("Failed to unpack ffmpeg: ") + archive_error_string(disk.a));
  }
}

fw::Result<void> move_in(const fs::path& from, const fs::path& to) {
  // rename() replaces an existing file in one step, so a reinstall never leaves the name empty. It
  // needs both paths on one file system, which is why the temporary folder is made inside the
  // target folder.
  if (std::rename(from.c_str(), to.c_str()) != 0) return fw::fail(fw::errno_text(errno));
  return {};
}

}  // namespace

// The two overloads keep a float a float; converting it to double first would bring out the extra
// digits described at shortest().
std::string seconds_text(double seconds) { return shortest(seconds); }
std::string seconds_text(float seconds) { return shortest(seconds); }

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Reading bytes as unsigned keeps UTF-8 bytes from 0x80 up out of the control character test, so
  // non-ASCII text passes unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// ---- capture devices -----------------------------------------------------------

FfmpegDevices parse_avfoundation_devices(std::string_view listing) {
  // Built once and reused, since compiling a regex is slow. In "[AVFoundation indev @ 0x7f] [1]
  // Capture screen 0" the first bracket isn't all digits, so the match starts at "[1]" and gives
  // index 1 and the name "Capture screen 0".
  static const std::regex device(R"(\[(\d+)\] (.+))");
  FfmpegDevices out;
  bool in_video = false, in_audio = false;
  std::size_t start = 0;
  // The test allows start to equal the size, so a last line without a newline is still read. After
  // it, start becomes size + 1 and the loop ends.
  while (start <= listing.size()) {
    std::size_t end = listing.find('\n', start);
    std::string line(listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    start = end == std::string_view::npos ? listing.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!fw::valid_utf8(line)) continue;
    // A heading switches the section for the lines after it. Device lines before the first heading
    // belong to neither list and are dropped.
    if (line.find("AVFoundation video devices:") != std::string::npos) {
      in_video = true;
      in_audio = false;
      continue;
    }
    if (line.find("AVFoundation audio devices:") != std::string::npos) {
      in_audio = true;
      in_video = false;
      continue;
    }
    std::smatch m;
    if (!std::regex_search(line, m, device)) continue;
    std::size_t index = 0;
    const std::string digits = m[1].str();
    auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // A number too large for the index type falls back to 0.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) index = 0;
    Device d{index, trim(m[2].str())};
    // Only screens are kept, so cameras in the same section are left out. The index stays the one
    // ffmpeg printed and can differ from the position in the list: a screen listed behind one
    // camera has index 1 but comes first here.
    if (in_video && d.name.find("Capture screen") != std::string::npos) out.video_devices.push_back(d);
    else if (in_audio && d.name.find("MacBook") != std::string::npos) out.audio_devices.push_back(d);
  }
  return out;
}

FfmpegDevices x11_devices(const std::vector<fw::Monitor>& monitors) {
  FfmpegDevices out;
  // The index is the position in the monitor list, which is how the X11 and stream profiles look
  // the monitor up again.
  for (std::size_t n = 0; n < monitors.size(); ++n) out.video_devices.push_back({n, "Capture screen " + std::to_string(n)});
  return out;
}

std::vector<std::string> avfoundation_input(std::size_t device_index) {
  // "none" in the audio place means that only the picture is captured.
  return {"-f", "avfoundation", "-r", "30", "-capture_cursor", "1", "-thread_queue_size", "512",
          "-i", std::to_string(device_index) + ":none"};
}

std::vector<std::string> x11grab_input(const std::string& display, const fw::Monitor& m) {
  // Monitor geometry is in points while X11 grabs pixels, so each value is scaled and rounded:
  // 1440 points at a factor of 2 become 2880 pixels. Position and size must both be converted, or
  // the wrong part of the screen is recorded.
  const auto px = [&](double points) { return std::llround(points * m.scale_factor); };
  return {"-f", "x11grab", "-r", "30", "-draw_mouse", "1",
          "-video_size", std::to_string(px(m.width)) + "x" + std::to_string(px(m.height)),
          "-thread_queue_size", "512", "-use_wallclock_as_timestamps", "1",
          "-i", display + "+" + std::to_string(px(m.x)) + "," + std::to_string(px(m.y))};
}

CaptureProfile avfoundation_profile() {
  CaptureProfile p;
  p.name = "avfoundation";
  p.list_devices = [](fw::App& app) -> fw::Result<FfmpegDevices> {
    // ffmpeg prints the device list to stderr and then exits with an error because the input can't
    // be opened. So only a failure to run it counts, and the exit status is ignored.
    auto run = run_to_end(ffmpeg_path(app), {"-f", "avfoundation", "-list_devices", "true", "-i", ""}, true, true);
    if (!run) return fw::fail(texts::kFfmpegUnavailable);
    return parse_avfoundation_devices(run->err);
  };
  p.input_arguments = [](fw::App&, std::size_t index) -> fw::Result<std::vector<std::string>> {
    return avfoundation_input(index);
  };
  return p;
}

CaptureProfile x11grab_profile() {
  CaptureProfile p;
  p.name = "x11grab";
  p.list_devices = [](fw::App& app) -> fw::Result<FfmpegDevices> {
    // Monitors are read afresh for the listing and again for each capture, so one unplugged in
    // between leads to the range check below and not to a read past the end.
    auto monitors = fw::current_monitors(app);
    if (!monitors) return fw::fail(monitors.error());
    return x11_devices(*monitors);
  };
  p.input_arguments = [](fw::App& app, std::size_t index) -> fw::Result<std::vector<std::string>> {
    auto monitors = fw::current_monitors(app);
    if (!monitors) return fw::fail(monitors.error());
    if (index >= monitors->size()) return fw::fail("no monitor " + std::to_string(index) + " to capture");
    const char* display = std::getenv("DISPLAY");
    // An unset and an empty DISPLAY are treated alike, and both fall back to the first local
    // display.
    return x11grab_input(display && *display ? display : ":0", (*monitors)[index]);
  };
  return p;
}

std::vector<std::string> stream_input(const std::string& address, std::uint32_t width, std::uint32_t height) {
  // Raw video has no header, so ffmpeg has to be told the pixel format and size, and they must
  // match the stream exactly. bgr0 takes 4 bytes a pixel, so a 1920x1080 frame is 8294400 bytes; a
  // wrong size would shift each following frame.
  return {"-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size", std::to_string(width) + "x" + std::to_string(height),
          "-framerate", "30", "-thread_queue_size", "512", "-use_wallclock_as_timestamps", "1",
          "-i", address};
}

std::string stream_token(const fw::Json& tokens, const std::string& monitor) {
  // Stored data of the wrong shape counts as no token, so the share is simply asked for again.
  if (!tokens.is_object()) return {};
  auto it = tokens.find(monitor);
  if (it == tokens.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

fw::Json with_stream_token(const fw::Json& tokens, const std::string& monitor, const std::string& token) {
  // Works on a copy and keeps the other monitors' tokens. An empty token removes the entry, so
  // none is ever stored empty.
  fw::Json out = tokens.is_object() ? tokens : fw::Json::object();
  if (token.empty()) out.erase(monitor);
  else out[monitor] = token;
  return out;
}

CaptureProfile screen_stream_profile() {
  // Device listing is taken over from the X11 profile, so indices mean the same monitors in both.
  CaptureProfile p = x11grab_profile();
  p.name = "screen stream";
  // Cleared because the arguments can't be known until a stream is open. Users of this profile
  // have to call open_input instead.
  p.input_arguments = nullptr;
  p.open_input = [](fw::App& app, std::size_t index) -> fw::Result<CaptureInput> {
    auto monitors = fw::current_monitors(app);
    if (!monitors) return fw::fail(monitors.error());
    if (index >= monitors->size()) return fw::fail("no monitor " + std::to_string(index) + " to capture");
    const fw::Monitor& m = (*monitors)[index];
    // The name is preferred as the key under which the token is kept; a monitor without one is
    // known by its id, for instance "monitor-3".
    const std::string key = m.name.empty() ? "monitor-" + std::to_string(m.id) : m.name;
    // If the store can't be read, recording still goes on as if there were no tokens.
    auto kept = store::get_store_value(app, kStreamTokensKey, fw::Json::object());
    const fw::Json tokens = kept ? *kept : fw::Json::object();
    const std::string token = stream_token(tokens, key);
    LOG_INFO("[录屏] 通过屏幕共享录制显示器 ", key, token.empty() ? "（首次，需用户确认）" : "（使用已保存的授权）");
    auto stream = fw::open_screen_stream(app, m.id, token);
    if (!stream) {
      // A refused or cancelled share leaves the token unusable: the next
      // recording asks afresh.
      if (!token.empty() && fw::capture_refusal(stream.error()) == fw::CaptureRefusal::Denied)
        store::set_store_value(app, kStreamTokensKey, with_stream_token(tokens, key, ""));
      // Other errors than a denied share leave the stored token alone, so it can be used at the
      // next try.
      return fw::fail(stream.error());
    }
    const std::string next = (*stream)->restore_token();
    // The stream may hand out a new token each time, and that one is needed for the next
    // recording. The store is written only when it has changed.
    if (next != token) store::set_store_value(app, kStreamTokensKey, with_stream_token(tokens, key, next));
    CaptureInput input;
    input.args = stream_input((*stream)->address(), (*stream)->width(), (*stream)->height());
    // The input shares ownership of the stream, which keeps it open for as long as the input is
    // held.
    input.source = *stream;
    // The handler holds the stream weakly, so a leftover copy of it doesn't keep the capture
    // running. Once the stream is gone, registering a callback does nothing.
    input.on_end = [weak = std::weak_ptr<fw::ScreenStream>(*stream)](std::function<void(const std::string&)> fn) {
      if (auto s = weak.lock()) s->on_end(std::move(fn));
    };
    return input;
  };
  return p;
}

std::shared_ptr<const CaptureProfile> capture_profile(fw::App& app) {
  auto slot = app.state_or_emplace<ProfileSlot>();
  // Held while the choice is made too, so two first callers get the same profile.
  std::lock_guard<std::mutex> g(slot->mu);
  if (!slot->profile)
    slot->profile = std::make_shared<const CaptureProfile>(fw::screen_stream_needed(app) ? screen_stream_profile()
                                                                                        : x11grab_profile());
  return slot->profile;
}

void set_capture_profile(fw::App& app, CaptureProfile profile) {
  auto slot = app.state_or_emplace<ProfileSlot>();
  std::lock_guard<std::mutex> g(slot->mu);
  // Replaces the profile for later calls only, whether or not one had been chosen before.
  slot->profile = std::make_shared<const CaptureProfile>(std::move(profile));
}

// ---- the executable -----------------------------------------------------------

fw::Result<fs::path> sidecar_dir(fw::App& app) {
  const fs::path local = app.paths().local_data_dir;
  if (local.empty()) return fw::fail("the local data folder is not known");
  const fs::path dir = local / "Sidecars";
  std::error_code ec;
  // Created on demand, so even asking for ffmpeg's path makes the folder on first use.
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fw::fail(ec.message());
  }
  return dir;
}

std::string ffmpeg_path(fw::App& app) {
  auto dir = sidecar_dir(app);
  if (!dir) return "ffmpeg";
  const fs::path candidate = *dir / "ffmpeg";
  std::error_code ec;
  // Looks at the name itself and doesn't follow a link. If nothing is there, or the folder can't
  // be had, the bare name leaves it to the system to find ffmpeg.
  if (fs::exists(fs::symlink_status(candidate, ec))) return candidate.string();
  return "ffmpeg";
}

bool ffmpeg_is_installed(fw::App& app) {
  // The program has to start and exit with success; a file that exists but can't run doesn't count
  // as installed.
  auto run = run_to_end(ffmpeg_path(app), {"-version"});
  return run && run->status.success();
}

fw::Result<FfmpegDevices> get_ffmpeg_devices(fw::App& app) { return capture_profile(app)->list_devices(app); }

// ---- provisioning -------------------------------------------------------------

ArchiveSource archive_source(fw::App& app) {
  auto slot = app.state_or_emplace<SourceSlot>();
  std::lock_guard<std::mutex> g(slot->mu);
  // The source is returned by value, so the caller can use it after the lock is gone.
  if (slot->source) return *slot->source;
  ArchiveSource s;
  s.url = TOVIK_FFMPEG_ARCHIVE_URL;
  s.sha256 = TOVIK_FFMPEG_ARCHIVE_SHA256;
  return s;
}

void set_archive_source(fw::App& app, ArchiveSource source) {
  auto slot = app.state_or_emplace<SourceSlot>();
  std::lock_guard<std::mutex> g(slot->mu);
  slot->source = std::move(source);
}

fw::Result<fs::path> download_archive(const ArchiveSource& source, const fs::path& folder,
                                     fw::https::Options transfer) {
  const std::string name = url_file_name(source.url);
  if (name.empty()) return fw::fail("Failed to get filename");
  std::string want;
  // Lower-cased so that a checksum given in capitals still matches the computed one.
  for (char c : source.sha256) want.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // A SHA-256 digest is 32 bytes, so 64 hex digits. This comes before any file or connection is
  // made: without a usable checksum nothing is downloaded.
  if (want.size() != 64 || want.find_first_not_of("0123456789abcdef") != std::string::npos)
    return fw::fail("Failed to download ffmpeg: no archive checksum configured");

  const fs::path target = folder / name;
  const fs::path partial = folder / (name + ".part");
  std::error_code ec;
  // Clears what an interrupted download left, as the "x" mode below refuses to open a file that
  // already exists.
  fs::remove(partial, ec);
  Download d;
  d.file = std::fopen(partial.c_str(), "wbx");
  if (!d.file) return fw::fail("Failed to create file for ffmpeg download");
  d.digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(d.digest, EVP_sha256(), nullptr);

  // The source's own limits replace those in the options passed in.
  transfer.max_bytes = source.max_bytes;
  transfer.connect_timeout_s = source.connect_timeout_s;
  transfer.stall_timeout_s = source.stall_timeout_s;
  const auto status = fw::https::download(
      source.url, transfer,
      [&d](const char* data, std::size_t n, std::optional<std::uint64_t>, std::string*) { return on_body(d, data, n); });
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned md_len = 0;
  // Digest and file are both finished here, before any of the checks, so none of the exits below
  // has to release them.
  EVP_DigestFinal_ex(d.digest, md, &md_len);
  EVP_MD_CTX_free(d.digest);
  // fclose() writes out what is still buffered, so a full disk may show only here.
  const bool closed = std::fclose(d.file) == 0;

  auto give_up = [&](std::string text) -> fw::Result<fs::path> {
    fs::remove(partial, ec);
    return fw::fail(std::move(text));
  };
  // Disk errors are tested first, because a failed write also stops the transfer and would
  // otherwise be reported as a network problem. A failed close counts only if the transfer itself
  // went through.
  if (d.write_failed || (status && !closed)) return give_up("Failed to write ffmpeg download to file");
  if (!status && fw::https::over_cap(status.error(), transfer))
    return give_up("Failed to download ffmpeg: the archive is larger than " + std::to_string(source.max_bytes) +
                   " bytes");
  // Anything but 200 is refused, since the body would then be an error page or only part of the
  // archive.
  if (!status || *status != 200) {
    LOG_WARN("[录屏] FFmpeg下载出错: ", status ? "HTTP status " + std::to_string(*status) : status.error());
    return give_up("Failed to download ffmpeg");
  }
  if (fw::hex_encode(std::string_view(reinterpret_cast<const char*>(md), md_len)) != want)
    return give_up("Failed to download ffmpeg: the archive does not match its checksum");
  // The final name appears only after the checksum has matched, so a file under that name is a
  // complete archive.
  if (std::rename(partial.c_str(), target.c_str()) != 0) return give_up("Failed to write ffmpeg download to file");
  return target;
}

fw::Result<void> unpack_archive(const fs::path& archive_path, const fs::path& folder) {
  std::error_code ec;
  {
    // Opened only to give an unreadable archive its own message; extract() opens it again by path.
    int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fw::fail("Failed to open archive file");
    ::close(fd);
  }
  std::string tmpl = (folder / ".unpack-XXXXXX").string();
  // mkdtemp() fills in the name and makes the folder open to this user only, so nothing half
  // unpacked is seen under the real names.
  if (!::mkdtemp(tmpl.data())) return fw::fail(fw::errno_text(errno));
  const fs::path temp = tmpl;
  // The archive goes along with the temporary folder, so a failed unpacking is followed by a new
  // download and not by another try at the same file.
  auto cleanup = [&] {
    fs::remove_all(temp, ec);
    fs::remove(archive_path, ec);
  };
  auto extracted = extract(archive_path, temp);
  if (!extracted) {
    cleanup();
    return extracted;
  }
  // ffmpeg first: its presence is what makes the installation.
  if (auto moved = move_in(temp / "ffmpeg", folder / "ffmpeg"); !moved) {
    cleanup();
    return moved;
  }
  for (const char* extra : {"ffprobe", "ffplay"}) {
    // These two are optional: an archive without them still installs.
    if (!fs::exists(fs::symlink_status(temp / extra, ec))) continue;
    if (auto moved = move_in(temp / extra, folder / extra); !moved) {
      cleanup();
      return moved;
    }
  }
  fs::remove_all(temp, ec);
  if (ec) return fw::fail(ec.message());
  fs::remove(archive_path, ec);
  if (ec) return fw::fail(ec.message());
  return {};
}

fw::Result<std::string> download_and_install(fw::App& app, const ArchiveSource& source) {
  LOG_INFO("[录屏] 开始下载FFmpeg，下载地址: ", debug_quoted(source.url));
  auto folder = sidecar_dir(app);
  if (!folder) return fw::fail(folder.error());
  LOG_INFO("[录屏] FFmpeg下载目标目录: ", debug_quoted(folder->string()));
  auto archive_path = download_archive(source, *folder, fw::https::options_for(app, source.max_bytes));
  if (!archive_path) return fw::fail(archive_path.error());
  LOG_INFO("[录屏] FFmpeg下载完成，压缩包路径: ", debug_quoted(archive_path->string()));
  LOG_INFO("[录屏] 开始解压FFmpeg");
  if (auto unpacked = unpack_archive(*archive_path, *folder); !unpacked) return fw::fail(unpacked.error());
  LOG_INFO("[录屏] FFmpeg解压完成");
  // ffmpeg_path() prefers the sidecar folder, so this runs the copy just moved in.
  if (!ffmpeg_is_installed(app)) {
    LOG_ERROR("[录屏] FFmpeg安装验证失败，无法找到可执行文件");
    return fw::fail("FFmpeg 安装失败");
  }
  LOG_INFO("[录屏] FFmpeg安装验证成功");
  // An empty text means newly installed; ffmpeg_async_download() answers "exists" when there was
  // nothing to do.
  return std::string();
}

fw::Result<std::string> ffmpeg_async_download(fw::App& app) {
  // An ffmpeg the system already provides counts too, and then nothing is downloaded.
  if (ffmpeg_is_installed(app)) {
    LOG_INFO("[录屏] FFmpeg 已存在，无需重新下载");
    return std::string("exists");
  }
  // Exceptions from below, such as running out of memory, become an ordinary failure, so callers
  // have one kind of error to handle.
  try {
    return download_and_install(app, archive_source(app));
  } catch (const std::exception& e) {
    return fw::fail(std::string("the download task failed: ") + e.what());
  }
}

}  // namespace vr_screenshot_lib::utils::recording::ffmpeg
