// The desktop's double-click time as the GTK backend reads it. The user's GTK
// settings name 250 ms here: a backend that read another setting, or none,
// would answer GTK's default of 400 ms instead.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/backend.h"
#include "harness.h"

int main() {
  using namespace gtk_test;
  auto desk = Desk::open("double-click");
  if (!desk) return 2;
  const fs::path config = desk->dir / "config";
  fs::create_directories(config / "gtk-3.0");
  write_file(config / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-double-click-time=250\n");
  // Before GLib first looks for the user's folders.
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::printf("FAIL no display\n");
    return desk->finish("gtk double click", false, 1);
  }
  auto backend = fw::make_gtk_backend();
  const std::optional<int> ms = backend->double_click_time();
  const bool ok = ms == 250;
  std::printf("%s the double-click time of the user's settings: %s\n", ok ? "ok  " : "FAIL",
              ms ? std::to_string(*ms).c_str() : "none");
  return desk->finish("gtk double click", ok, ok ? 0 : 1);
}
