// The command a desktop's key runs: `tovik-screenshot-trigger --screenshot`
// (or --record). It hands the request to the program running on this desk
// over the single-instance socket and ends, without loading the toolkit and
// the web engine the program needs (resolving those takes longer than the
// rest of a screenshot's start). When none runs, or for anything but a
// request the running program takes (--help, a wrong word), it becomes the
// program beside it, with the same arguments and environment (and so the
// desktop's activation token).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/single_instance.h"
#include "lib/launch.h"

namespace {

constexpr std::string_view kSuffix = "-trigger";

// The program this command stands for: its own file's name without the
// suffix, in the same folder.
std::string program_beside() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  if (path.size() <= kSuffix.size() || path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return {};
  path.resize(path.size() - kSuffix.size());
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto cl = vr_screenshot_lib::launch::parse_command_line(args); cl && !cl->help) {
    auto socket = fw::prepare_single_instance_socket(
        fw::single_instance_socket_place(TOVIK_IDENTIFIER, fw::desk_environment()), ::geteuid());
    if (socket) {
      auto handed = fw::SingleInstance::hand_over(*socket, fw::launch_request_from_process(args));
      if (handed && *handed) return 0;
      // An error here (another user's socket, say) is the program's to tell.
    }
  }
  const std::string program = program_beside();
  if (program.empty()) {
    std::fprintf(stderr, "%s: cannot tell where the program is\n", argc > 0 ? argv[0] : "tovik-screenshot-trigger");
    return 127;
  }
  std::vector<char*> exec_args;
  exec_args.push_back(const_cast<char*>(program.c_str()));
  for (int i = 1; i < argc; ++i) exec_args.push_back(argv[i]);
  exec_args.push_back(nullptr);
  ::execv(program.c_str(), exec_args.data());
  std::fprintf(stderr, "%s: cannot start %s: %s\n", argc > 0 ? argv[0] : "tovik-screenshot-trigger", program.c_str(),
               std::strerror(errno));
  return 127;
}
