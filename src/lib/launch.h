#pragma once
// The command line: what a launch asks for, and starting it once the program
// is up (the program's own start, or the running instance for a second launch).
#include <string>
#include <vector>

#include "framework/activation.h"
#include "framework/app.h"
#include "framework/result.h"

namespace vr_screenshot_lib::launch {

enum class Action {
  Open,        // no option: the main window
  Screenshot,  // --screenshot: as the screenshot shortcut
  Record,      // --record: as the recording shortcut
};

struct CommandLine {
  Action action = Action::Open;
  bool help = false;  // --help / -h: print the usage and end
  bool operator==(const CommandLine&) const = default;
};

// The arguments without the program's name. An option given twice counts
// once; anything else (an unknown option, a bare word, both actions) fails
// with a text that names it.
fw::Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// The text --help prints; `program` is the name it was started by.
std::string usage(const std::string& program);

// The action a start-up was launched with, and the desktop's token for it;
// managed state of the application (absent: a plain start).
struct StartUpRequest {
  Action action = Action::Open;
  fw::ActivationToken token;
};

// Main thread. Open shows and focuses main; Screenshot and Record start what
// the global shortcuts start, the screenshot once its panels' pages are ready
// (it would be turned away before).
void start(fw::App& app, Action action);

}  // namespace vr_screenshot_lib::launch
