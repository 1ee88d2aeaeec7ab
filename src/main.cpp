#include <string>
#include <vector>

#include "framework/backend.h"
#include "lib/lib.h"

// The program on the real desktop: GTK windows with WebKitGTK views on X11.
int main(int argc, char** argv) {
  vr_screenshot_lib::RunOptions options;
  if (argc > 0 && argv[0] && *argv[0]) options.program = argv[0];
  options.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  options.backend = fw::make_gtk_backend();
  return vr_screenshot_lib::run(std::move(options));
}
