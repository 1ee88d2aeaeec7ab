// The command line's words, apart from starting what they ask for: the key
// command (main_trigger.cpp) reads them too, without the rest of the program.
#include "lib/launch.h"

namespace vr_screenshot_lib::launch {

fw::Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  bool action_given = false;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      cl.help = true;
      continue;
    }
    Action action;
    if (a == "--screenshot") {
      action = Action::Screenshot;
    } else if (a == "--record") {
      action = Action::Record;
    } else {
      return fw::fail("unknown argument \"" + a + "\"");
    }
    if (action_given && cl.action != action) return fw::fail("--screenshot and --record cannot be given together");
    cl.action = action;
    action_given = true;
  }
  return cl;
}

std::string usage(const std::string& program) {
  return "Usage: " + program +
         " [--screenshot | --record]\n"
         "  --screenshot  take a screenshot (starts the program when it is not running)\n"
         "  --record      choose a region to record (the same)\n"
         "With neither, the program starts, or the running one shows its main window.\n";
}

}  // namespace vr_screenshot_lib::launch
