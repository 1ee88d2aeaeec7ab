// The rules of recording: capture command lines, trimming, covers, the bar's
// place, names of clips and thumbnails, and the device listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "test_app.h"
#include "utils/recording/crop.h"
#include "utils/recording/ffmpeg.h"
#include "utils/recording/helper.h"
#include "utils/recording/recording.h"

namespace {
namespace rec = vr_screenshot_lib::utils::recording;
namespace ffmpeg = rec::ffmpeg;
namespace crop = rec::crop;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The command's output half, kept apart from the input so the profiles can share it. Only the
// filter, the bit rate and the output file vary; the order counts, since the whole list is
// compared element by element and the output must come last.
Args tail_of(const std::string& filter, const char* rate, const std::string& out) {
  return {"-fps_mode", "cfr", "-vf", filter, "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high",
          "-level", "4.0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
          "-b:v", rate, out};
}

TEST(CaptureCommand, InputPerProfileThenTheEncoderSettings) {
  // The negative x is deliberate: the region's offset goes into the crop as it stands, neither
  // clamped nor made relative.
  const rec::RecordingRegion region{-10, 20, 800, 600};
  // Order matters here: cut out the region, fit it into the clarity's box, then drop an odd last
  // row or column, because yuv420p needs even sides. 800×600 fitted into 1280×720 keeps its shape
  // and becomes 960×720; the box is a limit, not the resulting size.
  const std::string filter =
      "crop=800:600:-10:20,scale=1280:720:force_original_aspect_ratio=decrease,crop=trunc(iw/2)*2:trunc(ih/2)*2";
  // `input` is what the profile's builder answered and `expected_input` is written out by hand. At
  // scale 2 the monitor's place and size are both doubled: 756,10 and 756×491 become 1512,20 and
  // 1512x982.
  struct Case {
    const char* what;
    Args input;
    Args expected_input;
  } cases[] = {
      {"avfoundation device 3", ffmpeg::avfoundation_input(3),
       {"-f", "avfoundation", "-r", "30", "-capture_cursor", "1", "-thread_queue_size", "512", "-i", "3:none"}},
      {"x11grab, second monitor at scale 1",
       ffmpeg::x11grab_input(":5", tovik_test::monitor(9, 1920, 0, 1600, 900, false)),
       {"-f", "x11grab", "-r", "30", "-draw_mouse", "1", "-video_size", "1600x900", "-thread_queue_size", "512",
        "-use_wallclock_as_timestamps", "1", "-i", ":5+1920,0"}},
      {"x11grab at scale 2: physical pixels",
       ffmpeg::x11grab_input(":0.0", tovik_test::monitor(1, 756, 10, 756, 491, true, 2)),
       {"-f", "x11grab", "-r", "30", "-draw_mouse", "1", "-video_size", "1512x982", "-thread_queue_size", "512",
        "-use_wallclock_as_timestamps", "1", "-i", ":0.0+1512,20"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.input, c.expected_input);
    // "-y" keeps ffmpeg from asking on its standard input whether to overwrite the file. The stats
    // period makes it report its frame count ten times a second, the kind of line progress_frames
    // reads.
    Args expected = {"-y", "-stats_period", "0.1"};
    expected.insert(expected.end(), c.expected_input.begin(), c.expected_input.end());
    auto rest = tail_of(filter, "4000k", "/w/segment_000.mp4");
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(rec::capture_arguments(c.input, region, "720P", "/w/segment_000.mp4"), expected);
    // The queue size is an input option: it must come before "-i".
    auto queue = std::find(expected.begin(), expected.end(), "-thread_queue_size");
    // A missing queue option fails here as well: find then answers end(), which is not before
    // "-i".
    EXPECT_LT(queue, std::find(expected.begin(), expected.end(), "-i"));
  }
}

// The names are matched exactly, case included: "4k" is not "4K". A name that matches none, the
// empty one too, falls back to the 1080P settings instead of failing.
TEST(CaptureCommand, ClarityNamesItsBoxAndRateExactly) {
  struct Case {
    const char* clarity;
    const char* box;
    const char* rate;
  } cases[] = {{"4K", "3840:2160", "20000k"}, {"2K", "2560:1440", "10000k"}, {"720P", "1280:720", "4000k"},
               {"480P", "854:480", "2000k"},  {"1080P", "1920:1080", "6000k"}, {"4k", "1920:1080", "6000k"},
               {"", "1920:1080", "6000k"},    {"1440P", "1920:1080", "6000k"}};
  for (const auto& c : cases) {
    // Compared as text: EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(rec::clarity_of(c.clarity).box, c.box) << c.clarity;
    EXPECT_STREQ(rec::clarity_of(c.clarity).bit_rate, c.rate) << c.clarity;
    // The comma before and the colon after pin the box as a whole value, so a longer number that
    // merely contains it would not match.
    EXPECT_NE(rec::capture_filter({0, 0, 10, 10}, c.clarity).find(std::string(",scale=") + c.box + ":"),
              std::string::npos);
  }
}

// Three digits are a minimum width, not a limit: number 1000 simply gets a fourth. From there on
// the names no longer sort as text ("segment_1000" comes before "segment_999"), which is why the
// join has to order by the parsed number.
TEST(Segments, NamedByNumberAndJoinedInRecordingOrder) {
  EXPECT_EQ(rec::segment_name(0), "segment_000.mp4");
  EXPECT_EQ(rec::segment_name(4), "segment_004.mp4");
  EXPECT_EQ(rec::segment_name(999), "segment_999.mp4");
  EXPECT_EQ(rec::segment_name(1000), "segment_1000.mp4");
  // The prefix and the ".mp4" must both match, with a number between them. A plus sign is accepted
  // and a minus refused; the last name's number is too big for 64 bits and gives nothing rather
  // than a wrapped value, which would put the segment in a wrong place.
  struct Case {
    const char* name;
    std::optional<std::uint64_t> number;
  } cases[] = {{"segment_003.mp4", 3},  {"segment_+7.mp4", 7},   {"segment_1000.mp4", 1000},
               {"segment_abc.mp4", {}}, {"segment_.mp4", {}},    {"segment_3.mov", {}},
               {"xsegment_3.mp4", {}},  {"segment_-1.mp4", {}},  {"segment_99999999999999999999.mp4", {}}};
  for (const auto& c : cases) EXPECT_EQ(rec::segment_number(c.name), c.number) << c.name;
  // By number, not by name: segment_1000 after segment_999; the others left out.
  EXPECT_EQ(rec::segments_in_order({"segment_1000.mp4", "record.mp4", "segment_999.mp4", "segment_abc.mp4",
                                    "segment_002.mp4", "segment_000.mp4"}),
            (Args{"segment_000.mp4", "segment_002.mp4", "segment_999.mp4", "segment_1000.mp4"}));
  // Paths stand in single quotes in the list, so a quote inside one is written by closing the
  // string, adding an escaped quote and opening it again. Backslashes become slashes. The optional
  // second list runs parallel to the paths: a number adds an "outpoint" line below its file, an
  // empty entry adds none.
  EXPECT_EQ(rec::concat_list({"/r/1/segment_000.mp4", "/r/it's/segment_002.mp4", "C:\\x.mp4"}),
            "file '/r/1/segment_000.mp4'\nfile '/r/it'\\''s/segment_002.mp4'\nfile 'C:/x.mp4'\n");
  // A segment that ran on past its pause ends where the pause was.
  EXPECT_EQ(rec::concat_list({"/r/segment_000.mp4", "/r/segment_001.mp4", "/r/segment_002.mp4"},
                             {2.5, std::nullopt, 1.25}),
            "file '/r/segment_000.mp4'\noutpoint 2.5\nfile '/r/segment_001.mp4'\nfile '/r/segment_002.mp4'\n"
            "outpoint 1.25\n");
}

TEST(Finishing, TrimDecisions) {
  struct Case {
    const char* what;
    double duration, tail;
    float head;
    bool paused;
    Args cut;  // the arguments between the input and the encoder settings
    double final_duration;
  } cases[] = {
      {"tail only", 12.5, 2.25, 0, false, {"-t", "10.25"}, 10.25},
      {"head and tail", 12.5, 2.5, 3, false, {"-ss", "3", "-t", "7"}, 7},
      {"head beyond the end: no -t", 5, 3, 3, false, {"-ss", "3"}, -1},
      {"paused: the tail stays", 12.5, 0, 1.5f, true, {"-ss", "1.5"}, 11},
      {"nothing known of the length", 0, 1, 0, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plan = rec::plan_trim(c.duration, c.tail, c.head, c.paused);
    EXPECT_DOUBLE_EQ(plan.final_duration, c.final_duration);
    // A plan that cuts nothing must add no arguments, and one that cuts either end must add some.
    EXPECT_EQ(plan.cut_head || plan.cut_tail, !c.cut.empty());
    auto args = rec::trim_arguments("/w/temp_merged.mp4", plan, c.head, "/w/record.mp4");
    // Stops the test before the iterators below would run past the end of a short list.
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(Args(args.begin(), args.begin() + 3), (Args{"-y", "-i", "/w/temp_merged.mp4"}));
    EXPECT_EQ(Args(args.begin() + 3, args.begin() + 3 + c.cut.size()), c.cut);
    // The encoder settings following at once show that no further cut argument slipped in, such as
    // a "-t" where only the head is cut.
    EXPECT_EQ(args[3 + c.cut.size()], "-c:v");
    EXPECT_EQ(args.back(), "/w/record.mp4");
  }
}

// Only a line with both the duration and a complete number after "start:" counts. With wall-clock
// stamps the number is the time of the first frame in epoch seconds. A start of 0 is a real answer
// and differs from no answer, so callers can tell an unstamped input from a line that says
// nothing.
TEST(Finishing, TheCaptureInputsStartTimeIsReadFromItsDurationLine) {
  struct Case {
    const char* line;
    std::optional<double> start;
  } cases[] = {
      {"  Duration: N/A, start: 1797347335.675234, bitrate: 1990656 kb/s", 1797347335.675234},
      {"  Duration: N/A, start: 0.000000, bitrate: N/A", 0.0},
      {"  Duration: 00:00:07.47, start: 0.000000", 0.0},
      // The output's dump and progress lines carry no start.
      {"  Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p, 1440x1080, 30 fps", std::nullopt},
      {"frame=   51 fps=9.2 q=-1.0 size=1107kB time=00:00:01.60 bitrate=5667.6kbits/s", std::nullopt},
      {"  Duration: N/A, start: N/A, bitrate: N/A", std::nullopt},
      {"  Duration: N/A, start: 12abc, bitrate: N/A", std::nullopt},
      {"start: 5.0, without the duration", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::input_start_seconds(c.line), c.start) << c.line;
}

// ffmpeg pads the count with a varying number of spaces, or none once it is wide enough, so both
// forms must parse. The number has to end cleanly ("12x" is refused), and libx264's own "frame
// I:1" summary must not pass for progress, as it lacks the equals sign.
TEST(Finishing, ProgressLinesTellTheFramesHandedToTheEncoder) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> frames;
  } cases[] = {
      {"frame=   51 fps=9.2 q=-1.0 size=1107kB time=00:00:01.60 bitrate=5667.6kbits/s", 51},
      {"frame=1234 fps= 30 q=28.0 size=     512kB time=00:00:40.10 bitrate=N/A", 1234},
      {"  frame=    0 fps=0.0 q=0.0 size=       0kB time=00:00:00.00", 0},
      {"frame=", std::nullopt},
      {"frame=  12x fps=30", std::nullopt},
      {"  Duration: N/A, start: 1797347335.675234, bitrate: N/A", std::nullopt},
      {"[libx264 @ 0x55] frame I:1 Avg QP:20.00 size: 1000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::progress_frames(c.line), c.frames) << c.line;
}

// A stop or a pause waits on the frames ffmpeg has handed on: frame n of a
// segment whose first frame was taken at `first` is the picture of
// first + n / 30.
TEST(Finishing, TheWaitForTheEncoderEndsOnceItHasTheFramesBeforeTheMoment) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  // The waits below aim at first + 3, so 90 frames are enough (90 / 30 = 3 s). 30 frames reach
  // only 1001, which is what the cases that fall short expect as `fed_until`.
  const double first = 1000;
  // `fed_until` is filled in even when the moment was not reached, so a caller still learns how
  // far the encoder got. The time bounds show which way the wait ended: after the third report at
  // about 40 ms, after the 300 ms stall, or early through close or abandon.
  struct Case {
    const char* what;
    std::vector<std::uint64_t> progress;  // reported 20 ms apart
    bool close = false, abandon = false;
    bool reached;
    std::optional<double> fed_until;
    std::chrono::milliseconds at_least, at_most;
  } cases[] = {
      {"already there", {90}, false, false, true, 1003, 0ms, 200ms},
      {"caught up after three reports", {30, 60, 90, 120}, false, false, true, 1003, 40ms, 400ms},
      {"stuck short of it: given up after the stall", {30, 30, 30}, false, false, false, 1001, 250ms, 900ms},
      {"ended short of it", {30}, true, false, false, 1001, 0ms, 300ms},
      {"given up by a cancel", {30}, false, true, false, 1001, 0ms, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec::SegmentClock clock;
    // Plays the part of ffmpeg's progress output from a second thread, since catch_up blocks the
    // caller. The first count is set without a delay, and close or abandon follows 20 ms after the
    // last one.
    std::thread feeder([&] {
      for (auto n : c.progress) {
        clock.set_frames(n);
        std::this_thread::sleep_for(20ms);
      }
      if (c.close) clock.finish();
      if (c.abandon) clock.abandon();
    });
    const auto t0 = Clock::now();
    // The stall limit is 300 ms. The stuck case must take at least 250 ms, a little less because
    // the feeder may start before t0 is read, and at most 900 ms, so it cannot be the 5 s that
    // ended it.
    auto caught = clock.catch_up(first, first + 3, 300ms, 5s);
    const auto took = Clock::now() - t0;
    // Joined only after the time is taken, so the feeder's remaining sleeps don't count. It must
    // be joined before the clock goes out of scope: the thread uses the clock by reference, and
    // destroying a joinable thread ends the program.
    feeder.join();
    EXPECT_EQ(caught.reached, c.reached);
    EXPECT_EQ(caught.fed_until, c.fed_until);
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
  }
}

// The user's start and stop placed on the recording's own timeline. ffmpeg
// came up 1.4 s after the click that began a 3-s count-down, and ran 0.3 s
// past the quit command: the head is 1.6 s, not the page's 3; the tail is
// what ffmpeg recorded after the stop click.
TEST(Finishing, HeadAndTailFromTheWallClockMarks) {
  const double click = 1000;
  // The marks are, in order: the first segment's first frame, the bar, the last segment's first
  // frame and the stop. The head is bar − first frame (3 − 1.4 = 1.6). The tail is where the last
  // segment ends less the stop (1.4 + 6.9 − 7 = 1.3; with two segments 20 + 4.25 − 23 = 1.25).
  // Either is 0 when the difference would be negative, as with 8.3 − 9.
  struct Case {
    const char* what;
    rec::RecordingMarks marks;
    double last_duration;
    bool paused;
    float head;
    double tail;
  } cases[] = {
      {"one segment", {click + 1.4, click + 3, click + 1.4, click + 7}, 6.9, false, 1.6f, 1.3},
      {"the last segment of two", {click + 1.4, click + 3, click + 20, click + 23}, 4.25, false, 1.6f, 1.25},
      {"ffmpeg up after the bar: nothing before it is cut", {click + 3.5, click + 3, click + 3.5, click + 6}, 3, false,
       0, 0.5},
      {"stopped after the last frame: no tail", {click + 1.4, click + 3, click + 1.4, click + 9}, 6.9, false, 1.6f, 0},
      {"paused: no tail", {click + 1.4, click + 3, std::nullopt, std::nullopt}, 6.9, true, 1.6f, 0},
      {"no stamped frames: the page's count and the quit's time", {std::nullopt, click + 3, std::nullopt, click + 7}, 6.9,
       false, 3, 1.0},
      {"no bar mark: the page's count", {click + 1.4, std::nullopt, click + 1.4, click + 7}, 6.9, false, 3, 1.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 3 and the 1.0 are the fallbacks, the page's count and the time the quit took. They stand
    // in only where a mark is missing, the head and the tail independently: without a bar mark the
    // head is 3 while the tail is still measured.
    auto cuts = rec::cut_points(c.marks, c.last_duration, 3, 1.0, c.paused);
    // The expected head is a float, so it gets a wider tolerance than the tail, which is a double.
    EXPECT_NEAR(cuts.head, c.head, 1e-4);
    EXPECT_NEAR(cuts.tail, c.tail, 1e-9);
  }
}

// Above 7 s the first and last second are left out: 7.5 s leaves 1 to 6.5, and seven frames over
// those 5.5 s. At 7 s or less the whole length is used.
TEST(Finishing, CoversSpreadSevenFramesAndDurationsReadFromTheReport) {
  EXPECT_EQ(rec::cover_filter(7.5), "trim=1:6.5:start_pts=1,fps=7/5.5");
  EXPECT_EQ(rec::cover_filter(7), "fps=7/7");
  EXPECT_EQ(rec::cover_filter(4.8), "fps=7/4.8");
  // The same seven moments, read by seeking when every frame is a key frame.
  EXPECT_EQ(rec::cover_times(9), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
  // Too short to trim, so it starts at 0 with steps of 3.5 / 7 = 0.5. The times mark where each
  // seventh begins, so the end of the recording itself is not among them.
  EXPECT_EQ(rec::cover_times(3.5), (std::vector<double>{0, 0.5, 1, 1.5, 2, 2.5, 3}));
  EXPECT_EQ(rec::cover_commands("/w/record.mp4", 7.5, false, "/w/covers"),
            (std::vector<Args>{{"-y", "-i", "/w/record.mp4", "-vf", "trim=1:6.5:start_pts=1,fps=7/5.5", "-q:v", "2",
                                "-s", "228x176", "/w/covers/cover_%d.png"}}));
  // One command per cover instead of a single pass. "-ss" stands before "-i", so ffmpeg jumps
  // there instead of decoding up to it. The files are numbered from 1, like those the "%d" pattern
  // of the single pass gives, so whoever reads the folder sees no difference.
  const auto seeks = rec::cover_commands("/w/record.mp4", 9, true, "/w/covers");
  // Must hold before seeks[6] is touched below.
  ASSERT_EQ(seeks.size(), 7u);
  EXPECT_EQ(seeks[0], (Args{"-y", "-threads", "1", "-ss", "1", "-i", "/w/record.mp4", "-frames:v", "1", "-q:v", "2",
                            "-s", "228x176", "/w/covers/cover_1.png"}));
  EXPECT_EQ(seeks[6][4], "7");
  EXPECT_EQ(seeks[6].back(), "/w/covers/cover_7.png");
  // 1 × 3600 + 2 × 60 + 3.5 = 3723.5. A report without the line gives 0, the value plan_trim takes
  // as an unknown length.
  EXPECT_DOUBLE_EQ(*rec::parse_duration("Input #0\n  Duration: 01:02:03.50, start: 0\n"), 3723.5);
  EXPECT_DOUBLE_EQ(*rec::parse_duration("no such line"), 0);
  EXPECT_TRUE(rec::clean_end({true, 187, 0}));
  EXPECT_TRUE(rec::clean_end({true, 0, 0}));
  EXPECT_FALSE(rec::clean_end({true, 255, 0}));
  EXPECT_FALSE(rec::clean_end({false, 0, 15}));
  // Times go into command lines as the shortest plain decimal: no trailing zeros, and no exponent
  // even for 1e-7.
  struct Case {
    double seconds;
    const char* text;
  } texts[] = {{3, "3"}, {2.5, "2.5"}, {10.25, "10.25"}, {-1, "-1"}, {0.1, "0.1"}, {1e-7, "0.0000001"}};
  for (const auto& t : texts) EXPECT_EQ(ffmpeg::seconds_text(t.seconds), t.text);
  EXPECT_EQ(ffmpeg::seconds_text(0.1f), "0.1");  // shortest for 32 bits, not 0.10000000149011612
}

// The region is in physical pixels relative to its monitor, the answer in logical desktop units.
// At scale 2 the first region's centre is (1000 + 400) / 2 = 700 and the bar starts 56 left of it,
// at 644; its lower edge is 500, and the bar sits 10 below. Near the left edge 25 − 56 would be
// negative and is held at 0. On the second monitor its origin is added at the end: 644 + 1512 =
// 2156.
TEST(RecorderBar, PlacedBesideTheRegionOnItsMonitor) {
  struct Case {
    const char* what;
    std::int32_t x, y;
    std::uint32_t w, h;
    std::int32_t mx;
    double bar_x, bar_y;
  } cases[] = {
      {"below", 1000, 600, 800, 400, 0, 644, 510},
      {"above: below would near the bottom", 1000, 1000, 800, 900, 0, 644, 446},
      {"whole monitor: kept on top", 0, 0, 3024, 1964, 0, 1256, 0},
      {"near the left edge", 0, 0, 100, 100, 0, 0, 60},
      {"second monitor: desktop space", 1000, 600, 800, 400, 1512, 2156, 510},
  };
  for (const auto& c : cases) {
    auto p = rec::helper::recorder_bar_place(c.x, c.y, c.w, c.h, c.mx, 0, 1512, 982, 2.0f);
    EXPECT_DOUBLE_EQ(p.x, c.bar_x) << c.what;
    EXPECT_DOUBLE_EQ(p.y, c.bar_y) << c.what;
  }
}

TEST(Clips, NamesAndArguments) {
  // The seconds in the name are rounded, with halves going up, and kept within an unsigned 32-bit
  // number: −1 becomes 0 and 1e12 becomes 4294967295. For a GIF the duration plays no part.
  struct Case {
    const char* extension;
    double duration;
    const char* name;
  } cases[] = {{"mp4", 12.5, "1700000000000_13s.png"}, {"mp4", 12.49, "1700000000000_12s.png"},
               {"mp4", -1, "1700000000000_0s.png"},    {"mp4", 1e12, "1700000000000_4294967295s.png"},
               {"gif", 12.5, "1700000000000_gif.png"}};
  for (const auto& c : cases) EXPECT_EQ(crop::thumbnail_name(1700000000000, c.extension, c.duration), c.name);
  // Letter case is ignored and the answer is always lower case, so it can go straight into a file
  // name.
  for (auto [format, ext] : {std::pair{"MP4", "mp4"}, {"gif", "gif"}, {"GiF", "gif"}}) EXPECT_EQ(*crop::clip_extension(format), ext);
  // The whole text must be a known format. A trailing space is refused, and so is "gif/../../x",
  // which as an extension would lead the file's path out of its folder. The error repeats the text
  // as it was given.
  for (const char* bad : {"gif/../../x", "mov", "", "mp4 "})
    EXPECT_EQ(crop::clip_extension(bad).error(), std::string("不支持的视频格式: ") + bad);

  // "-to" is a position, not a length: from 1.5 to 3 makes a clip of 1.5 s. "+faststart" moves the
  // MP4's index to the front, so playback can begin before the whole file is read.
  EXPECT_EQ(crop::clip_arguments("/w/record.mp4", 1.5f, 3, false, "/r/1.mp4"),
            (Args{"-y", "-i", "/w/record.mp4", "-ss", "1.5", "-to", "3", "-c:v", "libx264", "-preset", "veryfast",
                  "-profile:v", "high", "-r", "30", "-c:a", "aac", "-strict", "experimental", "-movflags",
                  "+faststart", "/r/1.mp4"}));
  // The GIF has its own filter and leaves out what only suits the MP4: the H.264 profile, the
  // audio settings and "+faststart".
  EXPECT_EQ(crop::clip_arguments("/w/record.mp4", 0, 2.25f, true, "/r/1.gif"),
            (Args{"-y", "-i", "/w/record.mp4", "-ss", "0", "-to", "2.25", "-vf",
                  "fps=10,scale=trunc(iw/2)*2:trunc(ih/2)*2:flags=lanczos", "-c:v", "gif", "-preset", "veryfast",
                  "/r/1.gif"}));
  // A clip under a second has no frame one second in.
  EXPECT_EQ(crop::preview_arguments("/c.mp4", 0.6, "/t.png")[4], "0");
  // The limit itself belongs to the longer clips: at exactly 1 s the preview is still asked for at
  // second 1.
  EXPECT_EQ(crop::preview_arguments("/c.mp4", 1, "/t.png")[4], "1");
  std::tm t{};
  // tm counts years from 1900 and months from 0, so 125 and 0 are January 2025. The single digits
  // show that the name pads its parts to two places.
  t.tm_year = 125, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 5;
  EXPECT_EQ(crop::export_name(t, "gif"), "tk_20250102030405.gif");
}

TEST(Clips, OnlyAWorkFolderDirectlyInScreenRecordingsIsTaken) {
  // work_folder answers real paths. Without canonical, a temp directory reached through a link
  // would make the comparisons below fail.
  const fs::path root = fs::canonical(tovik_test::make_temp_dir("workdir"));
  const fs::path recordings = root / "ScreenRecordings";
  fs::create_directories(recordings / "1700000000000");
  fs::create_directories(recordings / "170000000000");
  fs::create_directories(root / "elsewhere" / "1700000000001");
  // Its name is a proper work folder's and its target exists, so only following the link shows
  // that it leads elsewhere.
  fs::create_symlink(root / "elsewhere" / "1700000000001", recordings / "1700000000001");
  // Both names have 13 digits, so the inner folder can be refused only for its depth. The outer
  // one also serves the ".." case below, whose path ends at a folder that is accepted when named
  // directly.
  fs::create_directories(recordings / "1700000000002" / "1700000000003");
  std::ofstream(recordings / "1700000000004") << "a file";
  EXPECT_EQ(*crop::work_folder(recordings, (recordings / "1700000000000").string()), recordings / "1700000000000");
  // The data folder reached through a link (a linked home folder): the same
  // work folder, answered by its real path.
  fs::create_directory_symlink(root, root / "home-link");
  EXPECT_EQ(*crop::work_folder(recordings, (root / "home-link" / "ScreenRecordings" / "1700000000000").string()),
            recordings / "1700000000000");
  const std::string refused[] = {
      (recordings / "170000000000").string(),                          // 12 digits
      (recordings / "1700000000001").string(),                         // a link out of the folder
      (recordings / "1700000000002" / "1700000000003").string(),       // not directly inside
      (recordings / "1700000000002" / ".." / "1700000000000").string(),  // ".." on the way
      (recordings / "1700000000004").string(),                         // not a folder
      (recordings / "1700000000009").string(),                         // gone
      "1700000000000",                                                 // relative
      recordings.string(),
      "",
  };
  for (const auto& path : refused) {
    auto r = crop::work_folder(recordings, path);
    // Stops here if a path was accepted, since there would then be no error to read in the next
    // check.
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "视频目录不存在: " + path);
  }
}

TEST(Devices, AvfoundationListingKeepsScreensAndBuiltInMicrophones) {
  // Entries count only under their own header: the screen before any header, the microphone among
  // the video devices and the screen among the audio devices are dropped, as are the camera and
  // the USB input. Trailing spaces and "\\r" are trimmed off names. An index too big to parse
  // becomes 0 but keeps its screen, while the name with a byte that is not valid UTF-8 is left
  // out.
  const std::string listing =
      "[AVFoundation indev @ 0x1] [9] Capture screen 9 before any header\n"
      "[AVFoundation indev @ 0x1] AVFoundation video devices:\n"
      "[AVFoundation indev @ 0x1] [0] FaceTime HD Camera\n"
      "[AVFoundation indev @ 0x1] [1] Capture screen 0   \n"
      "[AVFoundation indev @ 0x1] [2] Capture screen 1\r\n"
      "[AVFoundation indev @ 0x1] [3] MacBook Pro Microphone\n"
      "[AVFoundation indev @ 0x1] [99999999999999999999999] Capture screen 2\n"
      "[AVFoundation indev @ 0x1] [4] Capture screen \xff\n"
      "[AVFoundation indev @ 0x1] AVFoundation audio devices:\n"
      "[AVFoundation indev @ 0x1] [0] MacBook Pro Microphone\n"
      "[AVFoundation indev @ 0x1] [1] Capture screen 3\n"
      "[AVFoundation indev @ 0x1] [2] USB Audio\n"
      ": Input/output error\n";
  auto d = ffmpeg::parse_avfoundation_devices(listing);
  EXPECT_EQ(d.video_devices, (std::vector<ffmpeg::Device>{{1, "Capture screen 0"}, {2, "Capture screen 1"},
                                                          {0, "Capture screen 2"}}));
  EXPECT_EQ(d.audio_devices, (std::vector<ffmpeg::Device>{{0, "MacBook Pro Microphone"}}));
  auto none = ffmpeg::parse_avfoundation_devices("");
  EXPECT_TRUE(none.video_devices.empty() && none.audio_devices.empty());
  // X11: every monitor in list order.
  auto x = ffmpeg::x11_devices({tovik_test::monitor(5, 0, 0, 10, 10, true), tovik_test::monitor(2, 10, 0, 10, 10, false)});
  EXPECT_EQ(x.video_devices, (std::vector<ffmpeg::Device>{{0, "Capture screen 0"}, {1, "Capture screen 1"}}));
}

}  // namespace
