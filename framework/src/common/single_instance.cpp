// One running instance per user and desk, over a Unix-domain stream socket.
//
// A second launch connects, checks with SO_PEERCRED that the listener belongs to
// the same user, writes its request and closes. The first launch listens on its
// own thread; it accepts only peers of its own user, reads until the peer closes
// (within a size and time limit), and hands a request that reads well to the
// callback. The socket lives in the user's runtime folder, named after the desk,
// so each desk of each user has its own.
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
#include <cstdint>
#include <chrono>
#include <cstdlib>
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
constexpr std::size_t kMaxArgs = 256;
constexpr std::size_t kMaxArgBytes = 16 * 1024;
constexpr std::size_t kMaxTokenBytes = 1024;
// sun_path holds 108 bytes with the final NUL.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// Fills the address for a path of 1 to 107 bytes; for others it returns false and leaves the
// length unset. The memset supplies the final NUL, which the length counts.
bool make_address(const std::string& path, sockaddr_un* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// The kernel supplies these credentials, so the other side cannot claim a different user. It works
// from both ends: the listener learns who connected, and a new launch who listens.
bool peer_uid(int fd, uid_t* uid) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    return false;
  }
  *uid = cred.uid;
  return true;
}

// One send may take only part of the data, so it goes on from where the last one stopped. After
// false, part of it may already have gone out.
bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // Without this flag, writing to a peer that has closed would raise SIGPIPE, which ends the
    // program by default.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

// An unset variable and an empty one look the same to the callers.
std::string getenv_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool plain_char(char c) {
  // Written as ASCII ranges, so the program's locale has no say in what a name looks like.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Characters outside [A-Za-z0-9-] as "_" and two hex digits: one text, one name.
std::string escaped(const std::string& text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // The underscore is not plain, so it is escaped as well: "a.b" gives "a_2eb" and "a_b" gives
    // "a_5fb". Left alone, it could make two texts meet in one name.
    if (plain_char(static_cast<char>(c))) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('_');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// FNV-1a, for a desk name too long to be part of a socket path.
std::string short_hash(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static const char* const kHex = "0123456789abcdef";
  std::string out(16, '0');
  // Fills the digits from the right, lowest four bits first; small values keep their leading
  // zeros, so the length is always 16.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 15];
  return out;
}

std::string identifier_base(const std::string& identifier) {
  std::string name = identifier;
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  return name;
}

// dir + "/" + base + "_" + desk + "_si.sock", the desk hashed when the whole
// would not fit a socket address.
std::string socket_in(const std::string& dir, const std::string& base, const std::string& desk) {
  std::string path = dir + "/" + base + "_" + desk + "_si.sock";
  if (path.size() <= kMaxSocketPath) return path;
  // The names from desk_name start with "wl-" or "x11-" or are "none", so the "h" keeps a hashed
  // desk apart from a plain one. A long folder can still make the path too long;
  // prepare_single_instance_socket checks for that.
  return dir + "/" + base + "_h" + short_hash(desk) + "_si.sock";
}

// Accepts 1 to 1024 bytes of printable ASCII without spaces. This also rules out the NUL that
// separates the records of a request.
bool token_text_ok(const std::string& t) {
  if (t.empty() || t.size() > kMaxTokenBytes) return false;
  for (unsigned char c : t)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

}  // namespace

DeskEnvironment desk_environment() {
  DeskEnvironment env;
  env.runtime_dir = getenv_text("XDG_RUNTIME_DIR");
  env.wayland_display = getenv_text("WAYLAND_DISPLAY");
  env.display = getenv_text("DISPLAY");
  // The effective user, the same one the peer checks compare with.
  env.uid = static_cast<unsigned>(::geteuid());
  return env;
}

// Wayland is asked first because such a session often sets DISPLAY too, for its X11 programs; the
// other order would give one desk two names.
std::string desk_name(const DeskEnvironment& env) {
  if (!env.wayland_display.empty()) {
    std::string name = env.wayland_display;
    // An absolute name in the runtime folder is the same desk as its bare name.
    if (!env.runtime_dir.empty()) {
      std::string dir = env.runtime_dir;
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      // With the folder "/run/user/1000", "/run/user/1000/wayland-0" becomes "wayland-0". A path
      // with a further folder in it, or one elsewhere, is kept whole.
      if (name.size() > dir.size() + 1 && name.compare(0, dir.size(), dir) == 0 && name[dir.size()] == '/' &&
          name.find('/', dir.size() + 1) == std::string::npos)
        name = name.substr(dir.size() + 1);
    }
    return "wl-" + escaped(name);
  }
  if (!env.display.empty()) {
    // host:display.screen; the screen is the same desk, "unix:" the local host.
    std::string name = env.display;
    // The last colon, as a host may contain colons itself. ":0.1" ends as "x11-0" and "unix:0"
    // does too, while "host:0" becomes "x11-host_3a0".
    const auto colon = name.rfind(':');
    if (colon != std::string::npos) {
      // Looked for after the colon only, so the dots of a host name are not taken for the
      // screen's.
      const auto dot = name.find('.', colon);
      if (dot != std::string::npos) name.resize(dot);
      if (name.compare(0, 5, "unix:") == 0) name = name.substr(4);
      if (!name.empty() && name[0] == ':') name = name.substr(1);
    }
    return "x11-" + escaped(name);
  }
  return "none";
}

// Only works out names and touches no file. The runtime path stays empty when the folder is unset,
// relative or the root, and the fallback is then the only choice.
SocketPlace single_instance_socket_place(const std::string& identifier, const DeskEnvironment& env) {
  const std::string base = identifier_base(identifier);
  const std::string desk = desk_name(env);
  SocketPlace place;
  std::string runtime = env.runtime_dir;
  while (runtime.size() > 1 && runtime.back() == '/') runtime.pop_back();
  if (!runtime.empty() && runtime[0] == '/' && runtime != "/") place.runtime_path = socket_in(runtime, base, desk);
  // All users share /tmp, so the user's number is part of the folder's name.
  place.fallback_dir = "/tmp/" + base + "_" + std::to_string(env.uid);
  place.fallback_path = socket_in(place.fallback_dir, base, desk);
  return place;
}

// Returns the runtime path if its folder exists, belongs to the user and is closed to others.
// Otherwise it makes or checks the fallback folder, where a failed test is an error, as there is
// no third place to go.
Result<std::string> prepare_single_instance_socket(const SocketPlace& place, unsigned uid) {
  if (!place.runtime_path.empty()) {
    const std::string dir = place.runtime_path.substr(0, place.runtime_path.rfind('/'));
    struct stat st {};
    if (place.runtime_path.size() > kMaxSocketPath) {
      LOG_WARN("the runtime folder ", dir, " has too long a name for a socket; using ", place.fallback_dir);
    } else if (::stat(dir.c_str(), &st) != 0) {
      LOG_WARN("the runtime folder ", dir, " cannot be used (", errno_text(errno), "); using ", place.fallback_dir);
    } else if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
      LOG_WARN("the runtime folder ", dir, " is not a private folder of this user; using ", place.fallback_dir);
    } else {
      return place.runtime_path;
    }
  }
  const std::string& dir = place.fallback_dir;
  // A folder left by an earlier run is fine here; whether it is really ours is settled by the
  // tests below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot make " + dir + ": " + errno_text(errno));
  struct stat st {};
  // lstat does not follow links, so a symbolic link under this name fails the folder test instead
  // of leading somewhere else.
  if (::lstat(dir.c_str(), &st) != 0) return fail("cannot look at " + dir + ": " + errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(dir + " is not a folder");
  if (st.st_uid != uid) return fail(dir + " belongs to another user");
  // Comes after the owner test, so only a folder of our own has its mode changed.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail("cannot make " + dir + " private: " + errno_text(errno));
  return place.fallback_path;
}

LaunchRequest launch_request_from_process(const std::vector<std::string>& args) {
  LaunchRequest r;
  r.args = args;
  r.activation_token = getenv_text("XDG_ACTIVATION_TOKEN");
  r.startup_id = getenv_text("DESKTOP_STARTUP_ID");
  // A token we could not hand over as it stands is better not sent at all.
  if (!token_text_ok(r.activation_token)) r.activation_token.clear();
  // An unset token fails the test as well and stays empty, so encode_launch_request leaves out
  // missing and unusable ones alike.
  if (!token_text_ok(r.startup_id)) r.startup_id.clear();
  return r;
}

// Each record is a tag letter and its text, with a NUL between records: arguments "x" and "y" with
// token "T" give "ax", "ay" and "tT". Arguments must not contain a NUL themselves. An empty
// argument is still the record "a".
std::string encode_launch_request(const LaunchRequest& request) {
  std::string out;
  auto record = [&out](char tag, const std::string& text) {
    if (!out.empty()) out.push_back('\0');
    out.push_back(tag);
    out += text;
  };
  for (const auto& a : request.args) record('a', a);
  if (!request.activation_token.empty()) record('t', request.activation_token);
  if (!request.startup_id.empty()) record('s', request.startup_id);
  return out;
}

Result<LaunchRequest> decode_launch_request(const std::string& bytes) {
  LaunchRequest r;
  // What the encoder writes for a launch without arguments and tokens, so it is a valid request.
  if (bytes.empty()) return r;
  if (bytes.size() > kMaxMessage) return fail("the request is longer than " + std::to_string(kMaxMessage) + " bytes");
  bool token_seen = false, startup_seen = false;
  std::size_t start = 0;
  // The equality lets a NUL at the very end produce one more, empty record, which is refused. For
  // "ax", NUL, "ay", five bytes, the start moves from 0 to 3 to 6, and the loop ends.
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string rec = bytes.substr(start, end - start);
    start = end + 1;
    if (rec.empty()) return fail("an empty record");
    const std::string text = rec.substr(1);
    switch (rec[0]) {
      case 'a':
        // Tested before the argument is added, so exactly kMaxArgs are accepted.
        if (r.args.size() == kMaxArgs) return fail("more than " + std::to_string(kMaxArgs) + " arguments");
        if (text.size() > kMaxArgBytes) return fail("an argument longer than " + std::to_string(kMaxArgBytes) + " bytes");
        r.args.push_back(text);
        break;
      case 't':
      case 's': {
        // Each kind of token has its own flag, so one of each may come, in any order.
        bool& seen = rec[0] == 't' ? token_seen : startup_seen;
        if (seen) return fail("the same token twice");
        if (!token_text_ok(text)) return fail("a token that is empty, too long or not printable");
        seen = true;
        (rec[0] == 't' ? r.activation_token : r.startup_id) = text;
        break;
      }
      default:
        return fail("an unknown record");
    }
  }
  return r;
}

// Owns the listening socket, its file and the thread. The thread reads these fields without a
// lock, so they are set before it starts and left alone until it has been joined.
struct SingleInstance::Impl {
  std::string path;
  int listen_fd = -1;
  int stop_fd = -1;
  // With the inode below, the identity of the socket file we bound, so that the destructor can
  // tell it from a later one at the same path.
  dev_t dev = 0;
  ino_t ino = 0;
  OnSecondLaunch on_second;
  std::thread thread;

  // Wakes the thread, joins it, and only then closes the descriptors it was using. A callback that
  // is running delays this until it returns. It must not run on the listening thread, which cannot
  // join itself.
  ~Impl() {
    if (stop_fd >= 0) {
      std::uint64_t one = 1;
      // Nothing reads this counter back, so the descriptor stays readable and every later wait
      // sees the stop as well.
      ssize_t w = ::write(stop_fd, &one, sizeof(one));
      (void)w;
    }
    if (thread.joinable()) thread.join();
    if (listen_fd >= 0) ::close(listen_fd);
    if (stop_fd >= 0) ::close(stop_fd);
    if (!path.empty()) {
      struct stat st {};
      // Another launch may have put its own socket here since; only the very file we made is
      // removed.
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
      // Looked at first, so a stop wins even when data is waiting.
      if (fds[1].revents) return false;
      // A peer that hung up counts as readable, so that recv can report the end of the data.
      return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
  }

  // Runs on the listening thread, one connection at a time; others wait in the socket's queue. The
  // caller closes the connection, so every path here may simply return.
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
      // The peer's closing marks the end of the request. Only then is it decoded; one cut short by
      // a time-out or an error is dropped whole.
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > kMaxMessage) return;
    }
    auto request = decode_launch_request(data);
    if (!request) {
      LOG_WARN("ignored a second launch's request: ", request.error());
      return;
    }
    if (!on_second) return;
    // An exception that left the thread's function would end the whole program.
    try {
      on_second(std::move(*request));
    } catch (...) {
      LOG_WARN("the second-launch callback threw; ignored");
    }
  }

  void run() {
    while (true) {
      if (!wait_readable(listen_fd, -1)) return;
      int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        // These concern a single attempt or connection, so listening goes on.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // The connection is still queued, so poll would return at once; the pause keeps the loop
          // from spinning until descriptors or memory are free again.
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

namespace {

enum class Handed { Taken, NoneListens, OtherUser, Unreachable };

// Connects `fd` to the listener and, when it is one of our own user's, writes
// the request and closes. `fd` stays open only when nothing listens (Handed::
// NoneListens), for the caller to bind; errno tells an Unreachable's reason.
Handed hand_to_listener(int fd, const sockaddr_un& addr, socklen_t addr_len, const LaunchRequest& request) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), addr_len) == 0) {
    uid_t uid = 0;
    if (!peer_uid(fd, &uid) || uid != ::geteuid()) {
      ::close(fd);
      return Handed::OtherUser;
    }
    send_all(fd, encode_launch_request(request));
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    return Handed::Taken;
  }
  // Kept because close may change errno, which the caller reads for its message.
  const int e = errno;
  // No file at the path, or a socket file left behind with nobody listening on it.
  if (e == ENOENT || e == ECONNREFUSED) return Handed::NoneListens;
  ::close(fd);
  errno = e;
  return Handed::Unreachable;
}

}  // namespace

// True when a running instance took the request, false when none listens; this call never becomes
// the listener itself.
Result<bool> SingleInstance::hand_over(const std::string& socket_path, const LaunchRequest& request) {
  sockaddr_un addr{};
  socklen_t addr_len = 0;
  if (!make_address(socket_path, &addr, &addr_len)) return fail("socket path unusable: " + socket_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("cannot make a socket: " + errno_text(errno));
  // Only NoneListens leaves the descriptor open, so it is closed here in that case alone.
  switch (hand_to_listener(fd, addr, addr_len, request)) {
    case Handed::Taken:
      return true;
    case Handed::NoneListens:
      ::close(fd);
      return false;
    case Handed::OtherUser:
      return fail("the socket " + socket_path + " belongs to another user");
    case Handed::Unreachable:
      return fail("cannot connect to " + socket_path + ": " + errno_text(errno));
  }
  return false;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& socket_path,
                                                        const LaunchRequest& request,
                                                        OnSecondLaunch on_second,
                                                        Outcome* outcome) {
  // Lets the code below set the outcome without testing for null. It starts as Unguarded, so the
  // early returns need not set it.
  Outcome dummy;
  if (!outcome) outcome = &dummy;
  *outcome = Outcome::Unguarded;
  sockaddr_un addr{};
  socklen_t addr_len = 0;
  if (!make_address(socket_path, &addr, &addr_len)) {
    LOG_WARN("socket path unusable: ", socket_path);
    return nullptr;
  }

  // The second round is for a launch that loses the race to bind: it connects again, now to the
  // winner. If that fails too, the program runs unguarded.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    const Handed handed = hand_to_listener(fd, addr, addr_len, request);
    if (handed == Handed::Taken) {
      *outcome = Outcome::Secondary;
      return nullptr;
    }
    if (handed == Handed::OtherUser) {
      LOG_WARN("the socket ", socket_path, " belongs to another user; running unguarded");
      return nullptr;
    }
    if (handed == Handed::Unreachable) {
      LOG_WARN("cannot connect to ", socket_path, ": ", errno_text(errno), "; running unguarded");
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
      // Another launch may have removed the stale file first, which is just as good.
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
    // Read again after bind, because the identity kept for the destructor must be that of the new
    // file.
    if (::lstat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    // For a system where the mode set on the descriptor did not reach the file.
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
      // Started last, when all the fields are set. The reference stays valid when the result is
      // moved to the caller, as Impl lives on the heap.
      impl.thread = std::thread([&impl] { impl.run(); });
    } catch (...) {
      // Dropping the instance here closes both descriptors and removes the socket file, so a later
      // launch finds no leftovers.
      return nullptr;
    }
    *outcome = Outcome::Primary;
    return si;
  }
  return nullptr;
}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
SingleInstance::~SingleInstance() = default;

}  // namespace fw
