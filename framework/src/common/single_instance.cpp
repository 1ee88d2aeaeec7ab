// One running instance per user, over a Unix-domain stream socket.
//
// A second launch connects, checks with SO_PEERCRED that the listener belongs to
// the same user, writes its arguments joined by NUL and closes. The first launch
// listens on its own thread; it accepts only peers of its own user, reads until
// the peer closes and hands the split arguments to the callback.
#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "framework/files.h"
#include "framework/log.h"

namespace fw {
namespace {

constexpr const char* kLogTarget = "framework::single_instance";
constexpr std::size_t kMaxMessage = 1 << 20;   // a launch's arguments, at most 1 MiB
constexpr int kReadTimeoutMs = 2000;           // a peer that stalls is dropped

bool make_address(const std::string& path, sockaddr_un* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

bool peer_uid(int fd, uid_t* uid) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    return false;
  }
  *uid = cred.uid;
  return true;
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<std::string> split_nul(const std::string& data) {
  std::vector<std::string> out;
  if (data.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t z = data.find('\0', start);
    if (z == std::string::npos) {
      out.push_back(data.substr(start));
      break;
    }
    out.push_back(data.substr(start, z - start));
    start = z + 1;
  }
  return out;
}

}  // namespace

std::string single_instance_socket_path(const std::string& identifier) {
  std::string name = identifier;
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  return "/tmp/" + name + "_si.sock";
}

struct SingleInstance::Impl {
  std::string path;
  int listen_fd = -1;
  int stop_fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  OnSecondLaunch on_second;
  std::thread thread;

  ~Impl() {
    if (stop_fd >= 0) {
      std::uint64_t one = 1;
      ssize_t w = ::write(stop_fd, &one, sizeof(one));
      (void)w;
    }
    if (thread.joinable()) thread.join();
    if (listen_fd >= 0) ::close(listen_fd);
    if (stop_fd >= 0) ::close(stop_fd);
    if (!path.empty()) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev &&
          st.st_ino == ino) {
        ::unlink(path.c_str());
      }
    }
  }

  // Waits for `fd` to be readable; false when stopped, on error or time-out.
  bool wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (true) {
      int r = ::poll(fds, 2, timeout_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      if (fds[1].revents) return false;
      return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
  }

  void handle(int conn) {
    uid_t uid = 0;
    if (!peer_uid(conn, &uid) || uid != ::geteuid()) {
      LOG_WARN("dropped a connection from another user");
      return;
    }
    std::string data;
    char buf[4096];
    while (true) {
      if (!wait_readable(conn, kReadTimeoutMs)) return;
      ssize_t n = ::recv(conn, buf, sizeof(buf), 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > kMaxMessage) return;
    }
    if (!on_second) return;
    try {
      on_second(split_nul(data));
    } catch (...) {
      LOG_WARN("the second-launch callback threw; ignored");
    }
  }

  void run() {
    while (true) {
      if (!wait_readable(listen_fd, -1)) return;
      int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        return;
      }
      handle(conn);
      ::close(conn);
    }
  }
};

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& socket_path,
                                                        const std::vector<std::string>& args,
                                                        OnSecondLaunch on_second,
                                                        Outcome* outcome) {
  Outcome dummy;
  if (!outcome) outcome = &dummy;
  *outcome = Outcome::Unguarded;
  sockaddr_un addr{};
  socklen_t addr_len = 0;
  if (!make_address(socket_path, &addr, &addr_len)) {
    LOG_WARN("socket path unusable: ", socket_path);
    return nullptr;
  }

  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) == 0) {
      uid_t uid = 0;
      if (!peer_uid(fd, &uid) || uid != ::geteuid()) {
        ::close(fd);
        LOG_WARN("the socket ", socket_path, " belongs to another user; running unguarded");
        return nullptr;
      }
      std::string msg;
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) msg.push_back('\0');
        msg += args[i];
      }
      send_all(fd, msg);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
      *outcome = Outcome::Secondary;
      return nullptr;
    }
    int e = errno;
    if (e != ENOENT && e != ECONNREFUSED) {
      ::close(fd);
      LOG_WARN("cannot connect to ", socket_path, ": ", errno_text(e), "; running unguarded");
      return nullptr;
    }

    // Nothing listens. Remove a stale socket of ours; leave anything else alone.
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        LOG_WARN(socket_path, " is not a socket of ours; running unguarded");
        return nullptr;
      }
      if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        ::close(fd);
        return nullptr;
      }
    }

    // The mode of the socket file comes from the socket's inode (Linux), so no
    // process-wide umask change is needed.
    ::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0) {
      int be = errno;
      ::close(fd);
      if (be == EADDRINUSE) continue;  // another launch was quicker: ask it
      LOG_WARN("cannot bind ", socket_path, ": ", errno_text(be));
      return nullptr;
    }
    if (::lstat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    if ((st.st_mode & 0777) != 0600) ::chmod(socket_path.c_str(), 0600);
    if (::listen(fd, 16) != 0) {
      ::close(fd);
      ::unlink(socket_path.c_str());
      return nullptr;
    }

    std::unique_ptr<SingleInstance> si(new SingleInstance());
    si->impl_ = std::make_unique<Impl>();
    Impl& impl = *si->impl_;
    impl.path = socket_path;
    impl.listen_fd = fd;
    impl.dev = st.st_dev;
    impl.ino = st.st_ino;
    impl.on_second = std::move(on_second);
    impl.stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.stop_fd < 0) return nullptr;  // Impl's destructor unlinks the socket
    try {
      impl.thread = std::thread([&impl] { impl.run(); });
    } catch (...) {
      return nullptr;
    }
    *outcome = Outcome::Primary;
    return si;
  }
  return nullptr;
}

SingleInstance::~SingleInstance() = default;

}  // namespace fw
