// Levelled logging to standard output and to one log file.
//
// Record: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", UTC, one per line.
// The file rule: when logging starts (once per process) and the file exists
// and is larger than Config::max_start_size bytes, it is deleted and begun
// afresh; a file of exactly that size is appended to. The size is not looked
// at again while the program runs.
#include "framework/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

namespace fw::log {
namespace {

// Filters log records by level, formats them as UTC lines and writes them to standard output and a
// log file. One process-wide State holds the threshold, the outputs and the mutex that keeps lines
// from different threads apart. The first init sets the outputs and opens the file; before it,
// records of Info and above go to standard output alone. The process age is separate from this and
// comes from /proc.
struct State {
  std::mutex mu;
  bool initialized = false;
  std::atomic<int> threshold{static_cast<int>(Level::Info)};
  bool to_stdout = true;
  int fd = -1;
};

// Never destroyed: records may still be written from static destructors.
State& state() {
  // A local static is built on first use, by one thread, so logging also works from static
  // constructors.
  static State* s = new State;
  return *s;
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // A record that cannot be written is dropped, as the log has nowhere to report its own
      // failure.
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + (v / 10) % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

bool level_from_number(int n, Level* out) {
  // Relies on the levels being consecutive numbers from Trace up to Error. `out` may be null when
  // just the check is wanted.
  if (n < static_cast<int>(Level::Trace) || n > static_cast<int>(Level::Error)) return false;
  if (out) *out = static_cast<Level>(n);
  return true;
}

std::string format_record(std::int64_t unix_seconds, std::string_view target, Level level,
                          std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // A time whose year does not fit leaves zeroed fields, which print as 1900-01-00 00:00:00.
  if (!gmtime_r(&t, &tm)) tm = std::tm{};
  std::string out;
  // 32 is the fixed part: 23 characters up to the target, 2 after it, up to 5 for the level and 2
  // before the message.
  out.reserve(32 + target.size() + message.size());
  int year = tm.tm_year + 1900;
  out.push_back('[');
  // Padded to four digits, so 987 prints as "0987".
  if (year >= 0 && year <= 9999) {
    out.push_back(static_cast<char>('0' + year / 1000));
    out.push_back(static_cast<char>('0' + (year / 100) % 10));
    append2(out, year % 100);
  } else {
    out += std::to_string(year);
  }
  out.push_back('-');
  append2(out, tm.tm_mon + 1);
  out.push_back('-');
  append2(out, tm.tm_mday);
  out += "][";
  append2(out, tm.tm_hour);
  out.push_back(':');
  append2(out, tm.tm_min);
  out.push_back(':');
  append2(out, tm.tm_sec);
  out += "][";
  out.append(target);
  out += "][";
  out += level_name(level);
  out += "] ";
  out.append(message);
  return out;
}

void init(const Config& config) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.initialized) return;
  // Set before the file is opened, so a failed open is not tried again: fd stays -1 and records
  // skip the file.
  s.initialized = true;
  s.threshold.store(static_cast<int>(config.threshold), std::memory_order_relaxed);
  s.to_stdout = config.to_stdout;
  if (!config.dir.empty() && !config.file_name.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(config.dir, ec);
    std::filesystem::path file = config.dir / config.file_name;
    struct stat st {};
    // Only a regular file is deleted; a device or pipe at that path is left alone.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uintmax_t>(st.st_size) > config.max_start_size) {
      ::unlink(file.c_str());
    }
    // O_APPEND puts each write at the current end, even if another process logs to the same file.
    s.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
}

void reset_for_tests() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.initialized = false;
  s.to_stdout = true;
  s.threshold.store(static_cast<int>(Level::Info), std::memory_order_relaxed);
}

bool enabled(Level level) {
  // Relaxed order is enough because no other data is read on the strength of this value.
  return static_cast<int>(level) >= state().threshold.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  // Formatted before the lock is taken, so other threads wait only for the output itself.
  std::string line = format_record(static_cast<std::int64_t>(std::time(nullptr)), target, level,
                                   message);
  line.push_back('\n');
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed per record so that a crash does not lose lines still in the buffer.
    std::fflush(stdout);
  }
  if (s.fd >= 0) write_all(s.fd, line.data(), line.size());
}

std::int64_t process_age_ms() {
  // Field 22 of /proc/self/stat, after the command name in parentheses, is the
  // start time in clock ticks since boot.
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis is sought because the command name may itself contain ")" and spaces.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips ") " to land on field 3; each turn of the loop then passes one space, 19 in all, to
  // reach field 22.
  std::size_t at = close + 2;
  for (int field = 3; field < 22 && at < stat.size(); ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return -1;
    ++at;
  }
  long long ticks = std::atoll(stat.c_str() + at);
  long hz = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (ticks <= 0 || hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  // With 100 ticks a second, a start at 12345 ticks is 123450 ms; at 125.5 s since boot the age is
  // 2050 ms. Multiplying before dividing keeps the fraction of a second.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - ticks * 1000 / hz;
}

}  // namespace fw::log
