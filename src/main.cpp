#include "framework/backend.h"
#include "lib/lib.h"

// The program on the real desktop: GTK windows with WebKitGTK views on X11.
int main() {
  vr_screenshot_lib::RunOptions options;
  options.backend = fw::make_gtk_backend();
  return vr_screenshot_lib::run(std::move(options));
}
