/*
 * Looks a monitor id up in the current list and has the backend open a stream on that monitor,
 * turning each failure on the way into an error text.
 */
#include "framework/screen_stream.h"

#include <string>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/capture.h"
#include "framework/monitors.h"

namespace fw {

bool screen_stream_needed(App& app) { return app.backend().screen_stream_needed(); }

Result<std::shared_ptr<ScreenStream>> open_screen_stream(App& app, std::uint32_t monitor_id,
                                                         const std::string& restore_token) {
  // Refused first, before the monitors are listed or the backend is asked for a stream.
  if (app.on_main_thread()) return Error{"a screen stream is not opened on the main thread"};
  auto monitors = current_monitors(app);
  if (!monitors) return Error{"cannot list the monitors: " + monitors.error()};
  for (const auto& m : *monitors)
    if (m.id == monitor_id) return app.backend().open_screen_stream(m, restore_token);
  return Error{"no monitor has the id " + std::to_string(monitor_id)};
}

}  // namespace fw
