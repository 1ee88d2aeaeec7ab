// The desktop's pointer settings, asked of the backend on the main thread.
#include "framework/input.h"

#include "framework/app.h"
#include "framework/backend.h"

namespace fw {

int double_click_time(App& app) {
  const std::optional<int> ms = app.call_on_main([&app] { return app.backend().double_click_time(); });
  return ms && *ms > 0 ? *ms : kDefaultDoubleClickTime;
}

}  // namespace fw
