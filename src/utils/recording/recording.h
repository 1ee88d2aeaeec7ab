#pragma once
// One recording in progress.
#include "framework/result.h"

namespace vr_screenshot_lib::utils::recording {

class ScreenRecorder {
 public:
  virtual ~ScreenRecorder() = default;
  // Ends ffmpeg and deletes the segment files; the recorder stays usable only
  // for being dropped.
  virtual fw::Result<void> cancel() = 0;
};

}  // namespace vr_screenshot_lib::utils::recording
