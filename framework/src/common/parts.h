#pragma once
// One long pass over a picture's memory shared between a few threads.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace fw::detail {

// Runs fn(from, to) over [0, n) in up to `max_parts` parts of at least
// `min_part` items each: the first part on the calling thread, the others on
// threads of their own. Every part is done when it returns.
template <class Fn>
void in_parts(std::size_t n, std::size_t min_part, std::size_t max_parts, const Fn& fn) {
  const std::size_t parts = std::clamp<std::size_t>(n / std::max<std::size_t>(min_part, 1), 1, std::max<std::size_t>(max_parts, 1));
  if (parts <= 1) {
    fn(std::size_t{0}, n);
    return;
  }
  const std::size_t step = (n + parts - 1) / parts;
  std::vector<std::thread> helpers;
  helpers.reserve(parts - 1);
  for (std::size_t k = 1; k < parts && k * step < n; ++k)
    helpers.emplace_back([&fn, from = k * step, to = std::min(n, (k + 1) * step)] { fn(from, to); });
  fn(std::size_t{0}, std::min(n, step));
  for (auto& t : helpers) t.join();
}

}  // namespace fw::detail
