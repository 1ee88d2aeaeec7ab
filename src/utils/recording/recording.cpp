#include "utils/recording/recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <system_error>
#include <thread>

#include "framework/files.h"
#include "utils/recording/ffmpeg.h"

namespace vr_screenshot_lib::utils::recording {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::utils::recording::recording";
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a stopped ffmpeg may take to finish its file after "q"; a paused
// one gets less.
constexpr std::chrono::milliseconds kQuitWait = 3s;
constexpr std::chrono::milliseconds kPauseQuitWait = 2s;
// How long a stop or a pause waits for ffmpeg to hand its encoder the frames
// taken before it: at most this long in all, and no longer than the second
// figure once ffmpeg has stopped making progress.
constexpr std::chrono::milliseconds kCatchUpLimit = 20s;
constexpr std::chrono::milliseconds kCatchUpStall = 3s;
// How long a cancel waits for the segments a pause is still ending.
constexpr std::chrono::milliseconds kEndingWait = 5s;

std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

enum class ReaderKind { Errors, Everything };

// Drains ffmpeg's error output until it closes (ffmpeg has ended): errors to
// the log at Error level, or every line at Debug. A full pipe would stall
// ffmpeg, so everything is read. Progress lines end with a carriage return.
// The input's start time and the progress go to `clock`.
void start_reader(Fd pipe, ReaderKind kind, std::shared_ptr<SegmentClock> clock) {
  std::thread([fd = std::move(pipe), kind, clock = std::move(clock)]() mutable {
    char buf[8192];
    std::string line;
    bool start_seen = false;
    auto flush = [&] {
      if (!line.empty() && fw::valid_utf8(line)) {
        if (auto frames = progress_frames(line)) {
          clock->set_frames(*frames);
        } else if (!start_seen) {
          if (auto start = input_start_seconds(line)) {
            start_seen = true;
            clock->set_first_frame(*start);
          }
        }
        if (kind == ReaderKind::Everything) {
          LOG_DEBUG("FFmpeg: ", line);
        } else if (line.find("error") != std::string::npos || line.find("Error") != std::string::npos) {
          LOG_ERROR("[录屏] FFmpeg错误: ", line);
        }
      }
      line.clear();
    };
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n' || buf[i] == '\r') flush();
        else if (line.size() < 65536) line.push_back(buf[i]);
      }
    }
    flush();
    clock->finish();
  }).detach();
}

// A first frame stamped with the wall clock of ffmpeg's own start: a frame
// taken before ffmpeg was started, or a minute after, is no such stamp (a
// generated input starts at 0).
bool wall_clock_stamp(double first, double spawned_at) { return first >= spawned_at - 1 && first <= spawned_at + 60; }

// Waits for the process to end, for `wait` at most, in short slices so that a
// segment given up meanwhile (`clock` abandoned) stops the wait.
fw::Result<std::optional<ExitStatus>> wait_unless_abandoned(ChildProcess& process, SegmentClock* clock,
                                                            std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    auto ended = process.wait_for(std::clamp(left, 0ms, 50ms));
    if (!ended || *ended || left <= 0ms || (clock && clock->abandoned())) return ended;
  }
}

// SIGKILL and the reap: for a segment nobody wants.
std::optional<ExitStatus> kill_now(ChildProcess& process) {
  (void)process.signal(SIGKILL);
  auto ended = process.wait();
  if (ended) return *ended;
  return std::nullopt;
}

// SIGTERM (ffmpeg still finishes its file), a second's grace, SIGKILL when it
// still runs, then the reap.
std::optional<ExitStatus> terminate(ChildProcess& process, SegmentClock* clock = nullptr) {
  (void)process.signal(SIGTERM);
  auto ended = wait_unless_abandoned(process, clock, 1s);
  if (ended && *ended) return **ended;
  return kill_now(process);
}

// Ends a segment's ffmpeg after its quit command: `quit_wait` for it to finish
// its file, then the termination sequence (logging `timeout_line`). A segment
// given up meanwhile is killed at once.
std::optional<ExitStatus> finish_after_quit(ChildProcess& process, SegmentClock* clock,
                                            std::chrono::milliseconds quit_wait, const char* timeout_line) {
  auto ended = wait_unless_abandoned(process, clock, quit_wait);
  if (ended && *ended) return **ended;
  if (clock && clock->abandoned()) return kill_now(process);
  LOG_WARN(timeout_line);
  return terminate(process, clock);
}

// Before "q": ffmpeg drops the frames it has taken but not yet handed to its
// encoder, so the quit waits (bounded) until the frames taken before `moment`
// are in. Frames without wall-clock stamps give nothing to wait on. What ffmpeg
// could not catch up with is missing from the segment's end, and logged.
void wait_for_encoder(SegmentClock* clock, double spawned_at, double moment) {
  if (!clock) return;
  auto first = clock->first_frame(kCatchUpStall);
  if (!first || !wall_clock_stamp(*first, spawned_at)) return;
  auto caught = clock->catch_up(*first, moment, kCatchUpStall, kCatchUpLimit);
  if (caught.reached || clock->abandoned()) return;
  const double missing = moment - caught.fed_until.value_or(*first);
  LOG_WARN("[录屏] FFmpeg未能及时编码，片段结尾缺少 ", ffmpeg::seconds_text(std::max(missing, 0.0)), " 秒");
}

std::vector<std::string> list_names(const fs::path& dir, std::error_code& ec) {
  std::vector<std::string> names;
  fs::directory_iterator it(dir, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  return names;
}


bool is_segment_like(const std::string& name) {
  return fw::valid_utf8(name) && name.size() >= 12 && name.rfind("segment_", 0) == 0 &&
         name.compare(name.size() - 4, 4, ".mp4") == 0;
}

}  // namespace

// ---- rules ------------------------------------------------------------------

Clarity clarity_of(const std::string& clarity) {
  if (clarity == "480P") return {"854:480", "2000k"};
  if (clarity == "720P") return {"1280:720", "4000k"};
  if (clarity == "2K") return {"2560:1440", "10000k"};
  if (clarity == "4K") return {"3840:2160", "20000k"};
  return {"1920:1080", "6000k"};
}

std::string capture_filter(const RecordingRegion& r, const std::string& clarity) {
  return "crop=" + std::to_string(r.width) + ":" + std::to_string(r.height) + ":" + std::to_string(r.x) + ":" +
         std::to_string(r.y) + ",scale=" + clarity_of(clarity).box +
         ":force_original_aspect_ratio=decrease,crop=trunc(iw/2)*2:trunc(ih/2)*2";
}

std::vector<std::string> capture_arguments(const std::vector<std::string>& input, const RecordingRegion& region,
                                           const std::string& clarity, const std::string& segment_path) {
  // Progress every 0.1 s: a stop or a pause waits on it (see
  // wait_for_encoder), and waits at most that much longer than it must.
  std::vector<std::string> a = {"-y", "-stats_period", "0.1"};
  a.insert(a.end(), input.begin(), input.end());
  // No "+faststart": moving the index to the front rewrites the whole segment
  // after "q" (seconds for a recording of some minutes), and a segment still
  // being rewritten when the wait for ffmpeg runs out is killed unreadable.
  // The finished record.mp4 gets its index in front from the trim.
  const std::vector<std::string> rest = {"-fps_mode", "cfr", "-vf", capture_filter(region, clarity),
                                         "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high",
                                         "-level", "4.0", "-pix_fmt", "yuv420p",
                                         "-c:a", "aac", "-b:a", "128k", "-b:v", clarity_of(clarity).bit_rate,
                                         segment_path};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

std::string segment_name(std::uint64_t index) {
  std::string n = std::to_string(index);
  if (n.size() < 3) n.insert(0, 3 - n.size(), '0');
  return "segment_" + n + ".mp4";
}

std::optional<std::uint64_t> segment_number(const std::string& name) {
  if (!is_segment_like(name)) return std::nullopt;
  std::string_view middle(name.data() + 8, name.size() - 12);
  if (!middle.empty() && middle.front() == '+') middle.remove_prefix(1);
  if (middle.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto r = std::from_chars(middle.data(), middle.data() + middle.size(), n);
  if (r.ec != std::errc() || r.ptr != middle.data() + middle.size()) return std::nullopt;
  return n;
}

std::vector<std::string> segments_in_order(const std::vector<std::string>& names) {
  std::vector<std::pair<std::uint64_t, std::string>> numbered;
  for (const auto& n : names)
    if (auto k = segment_number(n)) numbered.emplace_back(*k, n);
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> out;
  for (auto& [k, n] : numbered) out.push_back(std::move(n));
  return out;
}

std::string concat_list(const std::vector<std::string>& paths, const std::vector<std::optional<double>>& outpoints) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string q;
    for (char c : paths[i]) {
      if (c == '\\') q += '/';
      else if (c == '\'') q += "'\\''";
      else q += c;
    }
    out += "file '" + q + "'\n";
    if (i < outpoints.size() && outpoints[i]) out += "outpoint " + ffmpeg::seconds_text(*outpoints[i]) + "\n";
  }
  return out;
}

TrimPlan plan_trim(double duration, double tail, float head, bool paused) {
  TrimPlan p;
  const double h = head;
  p.end = std::max(duration - tail, 0.0);
  p.cut_tail = !paused && p.end > 0 && duration > p.end;
  p.cut_head = head > 0;
  if (p.cut_tail) {
    const double t = p.cut_head ? p.end - h : p.end;
    if (t > 0) p.t = t;
    p.final_duration = t;
  } else {
    p.final_duration = p.cut_head ? duration - h : duration;
  }
  return p;
}

std::vector<std::string> trim_arguments(const std::string& input, const TrimPlan& plan, float head,
                                        const std::string& output) {
  std::vector<std::string> a = {"-y", "-i", input};
  if (plan.cut_head) {
    a.push_back("-ss");
    a.push_back(ffmpeg::seconds_text(head));
  }
  if (plan.cut_tail && plan.t) {
    a.push_back("-t");
    a.push_back(ffmpeg::seconds_text(*plan.t));
  }
  const std::vector<std::string> rest = {"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-r", "30",
                                         "-tune", "fastdecode", "-x264opts", "keyint=30:min-keyint=30",
                                         "-force_key_frames", "expr:gte(t,0)", "-c:a", "aac", "-b:a", "128k",
                                         "-avoid_negative_ts", "make_zero", "-async", "1", "-vsync", "1",
                                         "-movflags", "+faststart", output};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

std::string cover_filter(double d) {
  if (d > 7)
    return "trim=1:" + ffmpeg::seconds_text(d - 1) + ":start_pts=1,fps=7/" + ffmpeg::seconds_text(d - 2);
  return "fps=7/" + ffmpeg::seconds_text(d);
}

std::vector<double> cover_times(double d) {
  // The moments the filter above takes its seven frames at.
  const double first = d > 7 ? 1 : 0, step = (d > 7 ? d - 2 : d) / 7;
  std::vector<double> times;
  for (int k = 0; k < 7; ++k) times.push_back(first + k * step);
  return times;
}

std::vector<std::vector<std::string>> cover_commands(const std::string& input, double d, bool every_frame_key,
                                                     const std::string& covers_dir) {
  if (!every_frame_key)
    return {{"-y", "-i", input, "-vf", cover_filter(d), "-q:v", "2", "-s", "228x176", covers_dir + "/cover_%d.png"}};
  // Each cover is one frame read where it lies: a seek and one decode.
  std::vector<std::vector<std::string>> runs;
  int k = 0;
  for (double t : cover_times(d))
    runs.push_back({"-y", "-threads", "1", "-ss", ffmpeg::seconds_text(t), "-i", input, "-frames:v", "1", "-q:v", "2",
                    "-s", "228x176", covers_dir + "/cover_" + std::to_string(++k) + ".png"});
  return runs;
}

fw::Result<double> parse_duration(const std::string& report) {
  static const std::regex duration(R"(Duration: (\d+):(\d+):(\d+\.\d+))");
  std::smatch m;
  if (!std::regex_search(report, m, duration)) return 0.0;
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::string g = m[i + 1].str();
    auto r = std::from_chars(g.data(), g.data() + g.size(), parts[i]);
    if (r.ec != std::errc()) return fw::fail("invalid float literal");
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

bool clean_end(const ExitStatus& s) { return s.exited && (s.code == 0 || s.code == 187); }

std::optional<double> input_start_seconds(std::string_view line) {
  if (line.find("Duration: ") == std::string_view::npos) return std::nullopt;
  constexpr std::string_view key = ", start: ";
  const auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = line.data() + at + key.size();
  const char* last = line.data() + line.size();
  double seconds = 0;
  auto r = std::from_chars(first, last, seconds, std::chars_format::fixed);
  if (r.ec != std::errc() || (r.ptr != last && *r.ptr != ',')) return std::nullopt;
  return seconds;
}

std::optional<std::uint64_t> progress_frames(std::string_view line) {
  constexpr std::string_view key = "frame=";
  const auto at = line.find_first_not_of(' ');
  if (at == std::string_view::npos || line.substr(at, key.size()) != key) return std::nullopt;
  const auto digits = line.find_first_not_of(' ', at + key.size());
  if (digits == std::string_view::npos) return std::nullopt;
  const char* last = line.data() + line.size();
  std::uint64_t n = 0;
  auto r = std::from_chars(line.data() + digits, last, n);
  if (r.ec != std::errc() || (r.ptr != last && *r.ptr != ' ')) return std::nullopt;
  return n;
}

double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

HeadAndTail cut_points(const RecordingMarks& m, double last_duration, float page_head, double measured_tail,
                       bool paused) {
  HeadAndTail cuts;
  cuts.head = m.first_frame && m.began ? static_cast<float>(std::max(*m.began - *m.first_frame, 0.0)) : page_head;
  if (paused) return cuts;
  cuts.tail = m.last_frame && m.stopped ? std::max(*m.last_frame + last_duration - *m.stopped, 0.0) : measured_tail;
  return cuts;
}

void SegmentClock::set_first_frame(double seconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first_frame_ = seconds;
  }
  changed_.notify_all();
}

void SegmentClock::set_frames(std::uint64_t frames) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_ = frames;
  }
  changed_.notify_all();
}

void SegmentClock::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

void SegmentClock::abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
}

bool SegmentClock::abandoned() {
  std::lock_guard<std::mutex> lock(mutex_);
  return abandoned_;
}

std::optional<double> SegmentClock::first_frame(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return done_ || abandoned_ || first_frame_.has_value(); });
  return first_frame_;
}

SegmentClock::CatchUp SegmentClock::catch_up(double first, double moment, std::chrono::milliseconds stall,
                                             std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto give_up = Clock::now() + limit;
  auto grew_at = Clock::now();
  auto seen = frames_;
  for (;;) {
    CatchUp now;
    if (frames_) now.fed_until = first + static_cast<double>(*frames_) / kCaptureFrameRate;
    now.reached = now.fed_until && *now.fed_until >= moment;
    if (now.reached || done_ || abandoned_) return now;
    const auto t = Clock::now();
    if (frames_ != seen) {
      seen = frames_;
      grew_at = t;
    }
    const auto until = std::min(give_up, grew_at + stall);
    if (t >= until) return now;
    changed_.wait_until(lock, until);
  }
}

// ---- the recorder -------------------------------------------------------------

std::string ScreenRecorder::work_dir() const { return fs::path(first_segment_path_).parent_path().string(); }

std::optional<double> ScreenRecorder::wall_first_frame(const std::shared_ptr<SegmentClock>& clock, double spawned_at) {
  if (!clock) return std::nullopt;
  auto first = clock->first_frame(500ms);
  if (!first || !wall_clock_stamp(*first, spawned_at)) return std::nullopt;
  return first;
}

fw::Result<ScreenRecorder> ScreenRecorder::start(fw::App& app, std::uint64_t device_index, RecordingRegion region,
                                                 const std::string& output_dir, const std::string& clarity,
                                                 const std::string& format) {
  LOG_INFO("[录屏] 开始录制，使用设备索引: ", device_index);
  const auto profile = ffmpeg::capture_profile(app);
  std::shared_ptr<void> source;
  std::function<void(std::function<void(const std::string&)>)> source_on_end;
  fw::Result<std::vector<std::string>> input = std::vector<std::string>{};
  if (profile->open_input) {
    auto opened = profile->open_input(app, device_index);
    if (!opened) return fw::fail(opened.error());
    input = std::move(opened->args);
    source = std::move(opened->source);
    source_on_end = std::move(opened->on_end);
  } else {
    input = profile->input_arguments(app, device_index);
  }
  if (!input) return fw::fail(input.error());
  const std::string segment_path = output_dir + "/" + segment_name(0);
  auto args = capture_arguments(*input, region, clarity, segment_path);
  const std::string exe = ffmpeg::ffmpeg_path(app);
  LOG_INFO("[录屏] 完整FFmpeg命令: ", ffmpeg::debug_quoted(exe), " ", join(args));

  // The folder is checked before ffmpeg starts, so a failure here leaves no
  // ffmpeg running without an owner.
  const fs::path folder = fs::path(segment_path).parent_path();
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    LOG_WARN("[录屏] 输出目录不存在，将创建: ", ffmpeg::debug_quoted(folder.string()));
    fs::create_directories(folder, ec);
    if (ec) return fw::fail(ec.message());
    LOG_INFO("[录屏] 已创建输出目录: ", ffmpeg::debug_quoted(folder.string()));
  }
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return fw::fail(fw::errno_text(errno));
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode));
  LOG_DEBUG("[录屏] 输出目录权限: ", mode);

  const double spawned_at = wall_clock_seconds();
  auto child = ChildProcess::spawn({exe, args, Stdio::Pipe, Stdio::Null, Stdio::Pipe});
  if (!child) return fw::fail(child.error());
  LOG_INFO("[录屏] FFmpeg进程已启动，进程ID: ", child->id());
  auto clock = std::make_shared<SegmentClock>();
  start_reader(child->take_stderr(), ReaderKind::Errors, clock);

  ScreenRecorder r;
  r.first_segment_path_ = segment_path;
  r.format_ = format;
  r.ffmpeg_path_ = exe;
  r.clarity_ = clarity;
  r.input_ = std::move(*input);
  r.source_ = std::move(source);
  r.source_on_end_ = std::move(source_on_end);
  r.stdin_ = child->take_stdin();
  r.process_.emplace(std::move(*child));
  r.device_index_ = device_index;
  r.region_ = region;
  r.first_clock_ = r.last_clock_ = clock;
  r.first_spawned_at_ = r.last_spawned_at_ = spawned_at;
  return r;
}

fw::Result<void> ScreenRecorder::send_quit_command(Fd& pipe) {
  bool broken = false;
  auto written = write_all(pipe.get(), "q\n", &broken);
  if (written) {
    LOG_INFO("[录屏] 已成功发送退出命令到FFmpeg");
    return {};
  }
  if (broken) {
    LOG_INFO("[录屏] FFmpeg进程已终止（管道已断开）");
    return {};
  }
  LOG_WARN("[录屏] 发送退出命令失败: ", written.error());
  return fw::fail(written.error());
}

void ScreenRecorder::rescan_segments() {
  const fs::path dir = work_dir();
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  std::uint64_t last = 0;
  for (const auto& name : list_names(dir, ec))
    if (auto n = segment_number(name)) last = std::max(last, *n);
  // A segment whose ffmpeg had not yet made its file is not on disk: its
  // number is never given to the next segment while that ffmpeg may still
  // write it.
  segment_index_ = std::max(last, segment_index_);
  LOG_INFO("Updated last segment index to: ", segment_index_);
}

fw::Result<void> ScreenRecorder::pause() {
  Fd pipe = std::move(stdin_);
  if (!pipe) return {};
  // The pause is where the bar stopped: the segment ends there, once ffmpeg
  // has encoded what it took until then. That runs on a thread of its own,
  // so the pause is answered at once; the stop and the cancel wait for it.
  struct Ending {
    std::optional<ChildProcess> process;
    Fd pipe;
    std::shared_ptr<SegmentClock> clock;
    double spawned_at = 0, moment = 0;
    std::promise<std::optional<double>> done;
    void run() {
      wait_for_encoder(clock.get(), spawned_at, moment);
      std::optional<double> kept;
      if (auto first = clock ? clock->first_frame(0ms) : std::nullopt; first && wall_clock_stamp(*first, spawned_at))
        kept = std::max(moment - *first, 0.0);
      if (clock && clock->abandoned()) {
        pipe.reset();
        if (process) (void)kill_now(*process);
      } else {
        if (auto q = send_quit_command(pipe); !q) LOG_WARN("Failed to send quit command when pausing: ", q.error());
        pipe.reset();
        if (process)
          if (auto ended = finish_after_quit(*process, clock.get(), kPauseQuitWait,
                                             "FFmpeg process timeout when pausing, forcing termination"))
            LOG_INFO("FFmpeg process paused with status: ", ended->text());
      }
      done.set_value(kept);
    }
  };
  auto job = std::make_shared<Ending>();
  job->process = std::move(process_);
  process_.reset();
  job->pipe = std::move(pipe);
  job->clock = last_clock_;
  job->spawned_at = last_spawned_at_;
  job->moment = wall_clock_seconds();
  ending_.push_back({segment_name(segment_index_), last_clock_, job->done.get_future()});
  try {
    std::thread([job] { job->run(); }).detach();
  } catch (const std::system_error& e) {
    LOG_WARN("Ending the paused segment here: ", e.what());
    job->run();
  }
  is_paused_ = true;
  rescan_segments();
  return {};
}

fw::Result<void> ScreenRecorder::resume() {
  if (process_ && stdin_) {
    // Recording, unless that ffmpeg has ended of its own accord: then this
    // resume starts the next segment.
    auto ended = process_->try_wait();
    if (!ended || !*ended) return {};
    LOG_WARN("FFmpeg process had ended while recording: ", (*ended)->text());
  }
  ++segment_index_;
  LOG_INFO("Resuming recording with segment index starting from: ", segment_index_);
  const std::string segment_path = work_dir() + "/" + segment_name(segment_index_);
  auto args = capture_arguments(input_, region_, clarity_, segment_path);
  LOG_INFO("Full FFmpeg resume command: ", ffmpeg::debug_quoted(ffmpeg_path_), " ", join(args));
  const double spawned_at = wall_clock_seconds();
  auto child = ChildProcess::spawn({ffmpeg_path_, args, Stdio::Pipe, Stdio::Null, Stdio::Pipe});
  if (!child) return fw::fail(child.error());
  last_clock_ = std::make_shared<SegmentClock>();
  last_spawned_at_ = spawned_at;
  start_reader(child->take_stderr(), ReaderKind::Everything, last_clock_);
  stdin_ = child->take_stdin();
  process_.emplace(std::move(*child));
  is_paused_ = false;
  LOG_INFO("Successfully resumed recording with new FFmpeg process");
  return {};
}

fw::Result<void> ScreenRecorder::cancel() {
  // Nothing of a cancelled recording is kept: every ffmpeg ends at once.
  for (auto& e : ending_)
    if (e.clock) e.clock->abandon();
  if (last_clock_) last_clock_->abandon();
  stdin_.reset();
  if (process_) {
    if (auto ended = kill_now(*process_)) LOG_INFO("FFmpeg process ended for the cancel with status: ", ended->text());
    process_.reset();
  } else {
    LOG_WARN("FFmpeg process cleanup completed with warning: Unknown error");
  }
  for (auto& e : ending_)
    if (e.kept.wait_for(kEndingWait) != std::future_status::ready)
      LOG_WARN("A paused segment's FFmpeg process has not ended yet");
  ending_.clear();
  // The stream it read goes with it (its desktop session and PipeWire node).
  source_.reset();

  std::error_code ec;
  auto names = list_names(work_dir(), ec);
  if (ec) {
    LOG_WARN("Failed to read output directory: ", ec.message());
    return {};
  }
  for (const auto& name : names) {
    if (!is_segment_like(name)) continue;
    std::error_code rm;
    fs::remove(fs::path(work_dir()) / name, rm);
    if (rm) LOG_WARN("Failed to delete segment file ", name, ": ", rm.message());
    else LOG_DEBUG("Deleted segment file ", name);
  }
  LOG_INFO("Successfully deleted recording segment files");
  return {};
}

fw::Result<RecordingOutput> ScreenRecorder::stop() {
  using Clock = std::chrono::steady_clock;
  const bool paused = is_paused_;
  const auto t0 = Clock::now();
  std::optional<Clock::time_point> quit_at;

  // Step 2: end ffmpeg. "q" goes once ffmpeg has encoded every frame taken
  // before the stop (what it still holds then is dropped), and the wait is on
  // its exit: it is done with its file as soon as it has ended.
  if (!paused && process_) {
    wait_for_encoder(last_clock_.get(), last_spawned_at_, stop_requested_at_.value_or(wall_clock_seconds()));
    // What ffmpeg records after this line is past the user's stop.
    quit_at = Clock::now();
    (void)send_quit_command(stdin_);
    stdin_.reset();
    auto ended = finish_after_quit(*process_, nullptr, kQuitWait, "[录屏] FFmpeg进程超时，强制终止");
    if (ended && clean_end(*ended)) LOG_INFO("[录屏] FFmpeg进程正常完成");
  }
  stdin_.reset();
  process_.reset();
  // The segments that pauses are still ending must be whole before the join.
  // Each ends where its pause was: ffmpeg may have gone on a little past it.
  std::map<std::string, double> pause_ends;
  for (auto& e : ending_)
    if (auto kept = e.kept.get()) pause_ends[e.name] = *kept;
  ending_.clear();
  // Every ffmpeg has ended: the stream they read goes (its desktop session
  // and PipeWire node with it) while the segments are finished, which need it
  // no more: the desktop may take most of a second to close its share. The
  // stop returns only once it has gone, whichever way it returns.
  std::thread closing([stream = std::move(source_)]() mutable { stream.reset(); });
  struct Joined {
    std::thread& t;
    ~Joined() { t.join(); }
  } closed{closing};

  // Step 3: how long the quit took, from the stop to the quit command, on a
  // steady clock: the tail when ffmpeg's frames carry no wall-clock stamps.
  double measured_tail = 0;
  if (paused) {
    LOG_INFO("[录屏] 录制处于暂停状态，跳过尾部裁剪");
  } else {
    const auto t1 = quit_at.value_or(t0);
    measured_tail = std::chrono::duration<double>(t1 - t0).count();
  }

  // Steps 4 and 5: the segments, in recording order.
  const fs::path dir = work_dir();
  std::error_code ec;
  auto names = list_names(dir, ec);
  if (ec) {
    LOG_ERROR("[录屏] 读取输出目录失败: ", ec.message());
    return fw::fail(ec.message());
  }
  const auto segments = segments_in_order(names);
  if (segments.empty()) {
    LOG_ERROR("[录屏] 输出目录中未找到视频片段文件");
    return fw::fail("Recording failed: no segment files found");
  }
  LOG_INFO("[录屏] 找到 ", segments.size(), " 个视频片段文件");
  // The segments that go into the recording: all of them, unless one cannot
  // be read.
  std::vector<std::string> joined = segments;
  std::map<std::string, double> segment_seconds;  // the lengths read from the segments

  // Step 6: one file.
  const fs::path merged = dir / "temp_merged.mp4";
  if (segments.size() == 1 && !pause_ends.count(segments[0])) {
    LOG_INFO("[录屏] 仅找到一个视频片段文件，跳过合并过程");
    fs::copy_file(dir / segments[0], merged, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      LOG_ERROR("[录屏] 复制单个视频片段文件失败: ", ec.message());
      return fw::fail(ec.message());
    }
    LOG_INFO("[录屏] 已成功复制单个视频片段文件到: ", merged.string());
  } else {
    // A segment whose ffmpeg was killed before it wrote its index cannot be
    // read, and the join would stop there without a word: it is left out,
    // and the others make the recording. (When none can be read they are
    // joined as they are, and the join says what it makes of them.)
    std::vector<std::string> readable, unreadable;
    for (const auto& s : segments) {
      auto report = run_to_end(ffmpeg_path_, {"-i", (dir / s).string(), "-hide_banner"}, false, true);
      auto seconds = report ? parse_duration(report->err) : fw::Result<double>(0.0);
      if (seconds && *seconds > 0) {
        readable.push_back(s);
        segment_seconds[s] = *seconds;
      } else {
        unreadable.push_back(s);
      }
    }
    if (!readable.empty()) {
      for (const auto& s : unreadable) LOG_WARN("[录屏] 无法读取视频片段，合并时跳过: ", s);
      joined = std::move(readable);
    }
    std::vector<std::string> paths;
    std::vector<std::optional<double>> outpoints;
    for (const auto& s : joined) {
      std::error_code cec;
      fs::path p = fs::canonical(dir / s, cec);
      paths.push_back(cec ? (dir / s).string() : p.string());
      auto end = pause_ends.find(s);
      outpoints.push_back(end == pause_ends.end() ? std::nullopt : std::optional<double>(end->second));
    }
    const fs::path list = dir / "temp_file_list.txt";
    if (auto written = fw::write_file_atomic(list, concat_list(paths, outpoints),
                                             {.mode = 0644, .keep_mode = false, .sync = false});
        !written) {
      LOG_ERROR("[录屏] 写入临时文件列表失败: ", written.error());
      return fw::fail(written.error());
    }
    auto run = run_to_end(ffmpeg_path_, {"-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy",
                                         merged.string()});
    std::error_code rm;
    fs::remove(list, rm);
    if (!run) {
      LOG_ERROR("[录屏] 合并视频片段失败: ", run.error());
      return fw::fail(run.error());
    }
    if (!fs::exists(merged, ec)) {
      LOG_ERROR("Merged video file does not exist");
      return fw::fail("Failed to create merged video file");
    }
  }

  // Step 7: its length.
  auto probe = run_to_end(ffmpeg_path_, {"-i", merged.string(), "-hide_banner"}, false, true);
  if (!probe) return fw::fail(probe.error());
  auto duration = parse_duration(probe->err);
  if (!duration) return fw::fail(duration.error());
  const double d = *duration;
  LOG_INFO("Original video duration: ", ffmpeg::seconds_text(d), " seconds");

  // The user's start and stop on the recording's timeline: the head from the
  // first frame to the bar, the tail from the stop to the last frame.
  RecordingMarks marks;
  marks.first_frame = wall_first_frame(first_clock_, first_spawned_at_);
  marks.began = began_at_;
  if (!paused) {
    marks.last_frame = wall_first_frame(last_clock_, last_spawned_at_);
    marks.stopped = stop_requested_at_;
  }
  // The last segment's stamps place the stop only when it is in the join.
  if (joined.back() != segments.back()) marks.last_frame.reset();
  double last_duration = d;
  if (auto known = segment_seconds.find(joined.back()); known != segment_seconds.end() && joined.size() > 1) {
    last_duration = known->second;
  } else if (marks.last_frame && marks.stopped && joined.size() > 1) {
    auto last = run_to_end(ffmpeg_path_, {"-i", (dir / joined.back()).string(), "-hide_banner"}, false, true);
    auto seconds = last ? parse_duration(last->err) : fw::Result<double>(fw::fail(last.error()));
    if (seconds) last_duration = *seconds;
    else marks.last_frame.reset();
  }
  const HeadAndTail cuts = cut_points(marks, last_duration, start_offset_, measured_tail, paused);
  const float head = cuts.head;
  const double tail = cuts.tail;
  if (!paused) LOG_INFO("[录屏] 需要裁剪尾部长度: ", ffmpeg::seconds_text(tail), "秒");
  // A recording that ends before the stop has lost its end: said, not hidden
  // behind a tail of 0.
  if (!paused && marks.last_frame && marks.stopped) {
    const double short_by = *marks.stopped - (*marks.last_frame + last_duration);
    if (short_by > 1 / kCaptureFrameRate)
      LOG_WARN("[录屏] 录制结尾比停止时刻早 ", ffmpeg::seconds_text(short_by), " 秒");
  }

  // Steps 8 and 9: record.mp4.
  const TrimPlan plan = plan_trim(d, tail, head, paused);
  if (plan.cut_head) LOG_INFO("需要裁剪开头: 从 ", ffmpeg::seconds_text(head), " 秒开始");
  if (plan.cut_tail) LOG_INFO("需要裁剪结尾: 总时长 ", ffmpeg::seconds_text(plan.end), " 秒");
  const fs::path record = dir / "record.mp4";
  fs::path final_file = record;
  double final_duration = d;
  bool trimmed = false;  // the final file is the trim's output
  auto copy_as_final = [&] {
    std::error_code cec;
    fs::copy_file(merged, record, fs::copy_options::overwrite_existing, cec);
    if (cec) {
      LOG_ERROR("Failed to copy video as final output: ", cec.message());
      final_file = merged;
    }
  };
  if (!plan.cut_head && !plan.cut_tail) {
    LOG_INFO("No trimming needed, copying original video");
    copy_as_final();
  } else {
    auto args = trim_arguments(merged.string(), plan, head, record.string());
    LOG_INFO("执行合并的裁剪命令：", join(args));
    auto trim = run_to_end(ffmpeg_path_, args, false, true);
    if (!trim) return fw::fail(trim.error());
    if (trim->status.success() && fs::exists(record, ec)) {
      final_duration = plan.final_duration;
      trimmed = true;
      LOG_INFO("Successfully trimmed video to ", ffmpeg::seconds_text(final_duration), " seconds");
    } else {
      LOG_ERROR("Failed to trim video: ", trim->err);
      copy_as_final();
    }
  }

  // Step 10: covers, when there is something to take them from.
  if (final_duration > 0) {
    LOG_INFO("Extracting 7 cover images from the video");
    const fs::path covers = dir / "covers";
    std::error_code cec;
    fs::create_directories(covers, cec);
    if (cec) LOG_ERROR("Failed to create covers directory: ", cec.message());
    // The trim makes every frame a key frame: the covers are then read by
    // seeking to them instead of decoding the whole recording.
    // The seeks are independent: they run side by side.
    std::vector<ChildProcess> runs;
    std::string failure;
    for (const auto& args : cover_commands(final_file.string(), final_duration, trimmed, covers.string())) {
      auto child = ChildProcess::spawn({ffmpeg_path_, args, Stdio::Null, Stdio::Null, Stdio::Null});
      if (child) runs.push_back(std::move(*child));
      else failure = child.error();
    }
    for (auto& run : runs) (void)run.wait();
    if (!failure.empty()) LOG_ERROR("Failed to extract cover images: ", failure);
    else LOG_INFO("Successfully extracted cover images");
  } else {
    LOG_WARN("[录屏] 录制时长为 ", ffmpeg::seconds_text(final_duration), " 秒，不提取封面");
  }

  // Steps 11 and 12: nothing but the result stays.
  for (const auto& s : segments) {
    std::error_code rm;
    fs::remove(dir / s, rm);
    if (rm) LOG_WARN("Failed to remove original segment file: ", rm.message());
  }
  if (final_file != merged) {
    std::error_code rm;
    fs::remove(merged, rm);
  }
  return RecordingOutput{format_, dir.string(), final_duration};
}

}  // namespace vr_screenshot_lib::utils::recording
