#pragma once
// Levelled logging to standard output and to one log file.
//
// Record form: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", UTC.
// Records under the threshold are dropped for every target.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fw::log {

enum class Level : int { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

struct Config {
  Level threshold = Level::Info;
  bool to_stdout = true;
  // Empty: no file. The file is "<dir>/<file_name>".
  std::filesystem::path dir;
  std::string file_name;
  // A file larger than this at start is deleted and begun afresh.
  std::uintmax_t max_start_size = 40000;
};

// Starts logging once per process; later calls only change nothing.
void init(const Config& config);
// Back to the state before init (tests only).
void reset_for_tests();

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

const char* level_name(Level level);
// One formatted line (without the line feed) for a given UNIX time in seconds.
std::string format_record(std::int64_t unix_seconds, std::string_view target, Level level,
                          std::string_view message);

// Parses the numeric levels pages send (1 Trace … 5 Error).
bool level_from_number(int n, Level* out);

// Milliseconds since this process began (the kernel's start time of it, to its
// clock tick), for marks of how long start-up steps take; -1 when unknown.
std::int64_t process_age_ms();

}  // namespace fw::log

// Convenience for code that has a constexpr `kLogTarget` in scope.
#define FW_LOG(level, ...)                                          \
  do {                                                              \
    if (::fw::log::enabled(level)) {                                \
      ::fw::log::write(level, kLogTarget, ::fw::log::cat(__VA_ARGS__)); \
    }                                                               \
  } while (0)
#define LOG_ERROR(...) FW_LOG(::fw::log::Level::Error, __VA_ARGS__)
#define LOG_WARN(...) FW_LOG(::fw::log::Level::Warn, __VA_ARGS__)
#define LOG_INFO(...) FW_LOG(::fw::log::Level::Info, __VA_ARGS__)
#define LOG_DEBUG(...) FW_LOG(::fw::log::Level::Debug, __VA_ARGS__)

#include <sstream>
namespace fw::log {
template <class... A>
std::string cat(A&&... a) {
  std::ostringstream os;
  (os << ... << a);
  return os.str();
}
}  // namespace fw::log
