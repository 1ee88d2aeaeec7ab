#pragma once
// Facts about the operating system and the machine.
#include <optional>
#include <string>

namespace fw {

struct OsInfo {
  std::string platform;       // "linux"
  std::string os_type;        // "linux"
  std::string family;         // "unix"
  std::string version;        // kernel release, e.g. "6.1.0-18-amd64"
  std::string arch;           // "x86_64"
  std::string exe_extension;  // ""
  std::optional<std::string> locale;  // BCP-47 tag, e.g. "zh-CN"
  // Only set on macOS; nullopt elsewhere.
  std::optional<std::string> macos_version;

  // Machine facts for a stable fingerprint.
  std::string machine_id;      // /etc/machine-id (or the dbus one)
  std::string physical_cores;  // decimal, "2" when unknown
  std::string cpu_vendor;      // "GenuineIntel", ...
  std::string os_long_version; // PRETTY_NAME of os-release
};

// Reads the facts once; cheap to call again.
const OsInfo& os_info();

// Exposed for tests: parsers over file contents.
std::string parse_os_release_pretty_name(const std::string& os_release);
std::string parse_cpu_vendor(const std::string& cpuinfo);
// Distinct (physical id, core id) pairs; 0 when the text says nothing.
int parse_physical_cores(const std::string& cpuinfo);
// "zh_CN.UTF-8" -> "zh-CN"; "C"/"POSIX"/"" -> nullopt.
std::optional<std::string> locale_tag_from_posix(const std::string& posix);

}  // namespace fw
