#pragma once
// The table of the application's commands and their dispatch.
#include "framework/app.h"

namespace vr_screenshot_lib {

// Finds the command by its exact name, reads its arguments and answers the call
// once. Returns false for a name that is not in the table.
bool dispatch_command(fw::App& app, fw::Invocation& call);

}  // namespace vr_screenshot_lib
