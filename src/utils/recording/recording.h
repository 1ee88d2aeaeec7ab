#pragma once
// One recording in progress: ffmpeg writing segment files into the
// recording's work folder, one segment per stretch between pauses, and the
// finishing that turns the segments into record.mp4 and its covers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "framework/app.h"
#include "utils/recording/child_process.h"

namespace vr_screenshot_lib::utils::recording {

// The captured rectangle in physical pixels of the monitor.
struct RecordingRegion {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// ---- rules ------------------------------------------------------------------

// Frames a second the capture inputs take (their "-r 30"); with "-fps_mode
// cfr" frame n of a segment is the picture taken n / 30 s after its first.
constexpr double kCaptureFrameRate = 30;

struct Clarity {
  const char* box;       // "1280:720"
  const char* bit_rate;  // "4000k"
};
// Exact names ("480P", "720P", "1080P", "2K", "4K"); anything else is 1080P.
Clarity clarity_of(const std::string& clarity);
// The filter that cuts the region out of the monitor's frame, fits it in the
// clarity's box and evens both sides.
std::string capture_filter(const RecordingRegion& region, const std::string& clarity);
// "-y", progress every 0.1 s, the capture input, the encoder settings and the
// segment path.
std::vector<std::string> capture_arguments(const std::vector<std::string>& input, const RecordingRegion& region,
                                           const std::string& clarity, const std::string& segment_path);
// "segment_000.mp4", "segment_1000.mp4".
std::string segment_name(std::uint64_t index);
// The number of "segment_<n>.mp4"; nothing for any other name.
std::optional<std::uint64_t> segment_number(const std::string& file_name);
// The segment file names among `names`, in recording order (by number).
std::vector<std::string> segments_in_order(const std::vector<std::string>& names);
// The concat demuxer's list: one quoted "file" line per path, each followed by
// an "outpoint" line where `outpoints` (empty, or one per path) gives one:
// where that segment's own time ends.
std::string concat_list(const std::vector<std::string>& paths,
                        const std::vector<std::optional<double>>& outpoints = {});

// What to cut from the merged recording of `duration` seconds.
struct TrimPlan {
  bool cut_head = false;
  bool cut_tail = false;
  double end = 0;             // max(duration - tail, 0)
  std::optional<double> t;    // the "-t" value, when one is given
  double final_duration = 0;  // when the trim succeeds
};
TrimPlan plan_trim(double duration, double tail, float head, bool paused);
std::vector<std::string> trim_arguments(const std::string& input, const TrimPlan& plan, float head,
                                        const std::string& output);
// The cover filter for a recording of `duration` seconds (positive), seven
// frames spread over it.
std::string cover_filter(double duration);
// The seven moments that filter takes its frames at.
std::vector<double> cover_times(double duration);
// The ffmpeg runs that make the covers in `covers_dir`: one with the filter
// above over the whole recording, or, when every frame of it is a key frame
// (the trim's output), one per cover time, each a seek and a single frame.
std::vector<std::vector<std::string>> cover_commands(const std::string& input, double duration, bool every_frame_key,
                                                     const std::string& covers_dir);
// The "Duration: hh:mm:ss.cc" of ffmpeg's report in seconds; 0 when absent.
fw::Result<double> parse_duration(const std::string& report);
// ffmpeg ended as a capture should: status 0, or 187.
bool clean_end(const ExitStatus& status);
// The "start: <seconds>" of the input's "Duration:" line in ffmpeg's report:
// when a capture input stamps frames with the wall clock, the time its first
// frame was taken.
std::optional<double> input_start_seconds(std::string_view line);

// The "frame=" count of one of ffmpeg's progress lines: how many frames it has
// handed to the encoder.
std::optional<std::uint64_t> progress_frames(std::string_view line);

// The wall clock in seconds since the epoch, as ffmpeg stamps captured frames.
double wall_clock_seconds();

// Wall-clock moments (seconds since the epoch) that place the user's start
// and stop on the recording's own timeline.
struct RecordingMarks {
  std::optional<double> first_frame;  // the first segment's first frame
  std::optional<double> began;        // the recorder bar showed: the count-down is over
  std::optional<double> last_frame;   // the last segment's first frame
  std::optional<double> stopped;      // the stop reached the core
};
struct HeadAndTail {
  float head = 0;   // seconds cut from the start of the joined recording
  double tail = 0;  // seconds cut from its end
};
// With the marks on the recording's timeline, the head runs from the first
// frame to the bar and the tail from the stop to the end of the last segment
// (`last_duration` long). Without them the page's count-down (`page_head`) and
// the time the quit took (`measured_tail`) stand in. A paused recording ends
// where the pause did: no tail.
HeadAndTail cut_points(const RecordingMarks& marks, double last_duration, float page_head, double measured_tail,
                       bool paused);

// What a capture's error output tells about its first frame and its progress;
// the reader of that output fills it and says when the output has closed.
// The owner of the segment may give it up (a cancel), which wakes every wait.
class SegmentClock {
 public:
  void set_first_frame(double seconds);
  void set_frames(std::uint64_t frames);
  void finish();
  void abandon();
  bool abandoned();
  // The first frame, once the output has closed or `wait` has passed.
  std::optional<double> first_frame(std::chrono::milliseconds wait);

  // How far ffmpeg had come when a wait for it ended.
  struct CatchUp {
    bool reached = false;             // every frame taken before the moment is in the encoder
    std::optional<double> fed_until;  // the wall-clock moment the frames handed on reach
  };
  // Waits until the frames ffmpeg has handed to its encoder reach `moment`
  // (wall clock), counting from `first` (the first frame's wall clock). Gives
  // up when the count has not grown for `stall`, when `limit` has passed, when
  // the output has closed or when the segment is given up.
  CatchUp catch_up(double first, double moment, std::chrono::milliseconds stall, std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<double> first_frame_;
  std::optional<std::uint64_t> frames_;
  bool done_ = false;
  bool abandoned_ = false;
};

// ---- the recorder -------------------------------------------------------------

struct RecordingOutput {
  std::string format;
  std::string output_dir;
  double duration = 0;
};

class ScreenRecorder {
 public:
  // Starts ffmpeg on segment_000.mp4 in `output_dir` (made by the caller),
  // capturing device `device_index` of the capture profile in use.
  static fw::Result<ScreenRecorder> start(fw::App& app, std::uint64_t device_index, RecordingRegion region,
                                          const std::string& output_dir, const std::string& clarity,
                                          const std::string& format);
  ScreenRecorder(ScreenRecorder&&) noexcept = default;
  ScreenRecorder& operator=(ScreenRecorder&&) noexcept = default;

  // "q" and a line feed: ffmpeg finishes its file and ends.
  static fw::Result<void> send_quit_command(Fd& stdin_pipe);
  // Hands the current ffmpeg to a thread of its own that ends it once it has
  // encoded every frame taken before this moment, and notes the last segment.
  // Returns at once.
  fw::Result<void> pause();
  // A new ffmpeg on the next segment. Does not wait for it: `current_clock`
  // tells when its first frame is in.
  fw::Result<void> resume();
  // Kills every ffmpeg of the recording at once and deletes the segment files;
  // the owner then drops it.
  fw::Result<void> cancel();
  // Ends ffmpeg once it has encoded every frame up to the stop, joins the
  // segments that can be read and trims them into record.mp4, makes the
  // covers and deletes the segments.
  fw::Result<RecordingOutput> stop();
  // What the running ffmpeg's output tells; nothing while paused.
  std::shared_ptr<SegmentClock> current_clock() const { return process_ ? last_clock_ : nullptr; }

  const std::string& format() const { return format_; }
  const std::string& first_segment_path() const { return first_segment_path_; }
  std::uint64_t segment_index() const { return segment_index_; }
  bool is_paused() const { return is_paused_; }
  float start_offset() const { return start_offset_; }
  void set_start_offset(float seconds) { start_offset_ = seconds; }
  // When the recorder bar showed and when the stop came, on the wall clock.
  void mark_began(double wall_seconds) { began_at_ = wall_seconds; }
  void mark_stop_requested(double wall_seconds) { stop_requested_at_ = wall_seconds; }
  // The screen stream the recording reads, when it reads one.
  std::shared_ptr<void> source() const { return source_; }
  // Runs `fn` once when that stream ends by itself, on a thread of its own;
  // never for a recording without one, nor after the recording has ended.
  void on_source_end(std::function<void(const std::string& why)> fn) {
    if (source_on_end_) source_on_end_(std::move(fn));
  }
  // The running ffmpeg's process id, 0 when none runs.
  pid_t process_id() const { return process_ ? process_->id() : 0; }

 private:
  ScreenRecorder() = default;
  std::string work_dir() const;
  void rescan_segments();
  // Segments that a pause has handed to their own thread to end: each one's
  // file name, its clock (to give it up) and the end of that thread, which
  // tells how long the segment is meant to last (from its first frame to the
  // pause) when its frames carry the wall clock.
  struct EndingSegment {
    std::string name;
    std::shared_ptr<SegmentClock> clock;
    std::future<std::optional<double>> kept;
  };
  // The first frame of the segment `clock` belongs to, when ffmpeg stamped it
  // with the wall clock of its own start (a generated input starts at 0).
  static std::optional<double> wall_first_frame(const std::shared_ptr<SegmentClock>& clock, double spawned_at);

  std::string first_segment_path_;
  std::string format_;
  std::string ffmpeg_path_;
  std::string clarity_;
  std::vector<std::string> input_;  // the capture input, the same for every segment
  // What the input reads from, when the program serves it (a screen
  // stream): open until the recording ends.
  std::shared_ptr<void> source_;
  std::function<void(std::function<void(const std::string&)>)> source_on_end_;
  std::optional<ChildProcess> process_;
  std::uint64_t device_index_ = 0;
  RecordingRegion region_;
  std::uint64_t segment_index_ = 0;
  Fd stdin_;
  float start_offset_ = 0;
  bool is_paused_ = false;
  std::shared_ptr<SegmentClock> first_clock_, last_clock_;
  double first_spawned_at_ = 0, last_spawned_at_ = 0;
  std::optional<double> began_at_, stop_requested_at_;
  std::vector<EndingSegment> ending_;
};

}  // namespace vr_screenshot_lib::utils::recording
