// The window operations with their one hop to the main thread, the per-window
// listeners and the label patterns of the grants.
#include "framework/memory.h"
#include "framework/window.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/parts.h"
#include "framework/app.h"
#include "framework/log.h"

namespace fw {

namespace {
constexpr const char* kLogTarget = "framework";
// Page numbers are unique over the process: a rebuilt window starts anew above
// every number its predecessor had.
std::atomic<std::uint64_t> g_page_loads{0};
}  // namespace

void Window::on_main(std::function<void()> fn) {
  App* app = owner();
  if (!app || app->on_main_thread()) {
    if (!destroyed()) fn();
    return;
  }
  std::weak_ptr<Window> weak = weak_from_this();
  app->post([weak, fn = std::move(fn)] {
    auto alive = weak.lock();
    if (alive && !alive->destroyed()) fn();
  });
}

template <class T>
T Window::ask_main(const std::function<T()>& fn, T gone) const {
  App* app = owner();
  if (!app || app->on_main_thread()) return destroyed() ? gone : fn();
  T out = gone;
  app->run_on_main([&] {
    if (!destroyed()) out = fn();
  });
  return out;
}

void Window::request_page() {
  if (!page_requested_.exchange(true)) load_page_impl();
}

bool Window::defer_until_ready(bool show, bool focus) {
  if (page_ready_.load() || !(desc_.page_on_demand || rebuilt_.load())) return false;
  show_pending_.store(true);
  show_asked_ = show_asked_ || show;
  focus_pending_ = focus_pending_ || focus;
  request_page();  // a page that is ready at once shows the window now
  return true;
}

bool Window::defer_first_show() {
  if (!desc_.page_on_demand || page_requested_.load()) return false;
  show_pending_.store(true);
  show_asked_ = true;
  return true;
}

void Window::cancel_pending_show() {
  show_pending_.store(false);
  show_asked_ = false;
  focus_pending_ = false;
}

void Window::load_page() { on_main([this] { request_page(); }); }

void Window::show() {
  on_main([this] {
    if (defer_until_ready(true, false)) return;
    show_impl();
  });
}
// Whatever takes the window off the screen or replaces its page ends its
// keyboard grab first; the backdrop goes with the window's place on screen.
void Window::hide() {
  on_main([this] {
    cancel_pending_show();
    end_keyboard_grab();
    hide_impl();
    drop_backdrop_on_hide();
  });
}
void Window::set_focus() {
  on_main([this] {
    // Focusing maps the window: it waits for the page as a show does.
    if (defer_until_ready(false, true)) return;
    set_focus_impl();
  });
}
void Window::minimize() {
  on_main([this] {
    end_keyboard_grab();
    minimize_impl();
  });
}
void Window::unminimize() { on_main([this] { unminimize_impl(); }); }
void Window::center() { on_main([this] { center_impl(); }); }
void Window::close() { on_main([this] { close_impl(); }); }
void Window::destroy() {
  on_main([this] {
    end_keyboard_grab();
    destroy_impl();
  });
}
void Window::set_fullscreen(bool on) { on_main([this, on] { set_fullscreen_impl(on); }); }
void Window::set_always_on_top(bool on) { on_main([this, on] { set_always_on_top_impl(on); }); }
void Window::set_position(Position p) { on_main([this, p] { set_position_impl(p); }); }
void Window::set_size(Size s) { on_main([this, s] { set_size_impl(s); }); }
void Window::set_ignore_cursor_events(bool ignore) {
  on_main([this, ignore] { set_ignore_cursor_events_impl(ignore); });
}
void Window::reload() {
  on_main([this] {
    end_keyboard_grab();
    reload_impl();
  });
}
void Window::set_visible_on_all_workspaces(bool on) {
  on_main([this, on] { set_visible_on_all_workspaces_impl(on); });
}
void Window::set_skip_taskbar(bool on) { on_main([this, on] { set_skip_taskbar_impl(on); }); }
void Window::set_decorated(bool on) { on_main([this, on] { set_decorated_impl(on); }); }
void Window::set_window_buttons_inset(Position inset) {
  on_main([this, inset] { set_window_buttons_inset_impl(inset); });
}
void Window::hide_then(std::function<void()> hidden) {
  // Answered even when the window is gone before the hop.
  auto once = std::make_shared<std::function<void()>>(std::move(hidden));
  auto guard = std::shared_ptr<void>(nullptr, [once](void*) {
    if (*once) (*once)();
  });
  on_main([this, once, guard] {
    auto done = std::move(*once);
    *once = nullptr;
    cancel_pending_show();
    end_keyboard_grab();
    hide_then_impl(std::move(done));
    drop_backdrop_on_hide();
  });
}

void Window::when_shown(std::function<void(bool, ShownAt)> shown) {
  // Answered even when the window is gone before the hop.
  auto once = std::make_shared<std::function<void(bool, ShownAt)>>(std::move(shown));
  auto guard = std::shared_ptr<void>(nullptr, [once](void*) {
    if (*once) (*once)(false, ShownAt::clock::now());
  });
  on_main([this, once, guard] {
    auto done = std::move(*once);
    *once = nullptr;
    when_shown_impl(std::move(done));
  });
}

void Window::drop_backdrop_on_hide() {
  if (backdrop_set_.exchange(false)) clear_backdrop_impl();
}

Result<void> Window::set_backdrop(const Backdrop& b) {
  auto pixels = prepare_backdrop(b);
  if (!pixels) return Error{pixels.error()};
  if (destroyed()) return gone_error();
  backdrop_set_.store(true);
  on_main([this, p = std::move(*pixels)]() mutable {
    // A clear or a hide queued after this call has reset the flag by the time
    // it runs; one queued before it is over by now.
    backdrop_set_.store(true);
    set_backdrop_impl(std::move(p));
  });
  return {};
}

void Window::clear_backdrop() {
  on_main([this] {
    if (backdrop_set_.exchange(false)) clear_backdrop_impl();
  });
}

Result<std::shared_ptr<const BackdropPixels>> prepare_backdrop(const Backdrop& b) {
  if (b.width == 0 || b.height == 0) return Error{"the backdrop is empty"};
  if (!b.rgba || b.rgba_size != static_cast<std::size_t>(b.width) * b.height * 4)
    return Error{"the backdrop's pixels do not fit its size"};
  if (!(b.dim >= 0 && b.dim <= 1)) return Error{"the backdrop's darkening is not between 0 and 1"};
  auto out = std::make_shared<BackdropPixels>();
  out->width = b.width;
  out->height = b.height;
  out->size = b.size.width > 0 && b.size.height > 0 ? b.size : Size{double(b.width), double(b.height)};
  const std::size_t n = static_cast<std::size_t>(b.width) * b.height;
  // Every word is written below: no need to clear them first.
  out->xrgb = std::make_unique_for_overwrite<std::uint32_t[]>(n);
  prefer_huge_pages(out->xrgb.get(), n * 4);
  // Black at `dim` over each channel, as a page composites it: c * (255 - a) / 255
  // with the alpha in 8 bits, rounded.
  const unsigned keep = 255 - static_cast<unsigned>(b.dim * 255 + 0.5);
  std::uint32_t lut[256];
  for (unsigned v = 0; v < 256; ++v) lut[v] = (v * keep + 127) / 255;
  const std::uint8_t* src = b.rgba;
  std::uint32_t* dst = out->xrgb.get();
  // A 1080p screen is 2 million pixels, a 4K one 8 million: a few threads
  // share them (parts of half a million, so a 1080p one is shared too; it is
  // waited on between the desk's picture and the panel on the screen).
  detail::in_parts(n, std::size_t{1} << 19, 4, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const std::uint8_t* p = src + i * 4;
      dst[i] = lut[p[0]] << 16 | lut[p[1]] << 8 | lut[p[2]];
    }
  });
  return std::shared_ptr<const BackdropPixels>(std::move(out));
}
void Window::set_corner_radius(double radius) {
  corner_radius_.store(radius);
  on_main([this, radius] { set_corner_radius_impl(radius); });
}
void Window::deliver_event(const std::string& event, const Json& payload) {
  on_main([this, event, payload] {
    if (page_ready_.load()) {
      deliver_event_impl(event, payload);
      return;
    }
    // Held, whatever the count: a page that is slow to say it is ready still
    // gets every event sent meanwhile, and its listeners are not in place
    // before that, so nothing can go out early either.
    held_events_.emplace_back(event, payload);
    if (held_events_.size() == kManyHeldEvents && !held_many_logged_) {
      held_many_logged_ = true;
      LOG_WARN("window ", label(), ": its page is not ready and ", kManyHeldEvents,
               " events wait for it (the first: ", held_events_.front().first, ")");
    }
  });
}

void Window::note_page_loading() {
  page_ready_.store(false);
  page_generation_.store(++g_page_loads);
}

void Window::note_page_rebuilt(bool as_at_start) {
  rebuilt_.store(true);
  if (as_at_start && desc_.page_on_demand) page_requested_.store(false);
}

void Window::note_page_ready() {
  rebuilt_.store(false);
  if (page_ready_.exchange(true)) return;
  held_many_logged_ = false;
  if (!held_events_.empty())
    LOG_DEBUG("window ", label(), ": its page is ready; ", held_events_.size(), " held events go out");
  // Delivered one by one off the front: an event handler that reloads the page
  // (making it not ready again) leaves the rest held for the next page.
  while (!held_events_.empty() && page_ready_.load() && !destroyed()) {
    auto [event, payload] = std::move(held_events_.front());
    held_events_.pop_front();
    deliver_event_impl(event, payload);
  }
  // A show that waited for the page: the window comes up with its data in.
  if (page_ready_.load() && !destroyed() && show_pending_.exchange(false)) {
    if (std::exchange(show_asked_, false)) show_impl();
    if (std::exchange(focus_pending_, false)) set_focus_impl();
  }
}

Result<void> Window::maximize() {
  return ask_main<Result<void>>([this] { return maximize_impl(); }, gone_error());
}
Result<void> Window::unmaximize() {
  return ask_main<Result<void>>([this] { return unmaximize_impl(); }, gone_error());
}
Result<void> Window::start_dragging() {
  return ask_main<Result<void>>([this] { return start_dragging_impl(); }, gone_error());
}

Result<void> Window::grab_keyboard() {
  return ask_main<Result<void>>(
      [this]() -> Result<void> {
        if (keyboard_grabbed_.load()) return {};
        auto r = grab_keyboard_impl();
        if (r) keyboard_grabbed_.store(true);
        return r;
      },
      gone_error());
}

void Window::release_keyboard() {
  on_main([this] { end_keyboard_grab(); });
}

void Window::end_keyboard_grab() {
  if (keyboard_grabbed_.exchange(false)) release_keyboard_impl();
}

bool Window::is_visible() const { return ask_main<bool>([this] { return is_visible_impl(); }, false); }
bool Window::is_maximized() const { return ask_main<bool>([this] { return is_maximized_impl(); }, false); }
Position Window::outer_position() const {
  return ask_main<Position>([this] { return outer_position_impl(); }, Position{});
}
Position Window::inner_position() const {
  return ask_main<Position>([this] { return inner_position_impl(); }, Position{});
}
Size Window::inner_size() const { return ask_main<Size>([this] { return inner_size_impl(); }, Size{}); }
Size Window::outer_size() const { return ask_main<Size>([this] { return outer_size_impl(); }, Size{}); }
double Window::scale_factor() const { return ask_main<double>([this] { return scale_factor_impl(); }, 1.0); }

Result<bool> Window::is_fullscreen() const {
  if (destroyed()) return Error{gone_error().error()};
  return is_fullscreen_impl();
}
bool Window::is_minimized() const { return !destroyed() && is_minimized_impl(); }
bool Window::is_focused() const { return !destroyed() && is_focused_impl(); }
bool Window::page_loaded() const { return !destroyed() && page_loaded_impl(); }

Result<void> Window::gone_error() const { return Error{"window " + label() + " is destroyed"}; }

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
