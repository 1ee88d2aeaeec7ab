#pragma once
// How a screen stream (framework/screen_stream.h) ends by itself, for every
// kind of stream alike: once, with the reason, and the one function waiting
// for it told after the stream's own closing work has run.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace fw::detail {

class StreamEnd {
 public:
  // Why the stream ended; nothing while it runs.
  std::optional<std::string> why() const {
    std::lock_guard<std::mutex> g(mutex_);
    return why_;
  }
  // Runs `fn` once when the stream ends, at once (on this thread) when it
  // already has.
  void on_end(std::function<void(const std::string&)> fn) {
    std::unique_lock<std::mutex> g(mutex_);
    if (!why_) {
      tell_ = std::move(fn);
      return;
    }
    const std::string why = *why_;
    g.unlock();
    fn(why);
  }
  // The first call notes `why`, runs `close` (the stream's connections read
  // their end) and then tells the waiting function; later calls do nothing
  // and answer false.
  bool end(const std::string& why, const std::function<void()>& close) {
    std::function<void(const std::string&)> tell;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (why_) return false;
      why_ = why;
      tell = std::move(tell_);
    }
    if (close) close();
    if (tell) tell(why);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> why_;
  std::function<void(const std::string&)> tell_;
};

}  // namespace fw::detail
