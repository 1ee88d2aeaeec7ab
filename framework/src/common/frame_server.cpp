/*
 * Serves raw frames to local readers over a Unix stream socket. One thread accepts connections
 * into a client list, and push writes each frame to them in turn on the caller's thread. A mutex
 * guards the list and the finished flag, so a connection joins between frames and not in the
 * middle of one. The destructor ends the connections, then wakes and joins the thread before
 * closing the descriptors that thread polls.
 */
#include "common/frame_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/files.h"
#include "framework/log.h"

namespace fw::detail {
namespace {
constexpr const char* kLogTarget = "framework::screen_stream";

// The runtime folder when it is ours and private, else the temporary one.
std::string base_folder() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    struct stat st {};
    if (stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) return run;
  }
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Writes the whole frame or gives up: false when the reader has gone or has
// taken nothing within the socket's send limit.
bool send_frame(int fd, const std::uint8_t* bytes, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL turns a reader that has gone into an error return; otherwise SIGPIPE could end
    // the whole program.
    const ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

// An early error return destroys the half-built server, and its destructor undoes just what was
// made: unset descriptors are -1 and unset paths are empty.
Result<std::unique_ptr<FrameServer>> FrameServer::start(std::size_t frame_bytes) {
  if (frame_bytes == 0) return Error{"a frame of no bytes cannot be served"};
  std::unique_ptr<FrameServer> s(new FrameServer());
  s->frame_bytes_ = frame_bytes;
  std::string folder = base_folder() + "/tovik-stream-XXXXXX";
  if (!mkdtemp(folder.data())) return Error{"cannot make the stream's folder: " + errno_text(errno)};
  s->folder_ = folder;
  s->path_ = folder + "/frames";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as the array is refused too, because the copy below includes the terminating
  // NUL.
  if (s->path_.size() >= sizeof addr.sun_path) return Error{"the stream's socket path is too long: " + s->path_};
  std::memcpy(addr.sun_path, s->path_.c_str(), s->path_.size() + 1);
  s->listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listener_ < 0) return Error{"cannot make the stream's socket: " + errno_text(errno)};
  if (bind(s->listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s->listener_, 4) != 0)
    return Error{"cannot listen on " + s->path_ + ": " + errno_text(errno)};
  if (pipe2(s->wake_, O_CLOEXEC) != 0) return Error{"cannot make a pipe: " + errno_text(errno)};
  // Started last, once everything the thread reads is set. The plain pointer stays valid because
  // the destructor joins the thread.
  s->acceptor_ = std::thread([p = s.get()] { p->accept_loop(); });
  return s;
}

void FrameServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LOG_WARN("the stream's socket cannot be watched: ", errno_text(errno));
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A reader that takes nothing for a second is dropped rather than holding
    // up every other one.
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::lock_guard<std::mutex> g(mutex_);
    // The listener stays open after finish, so a late connection is closed at once and its reader
    // sees the end.
    if (finished_) {
      close(fd);
      continue;
    }
    clients_.push_back(fd);
  }
}

void FrameServer::push(const std::uint8_t* frame) {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (send_frame(*it, frame, frame_bytes_)) {
      ++it;
      continue;
    }
    // A failed send may have left part of a frame behind; closing means nothing can follow it out
    // of step.
    close(*it);
    it = clients_.erase(it);
  }
}

void FrameServer::finish() {
  std::lock_guard<std::mutex> g(mutex_);
  finished_ = true;
  for (int fd : clients_) {
    // shutdown ends the connection even if a forked child still holds a copy of the descriptor.
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  clients_.clear();
}

std::size_t FrameServer::connections() {
  std::lock_guard<std::mutex> g(mutex_);
  return clients_.size();
}

FrameServer::~FrameServer() {
  finish();
  // Not joinable when start failed before making the thread.
  if (acceptor_.joinable()) {
    const char byte = 0;
    while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
  }
  if (listener_ >= 0) close(listener_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
  // The socket goes first, since rmdir removes empty folders only.
  if (!path_.empty()) unlink(path_.c_str());
  if (!folder_.empty()) rmdir(folder_.c_str());
}

}  // namespace fw::detail
