// Per-window listeners and the label patterns of the grants.
#include "framework/window.h"

#include <algorithm>

namespace fw {

int Window::add_listener(Listener l) {
  std::lock_guard<std::mutex> g(mu_);
  int id = next_id_++;
  listeners_.emplace_back(id, std::move(l));
  return id;
}

void Window::remove_listener(int id) {
  std::lock_guard<std::mutex> g(mu_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const auto& p) { return p.first == id; }),
                   listeners_.end());
}

void Window::dispatch(WindowEvent& e) {
  // A listener may add or remove listeners (even itself) while it runs, so the
  // calls go over a copy taken under the lock.
  std::vector<std::pair<int, Listener>> snapshot;
  {
    std::lock_guard<std::mutex> g(mu_);
    snapshot = listeners_;
  }
  for (auto& [id, listener] : snapshot) {
    if (listener) listener(*this, e);
  }
}

bool glob_match(const std::string& pattern, const std::string& text) {
  // '*' matches any run of characters (also none), '?' exactly one; everything
  // else matches itself. Iterative with one backtrack point, so no pattern can
  // make it blow up.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace fw
