#pragma once
// How the desktop reads the pointer: the time within which two presses make a
// double click. Pages learn it through the OS information commands, so that
// what they count as a double click is what the rest of the desktop counts.
#include <optional>

namespace fw {

class App;

// GTK's own default, in milliseconds.
inline constexpr int kDefaultDoubleClickTime = 400;

// The desktop's double-click time in milliseconds (GTK's
// gtk-double-click-time here); kDefaultDoubleClickTime where the desktop
// names none or one that is not above 0. Runs on the main thread (called
// elsewhere, it waits for it).
int double_click_time(App& app);

}  // namespace fw
