/*
 * Starts programs with chosen standard streams, feeds and drains their pipes, signals them and
 * collects their exit status. `spawn` resolves the program, builds the argument array and hands a
 * `ForkJob` to the single `Forker` thread, blocking until that thread has forked and read from a
 * report pipe whether exec failed. The caller then holds a `ChildProcess`, whose child is reaped
 * either by `wait_for` or, once let go, by a detached thread. `run_to_end` ties these together:
 * spawn, read both outputs to their end, then wait.
 */
#include "utils/recording/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/files.h"

extern char** environ;

namespace vr_screenshot_lib::utils::recording {
namespace {

// Walks PATH in order and returns the first executable regular file; a PATH of "/a::/b" tries
// "/a", "." and "/b". A name with a slash is returned unchecked, leaving exec to report what is
// wrong with it. On an empty result `*err` is EACCES if a regular file was found that may not be
// run, else ENOENT.
std::string lookup_in_path(const std::string& name, int* err) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  *err = ENOENT;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      *err = EACCES;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// Moves a descriptor above the standard streams so the child's dup2 calls
// never overwrite one another.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

fw::Result<std::pair<Fd, Fd>> make_pipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fw::fail(fw::errno_text(errno));
  Fd r(above_stdio(p[0])), w(above_stdio(p[1]));
  if (!r || !w) return fw::fail(fw::errno_text(EMFILE));
  return std::make_pair(std::move(r), std::move(w));
}

// What the forking thread needs: everything is built before the fork, since
// the child may only make system calls until it execs. The pipes are made by
// the forking thread too, and their child ends closed before the next fork,
// so no other child ever holds them (a held read end would keep a gone
// child's standard input writable).
struct ForkJob {
  const char* path = nullptr;
  char* const* argv = nullptr;
  Stdio modes[3] = {Stdio::Null, Stdio::Null, Stdio::Null};
  int fds[3] = {-1, -1, -1};  // the child's standard input, output and error, while forking
  Fd parent_ends[3];          // our ends of the pipes: stdin to write, stdout and stderr to read
  pid_t pid = -1;
  int error = 0;  // errno of a failed pipe, fork or exec
  std::string failure;
  bool done = false;
};

// Child side, between fork and exec: system calls only.
[[noreturn]] void become_child(const ForkJob& job, pid_t parent, int report_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have gone before the line above took effect.
  if (::getppid() != parent) ::_exit(127);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  // Exec resets caught signals by itself but keeps ignored ones ignored, hence the loop. It runs
  // while signals are still blocked, as inherited from the forking thread, so no handler of the
  // parent runs in the child.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The sources all lie above 2, so each dup2 makes a fresh copy without close-on-exec, which
  // survives exec; /dev/null may serve several targets.
  for (int target = 0; target < 3; ++target) {
    if (::dup2(job.fds[target], target) < 0) {
      int e = errno;
      (void)!::write(report_fd, &e, sizeof e);
      ::_exit(127);
    }
  }
  // Descriptors other libraries opened without close-on-exec stay ours.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execve(job.path, job.argv, environ);
  int e = errno;
  (void)!::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

void fork_child(ForkJob& job);

// Prepares the three streams and forks; the child's ends close on return, when `child_ends` and
// `null_fd` go out of scope. Were the parent to keep the write end of the child's output, its
// reader would never see end of file.
void fork_now(ForkJob& job) {
  Fd null_fd(above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!null_fd) {
    job.error = errno;
    return;
  }
  Fd child_ends[3];
  for (int i = 0; i < 3; ++i) {
    if (job.modes[i] == Stdio::Null) {
      job.fds[i] = null_fd.get();
      continue;
    }
    auto p = make_pipe();
    if (!p) {
      job.failure = p.error();
      return;
    }
    child_ends[i] = std::move(i == 0 ? p->first : p->second);
    job.parent_ends[i] = std::move(i == 0 ? p->second : p->first);
    job.fds[i] = child_ends[i].get();
  }
  fork_child(job);
  if (job.pid < 0)
    for (auto& end : job.parent_ends) end.reset();
}

void fork_child(ForkJob& job) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    job.error = errno;
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    job.error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  if (pid == 0) become_child(job, parent, report[1]);
  ::close(report[1]);
  // The report pipe closes at a successful exec; a failed one sends its errno.
  int e = 0;
  ssize_t n;
  do n = ::read(report[0], &e, sizeof e);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A full int means dup2 or exec failed, for example ENOENT. The child is reaped here because its
  // pid never reaches a `ChildProcess`, and it would otherwise stay a zombie.
  if (n == static_cast<ssize_t>(sizeof e)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    job.error = e;
    return;
  }
  job.pid = pid;
}

// The one thread that forks, for the whole life of the process.
class Forker {
 public:
  static Forker& instance() {
    static Forker* forker = new Forker();  // never destroyed: its thread runs to the end
    return *forker;
  }
  // Jobs from several threads queue up and run one at a time. Each caller waits on the shared
  // `done_` for its own job's flag, which is why the loop wakes them all. The queue holds a bare
  // pointer, valid because this call does not return before the job is finished.
  void run(ForkJob& job) {
    std::unique_lock<std::mutex> lk(mu_);
    jobs_.push_back(&job);
    cv_.notify_all();
    done_.wait(lk, [&] { return job.done; });
  }

 private:
  Forker() {
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    pthread_setname_np(pthread_self(), "child-forker");
    // Signals meant for the process go to other threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return !jobs_.empty(); });
      ForkJob* job = jobs_.front();
      jobs_.pop_front();
      lk.unlock();
      fork_now(*job);
      lk.lock();
      job->done = true;
      done_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_, done_;
  std::deque<ForkJob*> jobs_;
};

ExitStatus from_wait_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// Gives -1 when the kernel refuses; the resulting empty `Fd` makes `wait_for` check every 10 ms at
// most and `signal` use kill().
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Collects a child that was let go before it ended.
void reap_later(pid_t pid, Fd pidfd) {
  std::thread([pid, fd = std::move(pidfd)]() mutable {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    fd.reset();
  }).detach();
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string ExitStatus::text() const {
  if (exited) return "exit status: " + std::to_string(code);
  const char* abbrev = ::sigabbrev_np(signal);
  return "signal: " + std::to_string(signal) + (abbrev ? std::string(" (SIG") + abbrev + ")" : std::string());
}

fw::Result<ChildProcess> ChildProcess::spawn(const Command& command) {
  int lookup_error = 0;
  const std::string path = lookup_in_path(command.program, &lookup_error);
  if (path.empty()) return fw::fail(fw::errno_text(lookup_error));

  std::vector<std::string> strings;
  strings.reserve(command.args.size() + 1);
  strings.push_back(command.program);
  for (const auto& a : command.args) strings.push_back(a);
  std::vector<char*> argv;
  // Pointers are taken only after the last push_back, since growing the vector could leave them
  // dangling. argv[0] is the name as given, not the path found.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  ForkJob job;
  job.path = path.c_str();
  job.argv = argv.data();
  job.modes[0] = command.in;
  job.modes[1] = command.out;
  job.modes[2] = command.err;
  Forker::instance().run(job);
  if (!job.failure.empty()) return fw::fail(job.failure);
  if (job.pid < 0) return fw::fail(fw::errno_text(job.error));
  ChildProcess child;
  child.stdin_ = std::move(job.parent_ends[0]);
  child.stdout_ = std::move(job.parent_ends[1]);
  child.stderr_ = std::move(job.parent_ends[2]);
  child.pid_ = job.pid;
  // Not reaped yet, so the number still names our child.
  child.pidfd_ = Fd(pidfd_open(job.pid));
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_),
      pidfd_(std::move(o.pidfd_)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      status_(o.status_) {
  // Keeps the moved-from object's `let_go` from starting a second reaper for the same child.
  o.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    let_go();
    pid_ = o.pid_;
    o.pid_ = -1;
    pidfd_ = std::move(o.pidfd_);
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
    status_ = o.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { let_go(); }

// Also run before a move assignment overwrites the object. Closing the pipes lets a child that
// reads its input see the end of it. A child with a known status gets no reaper, since its number
// may already belong to another process.
void ChildProcess::let_go() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ > 0 && !status_) reap_later(pid_, std::move(pidfd_));
  pidfd_.reset();
  pid_ = -1;
  status_.reset();
}

// Each round tries waitpid without blocking, then sleeps until the child ends or the time left
// runs out, so a timeout of 0 makes one try. An expired timeout is a success holding no value; an
// error means the wait itself failed.
fw::Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return fw::fail("no child process");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = from_wait_status(st);
      pidfd_.reset();
      return status_;
    }
    if (r < 0 && errno != EINTR) return fw::fail(fw::errno_text(errno));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>();
    if (pidfd_) {
      // Readable once the child has ended.
      pollfd p{pidfd_.get(), POLLIN, 0};
      // One millisecond more, because the time left was rounded down: 4.7 ms becomes 4, and poll
      // gets 5.
      int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (n < 0 && errno != EINTR) return fw::fail(fw::errno_text(errno));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

fw::Result<ExitStatus> ChildProcess::wait() {
  for (;;) {
    // A day is 86,400,000 ms, which fits the int that poll takes; the loop goes on for children
    // that run longer.
    auto r = wait_for(std::chrono::hours(24));
    if (!r) return fw::fail(r.error());
    if (*r) return **r;
  }
}

fw::Result<void> ChildProcess::signal(int sig) {
  if (status_) return {};
  if (pid_ <= 0) return fw::fail("no child process");
  // Without a pidfd the plain number serves: an unreaped child still holds it, so it cannot have
  // passed to another process. ESRCH counts as success.
  long r = pidfd_ ? ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) : ::kill(pid_, sig);
  if (r != 0 && errno != ESRCH) return fw::fail(fw::errno_text(errno));
  return {};
}

fw::Result<void> write_all(int fd, std::string_view bytes, bool* broken_pipe) {
  if (broken_pipe) *broken_pipe = false;
  // SIGPIPE held back on this thread: a gone reader shows as EPIPE.
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigpending(&pending);
  // A SIGPIPE pending before the first write is not this call's to swallow, so it is noted here
  // and left in place.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  int error = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The failed write left SIGPIPE pending on this thread. It is taken out, without waiting, before
  // the old mask returns; otherwise it could be delivered at that moment and by default end the
  // process.
  if (error == EPIPE && !was_pending) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (error == 0) return {};
  if (error == EPIPE && broken_pipe) *broken_pipe = true;
  return fw::fail(fw::errno_text(error));
}

fw::Result<RunOutput> run_to_end(const std::string& program, const std::vector<std::string>& args, bool capture_out,
                                 bool capture_err) {
  Command c{program, args, Stdio::Null, capture_out ? Stdio::Pipe : Stdio::Null,
            capture_err ? Stdio::Pipe : Stdio::Null};
  auto child = ChildProcess::spawn(c);
  if (!child) return fw::fail(child.error());
  RunOutput out;
  Fd streams[2] = {child->take_stdout(), child->take_stderr()};
  std::string* sinks[2] = {&out.out, &out.err};
  char buf[8192];
  // Both pipes are drained together: read one after the other, a child filling the second would
  // block on its write while we wait for the first to end. A stream leaves the set at end of file
  // or on a read error other than EINTR, and the loop ends when none is left.
  for (;;) {
    pollfd fds[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (streams[i]) {
        fds[n] = {streams[i].get(), POLLIN, 0};
        which[n++] = i;
      }
    if (n == 0) break;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
      if (got > 0) sinks[which[k]]->append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) streams[which[k]].reset();
    }
  }
  auto status = child->wait();
  if (!status) return fw::fail(status.error());
  out.status = *status;
  return out;
}

}  // namespace vr_screenshot_lib::utils::recording
