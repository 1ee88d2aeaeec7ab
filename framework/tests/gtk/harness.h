#pragma once
// Shared pieces of the real-backend test programs: a one-page asset table, file
// helpers, a thread-safe list of checks and the desk each program runs on.
#include <brotli/encode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/paths.h"

namespace gtk_test {
namespace fs = std::filesystem;

// The generated table's layout for one page: its key alone in bucket 0 of one,
// pointing straight at slot 0.
struct OnePageTable {
  std::string key = "/index.html";
  std::vector<std::uint8_t> blob;
  fw::AssetEntry entry{};
  std::int32_t disp = -1;
  fw::AssetTableData data{};

  bool build(const std::string& body) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
    std::size_t n = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                               reinterpret_cast<const std::uint8_t*>(body.data()), &n, out.data())) {
      return false;
    }
    blob.assign(out.begin(), out.begin() + static_cast<long>(n));
    entry = fw::AssetEntry{key.c_str(), 0, static_cast<std::uint32_t>(n)};
    data = fw::AssetTableData{&entry, 1, &disp, 1, 0, blob.data(), blob.size()};
    return true;
  }
};

// True once `ok` holds, asked every 10 ms; false after `limit`.
template <class F>
bool wait_until(F ok, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

class Checks {
 public:
  void check(bool ok, const std::string& what) {
    std::lock_guard<std::mutex> g(mu_);
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) failed_ = true;
  }
  void done(const std::string& part) {
    std::lock_guard<std::mutex> g(mu_);
    done_.insert(part);
  }
  bool all_done(std::size_t parts) {
    std::lock_guard<std::mutex> g(mu_);
    return done_.size() == parts;
  }
  bool failed() {
    std::lock_guard<std::mutex> g(mu_);
    return failed_;
  }

 private:
  std::mutex mu_;
  std::set<std::string> done_;
  bool failed_ = false;
};

// A test program's desk. The program runs on a private X display of its own
// (run-under-xvfb.sh); the desk is the rest: a fresh folder under $TMPDIR with
// the program's folders in it, the private temporary one at mode 0700, a
// watchdog should the program hang, and the closing line.
class Desk {
 public:
  // Makes $TMPDIR/fw-gtk-<name>-XXXXXX and the folders; null when it cannot.
  static std::unique_ptr<Desk> open(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fw-gtk-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) return nullptr;
    std::unique_ptr<Desk> desk(new Desk(tmpl));
    const fw::AppPaths& p = desk->paths;
    for (const auto& d : {p.data_dir, p.local_data_dir, p.log_dir, p.temp_dir}) fs::create_directories(d);
    ::chmod(p.temp_dir.c_str(), 0700);
    return desk;
  }

  const fs::path dir;
  const fw::AppPaths paths;

  // Ends the program as failed `seconds` from now.
  static void watch(int seconds) {
    std::thread([seconds] {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      std::printf("FAIL timed out after %d s\n", seconds);
      std::fflush(stdout);
      std::_Exit(1);
    }).detach();
  }

  // A folder put first on PATH, for stand-ins of the desktop's own programs.
  fs::path bin() const {
    const fs::path b = dir / "bin";
    fs::create_directories(b);
    const char* path = std::getenv("PATH");
    const std::string value = b.string() + ":" + (path ? path : "/usr/bin:/bin");
    ::setenv("PATH", value.c_str(), 1);
    return b;
  }

  // Asks `app` to quit once `parts` parts are done, or at the first failure.
  static void quit_when_done(Checks& checks, fw::App& app, std::size_t parts) {
    std::thread([&checks, &app, parts] {
      while (!checks.all_done(parts) && !checks.failed()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      app.request_exit(checks.failed() ? 1 : 0);
    }).detach();
  }

  // Prints "<title> OK" or "<title> FAILED" with the run's exit code, removes
  // the folder and gives the program's own exit code.
  int finish(const std::string& title, bool ok, int code) const {
    std::printf("%s %s (exit %d)\n", title.c_str(), ok ? "OK" : "FAILED", code);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
  }

 private:
  explicit Desk(const fs::path& d)
      : dir(d), paths{d / "data", d / "local", d / "logs", d / "tmp", d / "res", d / "autostart"} {}
};

}  // namespace gtk_test
