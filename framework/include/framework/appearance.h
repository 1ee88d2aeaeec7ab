#pragma once
// The light or dark appearance the pages are drawn in: the desktop's
// colour-scheme preference where it states one, else the toolkit's own
// settings (a dark theme, or the user's prefer-dark setting). The backend
// follows the desktop while the program runs; the pages see it through the
// "prefers-color-scheme" media query.
#include <string_view>

namespace fw {

class App;

enum class Appearance { Light, Dark };

// "light" or "dark", as pages read it.
std::string_view appearance_name(Appearance a);

// The appearance in force now. Asks the backend on the main thread (and waits
// for it when called elsewhere).
Appearance current_appearance(App& app);

}  // namespace fw
