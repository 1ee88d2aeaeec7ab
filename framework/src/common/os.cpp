// Facts about the operating system and the machine (Linux).
#include "framework/os.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>

#include "framework/files.h"

namespace fw {
namespace {

// The result points into `s`, so it must not outlive the string behind it.
std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Splits "key : value" of /proc/cpuinfo; false when the line has no colon.
bool split_cpuinfo_line(std::string_view line, std::string_view* key, std::string_view* value) {
  // Only the first colon splits, so a value may hold more of them: "cpu family\t: 6" gives "cpu
  // family" and "6".
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  *key = trim(line.substr(0, colon));
  *value = trim(line.substr(colon + 1));
  return true;
}

// Undoes the shell-style quoting of an os-release value.
std::string unquote_os_release(std::string_view v) {
  v = trim(v);
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    v = v.substr(1, v.size() - 2);
    // Single quotes know no escapes in the shell, so the text inside stands as it is.
    if (q == '\'') return std::string(v);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Only these four characters lose their backslash: \$ becomes $, while \n keeps both
      // characters. Stepping past the escaped character keeps the second backslash of a pair from
      // starting another escape.
      if (v[i] == '\\' && i + 1 < v.size() &&
          (v[i + 1] == '"' || v[i + 1] == '\\' || v[i + 1] == '$' || v[i + 1] == '`')) {
        out.push_back(v[++i]);
      } else {
        out.push_back(v[i]);
      }
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

// The first PRETTY_NAME line decides, even when its value is empty.
std::string parse_os_release_pretty_name(const std::string& os_release) {
  std::istringstream in(os_release);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (l.substr(0, kKey.size()) == kKey) return unquote_os_release(l.substr(kKey.size()));
  }
  return "";
}

std::string parse_cpu_vendor(const std::string& cpuinfo) {
  std::istringstream in(cpuinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view key, value;
    if (split_cpuinfo_line(line, &key, &value) && key == "vendor_id" && !value.empty()) {
      return std::string(value);
    }
  }
  return "";
}

int parse_physical_cores(const std::string& cpuinfo) {
  // Hardware threads of one core share the same pair of physical id and core id, so the set counts
  // them once. Four processors on physical id 0 with core ids 0, 1, 0, 1 give 2; the same core id
  // under another physical id counts separately.
  std::set<std::pair<std::string, std::string>> cores;
  std::string physical, core;
  bool has_core = false;
  auto end_block = [&] {
    // A block without a core id adds nothing. A text with none at all gives 0, which os_info
    // replaces with its default.
    if (has_core) cores.emplace(physical, core);
    physical.clear();
    core.clear();
    has_core = false;
  };
  std::istringstream in(cpuinfo);
  std::string line;
  while (std::getline(in, line)) {
    if (trim(line).empty()) {
      end_block();
      continue;
    }
    std::string_view key, value;
    if (!split_cpuinfo_line(line, &key, &value)) continue;
    if (key == "processor") {
      // A new block may start without a blank line before it.
      if (has_core) end_block();
    } else if (key == "physical id") {
      physical = std::string(value);
    } else if (key == "core id") {
      core = std::string(value);
      has_core = true;
    }
  }
  // The last block may have no blank line after it, so it is closed here.
  end_block();
  return static_cast<int>(cores.size());
}

// "pt_BR.UTF-8" becomes "pt-BR" and "zh_Hant_tw" becomes "zh-Hant-TW": the first part is lowered,
// later two-letter parts are raised, and others keep their case. "C", "POSIX" and empty names give
// nothing.
std::optional<std::string> locale_tag_from_posix(const std::string& posix) {
  std::string s = posix;
  std::size_t cut = s.find_first_of(".@");
  if (cut != std::string::npos) s.resize(cut);
  std::string_view t = trim(s);
  if (t.empty() || t == "C" || t == "POSIX") return std::nullopt;
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t sep = t.find_first_of("_-", start);
    std::string_view part =
        t.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // Empty parts are skipped, so "en__US" gives "en-US" and "en_" gives "en".
    if (!part.empty()) {
      if (!out.empty()) out.push_back('-');
      for (char c : part) {
        unsigned char u = static_cast<unsigned char>(c);
        if (first) {
          out.push_back(static_cast<char>(std::tolower(u)));
        } else if (part.size() == 2) {
          out.push_back(static_cast<char>(std::toupper(u)));  // region
        } else {
          out.push_back(c);
        }
      }
      first = false;
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

const OsInfo& os_info() {
  // Gathered once, on the first call; later changes to the environment or the files do not show.
  // Initialising a local static is thread-safe, so several threads may make that first call.
  static const OsInfo info = [] {
    OsInfo i;
    i.platform = "linux";
    i.os_type = "linux";
    i.family = "unix";
    i.exe_extension = "";
    struct utsname u {};
    if (::uname(&u) == 0) {
      i.version = u.release;
      i.arch = u.machine;
    }
    // The first variable that is set and not empty decides, in the POSIX order of precedence.
    // LC_ALL=C therefore leaves the locale unset even when LANG names a language.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(var);
      if (v && *v) {
        i.locale = locale_tag_from_posix(v);
        break;
      }
    }
    i.macos_version = std::nullopt;

    auto machine_id = read_file("/etc/machine-id");
    // A first file that holds only white space counts as missing, so the second one is tried then
    // too.
    if (!machine_id || trim(*machine_id).empty()) machine_id = read_file("/var/lib/dbus/machine-id");
    if (machine_id) i.machine_id = std::string(trim(*machine_id));

    auto cpuinfo_file = read_file("/proc/cpuinfo");
    const std::string cpuinfo = cpuinfo_file ? *cpuinfo_file : std::string();
    int cores = parse_physical_cores(cpuinfo);
    // Some processors list no core ids in /proc/cpuinfo; the count is then 0 and "2" stands in for
    // it.
    i.physical_cores = cores > 0 ? std::to_string(cores) : "2";
    i.cpu_vendor = parse_cpu_vendor(cpuinfo);
    if (i.cpu_vendor.empty()) i.cpu_vendor = "unknown";

    std::string pretty;
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
      // The second file is read only when the first gave no name, be it unreadable or without a
      // PRETTY_NAME value.
      if (auto osr = read_file(file)) pretty = parse_os_release_pretty_name(*osr);
      if (!pretty.empty()) break;
    }
    i.os_long_version = pretty.empty() ? "Linux" : pretty;
    return i;
  }();
  return info;
}

}  // namespace fw
