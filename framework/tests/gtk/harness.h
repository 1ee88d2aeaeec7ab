#pragma once
// Shared pieces of the real-backend test programs: a one-page asset table, file
// helpers and a thread-safe list of checks.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/assets.h"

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

}  // namespace gtk_test
