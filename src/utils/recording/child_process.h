#pragma once
// Child processes for every ffmpeg run.
//
// Every child is forked by one long-lived thread of its own: the child asks the
// kernel for SIGTERM when its parent goes (PR_SET_PDEATHSIG), and the kernel
// sends it when the *thread* that forked ends, not the process, so a child
// forked from a short-lived task thread would be killed with that thread. The
// child starts with the default signal dispositions (SIGPIPE included) and an
// empty signal mask, and holds no descriptor of ours but its standard streams.
// Waits and signals go through a pidfd, so a reaped child's number, taken by
// another process, is never signalled.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace vr_screenshot_lib::utils::recording {

// One owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release();
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// How a child ended.
struct ExitStatus {
  bool exited = false;  // false: ended by `signal`
  int code = 0;
  int signal = 0;
  bool success() const { return exited && code == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)".
  std::string text() const;
};

enum class Stdio { Null, Pipe };

struct Command {
  std::string program;  // a path, or a bare name looked up in PATH
  std::vector<std::string> args;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
};

class ChildProcess {
 public:
  // Starts the program. Fails with the system's text when it cannot be run
  // (not found, not executable, no resources).
  static fw::Result<ChildProcess> spawn(const Command& command);

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the pipes. A child that has not been waited for is neither
  // signalled nor waited for here; a reaper collects it when it ends.
  ~ChildProcess();

  pid_t id() const { return pid_; }
  // The pipes of the streams spawned as Stdio::Pipe, each taken once.
  Fd take_stdin() { return std::move(stdin_); }
  Fd take_stdout() { return std::move(stdout_); }
  Fd take_stderr() { return std::move(stderr_); }

  // Waits up to `timeout` for the child to end: its status, or nothing while
  // it still runs. Once reaped, answers the same status again.
  fw::Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  fw::Result<std::optional<ExitStatus>> try_wait() { return wait_for(std::chrono::milliseconds(0)); }
  fw::Result<ExitStatus> wait();
  // Sends the signal; a child already reaped is left alone (success).
  fw::Result<void> signal(int sig);
  bool reaped() const { return status_.has_value(); }

 private:
  ChildProcess() = default;
  void let_go();
  pid_t pid_ = -1;
  Fd pidfd_;
  Fd stdin_, stdout_, stderr_;
  std::optional<ExitStatus> status_;
};

// Writes every byte to the pipe. A pipe whose reader has gone fails with
// `*broken_pipe` set; it never raises SIGPIPE in this process.
fw::Result<void> write_all(int fd, std::string_view bytes, bool* broken_pipe = nullptr);

// A one-shot run: standard input from /dev/null (else a program that reads the
// terminal is stopped in a background job), the outputs captured or dropped,
// then the wait for its end.
struct RunOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};
fw::Result<RunOutput> run_to_end(const std::string& program, const std::vector<std::string>& args,
                                 bool capture_out = false, bool capture_err = false);

}  // namespace vr_screenshot_lib::utils::recording
