// Screen streams on the test backend: frames of a block pattern that moves
// with every frame, served as the real streams serve theirs, and the answers
// a test scripts.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/frame_server.h"
#include "common/stream_end.h"
#include "framework/capture.h"
#include "framework/headless.h"

namespace fw {

namespace {
// Opens fake screen streams whose frames are drawn on a thread of their own, about 30 a second,
// and pushed into a frame server for readers. The scripted answer decides each open: without one,
// or with a refusal, no server is started. The backend and its streams share one Streams record
// under its mutex; a stream is entered there as a raw pointer once it is built and takes itself
// out first thing in its destructor. stream_pixel is the one formula for the picture, so a test
// can work out the pixel it should find.
class HeadlessStream;
}

namespace {

constexpr std::uint32_t kBlock = 16;

class HeadlessStream : public ScreenStream {
 public:
  HeadlessStream(std::function<void(HeadlessStream*)> gone, std::uint32_t id, std::uint32_t w,
                 std::uint32_t h, std::string token, std::unique_ptr<detail::FrameServer> server)
      : gone_(std::move(gone)), id_(id), width_(w), height_(h), token_(std::move(token)),
        server_(std::move(server)) {
    frame_.resize(std::size_t{w} * h * 4);
    // Started in the body, once every member is initialised: stop_ and end_ are declared after
    // feeder_, and feed reads both.
    feeder_ = std::thread([this] { feed(); });
  }
  ~HeadlessStream() override {
    // Leaving the live list first waits for an end_screen_streams in progress, which calls through
    // the raw pointer under the same mutex. The feeder is joined before the server is dropped
    // because it pushes into it; the join can last the rest of a frame period.
    gone_(this);
    stop_ = true;
    feeder_.join();
    server_.reset();
  }
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  std::string address() const override { return server_->address(); }
  std::string restore_token() const override { return token_; }
  std::optional<std::string> ended() const override { return end_.why(); }
  void on_end(std::function<void(const std::string&)> fn) override { end_.on_end(std::move(fn)); }
  void end(const std::string& why) { end_.end(why, [this] { server_->finish(); }); }

 private:
  void feed() {
    const auto period = std::chrono::microseconds(1000000 / 30);
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0; !stop_; ++n) {
      if (!ended()) {
        // Rows of one block row are alike: each is drawn once and copied.
        const std::size_t row = std::size_t{width_} * 4;
        for (std::uint32_t y = 0; y < height_; ++y) {
          auto* out = frame_.data() + y * row;
          // Row 0 is drawn pixel by pixel, rows 1 to 15 each copy the row above, and row 16 is
          // drawn again. Since row 0 is drawn, the copy never reaches before the buffer.
          if (y % kBlock == 0) {
            for (std::uint32_t x = 0; x < width_; ++x) {
              auto px = HeadlessBackend::stream_pixel(id_, x / kBlock, y / kBlock, n);
              std::copy(px.begin(), px.end(), out + std::size_t{x} * 4);
            }
          } else {
            std::copy(out - row, out, out);
          }
        }
        server_->push(frame_.data());
      }
      // Added to the planned time rather than to the current one, so drawing time does not slow
      // the rate: 1000000 / 30 gives 33333 microseconds a frame.
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  std::function<void(HeadlessStream*)> gone_;
  std::uint32_t id_, width_, height_;
  std::string token_;
  std::unique_ptr<detail::FrameServer> server_;
  std::vector<std::uint8_t> frame_;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
  detail::StreamEnd end_;
};

}  // namespace

struct HeadlessBackend::Streams {
  mutable std::mutex mu;
  std::optional<StreamAnswer> answer;
  std::vector<std::string> tokens;
  int opened = 0;
  std::vector<HeadlessStream*> live;
};

std::shared_ptr<HeadlessBackend::Streams> HeadlessBackend::make_streams() { return std::make_shared<Streams>(); }

std::array<std::uint8_t, 4> HeadlessBackend::stream_pixel(std::uint32_t id, std::uint32_t bx, std::uint32_t by,
                                                         std::uint64_t frame) {
  // Blocks of four levels each way, shifted one block a frame: far apart for
  // the encoder, and a frame a block off shows.
  const std::uint32_t x = bx + static_cast<std::uint32_t>(frame);
  // Block (5, 2) of stream 1 at frame 3 has x = 8, so its bytes are 0, 160, 130, 255. The pattern
  // repeats every four frames, and ids three apart look alike.
  return {static_cast<std::uint8_t>((x % 4) * 80), static_cast<std::uint8_t>((by % 4) * 80),
          static_cast<std::uint8_t>(40 + (id % 3) * 90), 255};
}

void HeadlessBackend::script_screen_stream(std::optional<StreamAnswer> answer) {
  std::lock_guard<std::mutex> g(streams_->mu);
  streams_->answer = answer;
}

bool HeadlessBackend::screen_stream_needed() {
  std::lock_guard<std::mutex> g(streams_->mu);
  return streams_->answer.has_value();
}

Result<std::shared_ptr<ScreenStream>> HeadlessBackend::open_screen_stream(const Monitor& m,
                                                                         const std::string& restore_token) {
  std::string token;
  {
    std::lock_guard<std::mutex> g(streams_->mu);
    // Noted before the answer is looked at, so refused opens leave their token in the list too.
    streams_->tokens.push_back(restore_token);
    if (!streams_->answer) return Error{"a screen stream is not available"};
    switch (*streams_->answer) {
      case StreamAnswer::Cancelled: return Error{capture_denied_error("the screen share was cancelled")};
      case StreamAnswer::Missing:
        return Error{capture_unavailable_error("the ScreenCast portal cannot be called: no such interface")};
      case StreamAnswer::Granted: break;
    }
    // The first granted open gets "token-1"; a number is used up even if the server then fails to
    // start.
    token = "token-" + std::to_string(++streams_->opened);
  }
  // A monitor 1280 wide at scale 1.5 gives frames 1920 wide.
  const auto w = static_cast<std::uint32_t>(std::llround(m.width * m.scale_factor));
  const auto h = static_cast<std::uint32_t>(std::llround(m.height * m.scale_factor));
  auto server = detail::FrameServer::start(std::size_t{w} * h * 4);
  if (!server) return Error{capture_unavailable_error(server.error())};
  // The lambda holds its own reference to the record, so a stream may outlive the backend and
  // still take itself off the list.
  auto gone = [streams = streams_](HeadlessStream* s) {
    std::lock_guard<std::mutex> g(streams->mu);
    std::erase(streams->live, s);
  };
  auto stream = std::make_shared<HeadlessStream>(gone, m.id, w, h, token, std::move(*server));
  std::lock_guard<std::mutex> g(streams_->mu);
  streams_->live.push_back(stream.get());
  return std::shared_ptr<ScreenStream>(stream);
}

std::vector<std::string> HeadlessBackend::screen_stream_tokens() const {
  std::lock_guard<std::mutex> g(streams_->mu);
  return streams_->tokens;
}

int HeadlessBackend::open_screen_streams() const {
  std::lock_guard<std::mutex> g(streams_->mu);
  // Counts stream objects not yet destroyed, so one that has ended but is still held is included.
  return static_cast<int>(streams_->live.size());
}

void HeadlessBackend::end_screen_streams(const std::string& why) {
  std::lock_guard<std::mutex> g(streams_->mu);
  for (auto* s : streams_->live) s->end(why);
}

}  // namespace fw
