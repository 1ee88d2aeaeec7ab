#pragma once
// The grants check of page calls.
#include <string>

#include "framework/bridge.h"
#include "framework/context.h"

namespace fw::detail {

// True when the page in `call.window_label`, at `call.origin`, may call
// `call.command`; otherwise `why` (when given) says what refused it.
bool access_allowed(const Context& ctx, const Invocation& call, std::string* why);

}  // namespace fw::detail
