#pragma once
// One running instance per user: a second launch hands its arguments to the
// running one over a Unix socket and ends.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw {

// "/tmp/" + identifier with "." and "-" turned into "_" + "_si.sock".
std::string single_instance_socket_path(const std::string& identifier);

class SingleInstance {
 public:
  enum class Outcome {
    Primary,    // we listen now; keep the object alive for the run
    Secondary,  // another instance answered and got our arguments: exit(0)
    Unguarded,  // something else went wrong: carry on without the guard
  };
  using OnSecondLaunch = std::function<void(std::vector<std::string> args)>;

  // Tries to connect to `socket_path`. When an instance of the same user answers, the
  // arguments are sent joined by NUL and the outcome is Secondary. When nothing
  // listens, a stale socket of ours is removed and we listen. A socket owned by another
  // user is never removed. `on_second` runs on the guard's own thread.
  static std::unique_ptr<SingleInstance> acquire(const std::string& socket_path,
                                                 const std::vector<std::string>& args,
                                                 OnSecondLaunch on_second, Outcome* outcome);
  ~SingleInstance();

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
