#pragma once
// When the one web process is worth starting afresh.
//
// The web engine keeps much of what its pages used: its heaps stay in pieces
// around what is still alive, the libraries a page loaded once (the media
// player's decoders, say) stay mapped, and a page loaded once stays in. None
// of that goes back through its own memory relief. Started afresh with the
// pages a start loads, the process is back at the size it had then. That
// reload costs the pages a moment of the machine, so it is done only at rest,
// with nothing on the screen and no recording under way, and only once the
// process has grown a good deal.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

namespace fw::detail {

// How far the web process may grow at rest beyond the least it held since it
// started before it is started afresh: about a quarter of what it holds with
// the pages of a start in.
inline constexpr std::uint64_t kWebProcessGrowthKiB = 32 * 1024;

// The limit as the environment may set it (TOVIK_WEB_PROCESS_GROWTH_MIB, whole
// MiB from 1 to 4096: a machine short of memory starts afresh sooner; the
// end-to-end tests see a fresh process after a turn of use). Anything else
// keeps the default.
inline std::uint64_t web_process_growth_limit_kib(const char* mib) {
  if (!mib) return kWebProcessGrowthKiB;
  std::uint64_t v = 0;
  const char* end = mib + std::strlen(mib);
  auto [at, ec] = std::from_chars(mib, end, v);
  if (ec != std::errc() || at != end || v < 1 || v > 4096) return kWebProcessGrowthKiB;
  return v * 1024;
}

class WebProcessGrowth {
 public:
  explicit WebProcessGrowth(std::uint64_t limit_kib = kWebProcessGrowthKiB) : limit_kib_(limit_kib) {}

  // A reading of the process's proportional memory (KiB), taken at rest after
  // its own relief ran. True when it is time for a fresh process: it has grown
  // by the limit or more and the user is not at work (a window shown, or
  // waiting for its page to show, holds a page the user is looking at; a
  // recording under way has its bar to answer).
  bool note(std::uint64_t pss_kib, bool user_at_work) {
    if (!least_ || pss_kib < *least_) least_ = pss_kib;
    last_ = pss_kib;
    return !user_at_work && growth_kib() >= limit_kib_;
  }
  // How far the last reading lies above the least one (KiB).
  std::uint64_t growth_kib() const { return least_ && last_ ? *last_ - *least_ : 0; }
  // A new process: its readings start afresh.
  void restarted() {
    least_.reset();
    last_.reset();
  }

 private:
  std::uint64_t limit_kib_;
  std::optional<std::uint64_t> least_, last_;
};

}  // namespace fw::detail
