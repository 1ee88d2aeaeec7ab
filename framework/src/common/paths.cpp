// The application's folders (Linux rules).
#include "framework/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "framework/files.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Opens `dir` without following a final symlink (O_PATH: works without read
// permission) and checks that it is a directory owned by us; sets mode 0700 on that
// very inode when needed. Returns true when `dir` is now safe. `*open_errno`
// receives the errno of a failed open (0 when the open succeeded).
bool make_safe_in_place(const fs::path& dir, int* open_errno) {
  *open_errno = 0;
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *open_errno = errno;
    return false;
  }
  struct stat st {};
  bool ok = false;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    if ((st.st_mode & 07777) == 0700) {
      ok = true;
    } else {
      // fchmod does not take an O_PATH descriptor; its /proc link names the same inode.
      std::string self = "/proc/self/fd/" + std::to_string(fd);
      ok = ::chmod(self.c_str(), 0700) == 0;
      if (!ok) {
        int rfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st2 {};
        if (rfd >= 0) {
          ok = ::fstat(rfd, &st2) == 0 && st2.st_dev == st.st_dev && st2.st_ino == st.st_ino &&
               ::fchmod(rfd, 0700) == 0;
          ::close(rfd);
        }
      }
    }
  }
  ::close(fd);
  return ok;
}

fs::path read_executable_link() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

}  // namespace

const fs::path& executable_path() {
  static const fs::path exe = read_executable_link();
  return exe;
}

namespace {
// Read while the process starts, before anything can replace the file.
[[maybe_unused]] const fs::path& kExecutableAtStart = executable_path();
}  // namespace

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  long n = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(n > 0 ? static_cast<std::size_t>(n) : 16384);
  struct passwd pw {};
  struct passwd* res = nullptr;
  const bool found = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir;
  if (found && *res->pw_dir == '/') return res->pw_dir;
  return {};
}

AppPaths resolve_app_paths(const std::string& identifier) {
  AppPaths p;
  fs::path home = home_dir();
  if (home.empty()) home = "/";
  fs::path data_home;
  std::string xdg = env_or_empty("XDG_DATA_HOME");
  if (!xdg.empty() && fs::path(xdg).is_absolute()) {
    data_home = xdg;
  } else {
    data_home = home / ".local" / "share";
  }
  p.data_dir = data_home / identifier;
  p.local_data_dir = p.data_dir;
  p.log_dir = p.data_dir / "logs";
  std::string config_home = env_or_empty("XDG_CONFIG_HOME");
  p.autostart_dir = (!config_home.empty() && fs::path(config_home).is_absolute() ? fs::path(config_home)
                                                                                 : home / ".config") /
                    "autostart";

  fs::path tmp = "/tmp";
  std::string tmpdir = env_or_empty("TMPDIR");
  if (!tmpdir.empty() && fs::path(tmpdir).is_absolute()) {
    std::error_code ec;
    if (fs::is_directory(tmpdir, ec)) tmp = tmpdir;
  }
  p.temp_dir = tmp / ("tovik-screenshot-" + std::to_string(::getuid()));

  if (const fs::path& exe = executable_path(); !exe.empty()) {
    p.resource_dir = exe.parent_path() / "resources";
  } else {
    std::error_code ec;
    p.resource_dir = fs::current_path(ec) / "resources";
  }
  return p;
}

Result<void> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return fail("ensure_private_dir: empty path");
  // The folders on the way are ordinary folders; only the last one is private.
  fs::path parent = dir.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        return fail("cannot inspect " + dir.string() + ": " + errno_text(errno));
      }
      if (::mkdir(dir.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;  // someone made it meanwhile: check it again
        return fail("cannot create " + dir.string() + ": " + errno_text(errno));
      }
      int oe = 0;
      if (make_safe_in_place(dir, &oe)) return {};
      continue;  // replaced under us: check again
    }
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      int oe = 0;
      if (make_safe_in_place(dir, &oe)) return {};
      // A symlink swapped in between lstat and open, or chmod refused: handle below.
      if (::lstat(dir.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && oe == 0) {
        return fail("cannot set mode 0700 on " + dir.string());
      }
    }
    // A symlink, not a folder, or not ours: move it aside and make a new folder.
    std::string aside = dir.string() + ".stale-" + std::to_string(now_ms());
    if (attempt > 0) aside += "-" + std::to_string(attempt);
    if (::rename(dir.c_str(), aside.c_str()) != 0) {
      if (errno == ENOENT) continue;
      return fail("cannot move aside unsafe " + dir.string() + ": " + errno_text(errno));
    }
  }
  return fail("cannot make " + dir.string() + " a private folder");
}

}  // namespace fw
