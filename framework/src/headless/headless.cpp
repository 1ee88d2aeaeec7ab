// The test backend: windows without a display that record what is done to them.
#include "framework/headless.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/bridge.h"

namespace fw {

namespace {

// What windows and the backend share. Windows may outlive the backend (a test
// holding a handle), so they reach the application through this and see when
// it is gone.
struct Shared {
  std::mutex mu;
  std::vector<HeadlessOp> ops;
  std::vector<HeadlessEvent> events;
  std::vector<MessageDialog> messages;
  std::vector<HeadlessFileDialog> file_dialogs;
  std::vector<std::vector<std::string>> spawned;
  ClipboardFormats clipboard;
  // Scripted answers are used up from the front, one for each dialog.
  std::deque<bool> message_answers;
  std::deque<std::optional<std::vector<std::string>>> file_answers;
  // Not owned. It is set in init() and cleared by the backend's destructor, so whoever reads it
  // has to expect null.
  App* app = nullptr;
  bool hold_pages = false;

  // The mutex is free again when this returns, so the caller can run the application's handlers,
  // which may record operations and take it anew.
  App* get_app() {
    std::lock_guard<std::mutex> g(mu);
    return app;
  }
  void record(HeadlessOp op) {
    std::lock_guard<std::mutex> g(mu);
    // Operations and events draw on one counter, so a test can order them across the two lists: an
    // operation, an event and another operation get 1, 2 and 3. Clearing the lists does not set
    // the counter back.
    op.seq = ++records;
    ops.push_back(std::move(op));
  }
  void record_event(HeadlessEvent ev) {
    std::lock_guard<std::mutex> g(mu);
    ev.seq = ++records;
    events.push_back(std::move(ev));
  }
  std::uint64_t records = 0;  // ops and events recorded so far
};

// An unset value becomes JSON null, which keeps "not given" apart from a given 0.
Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

// The label is left out because the "create" record carries it beside this object.
Json describe(const WindowDesc& d) {
  Json j = Json::object();
  j["url"] = d.url;
  j["title"] = d.title;
  j["width"] = d.width;
  j["height"] = d.height;
  j["x"] = opt(d.x);
  j["y"] = opt(d.y);
  j["min_width"] = opt(d.min_width);
  j["min_height"] = opt(d.min_height);
  j["max_width"] = opt(d.max_width);
  j["max_height"] = opt(d.max_height);
  j["center"] = d.center;
  j["visible"] = d.visible;
  j["focus"] = d.focus;
  j["transparent"] = d.transparent;
  j["decorations"] = d.decorations;
  j["always_on_top"] = d.always_on_top;
  j["skip_taskbar"] = d.skip_taskbar;
  j["resizable"] = d.resizable;
  j["maximizable"] = d.maximizable;
  j["minimizable"] = d.minimizable;
  j["closable"] = d.closable;
  j["shadow"] = d.shadow;
  j["fullscreen"] = d.fullscreen;
  j["maximized"] = d.maximized;
  j["hidden_title"] = d.hidden_title;
  j["title_bar_style"] = d.title_bar_style;
  j["accept_first_mouse"] = d.accept_first_mouse;
  j["page_on_demand"] = d.page_on_demand;
  j["show_once_painted"] = d.show_once_painted;
  return j;
}

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(WindowDesc desc, std::shared_ptr<Shared> shared, bool hold_page)
      : Window(std::move(desc)), shared_(std::move(shared)), hold_page_(hold_page) {
    // Without held pages every page is ready as it is made, on demand or not.
    const bool shown = desc_.visible && !(hold_page_ && defer_first_show());
    // A window that asks to be visible still starts hidden when its page is held and its first
    // show is deferred. The same window without held pages starts shown.
    visible_ = shown;
    // A window that starts hidden has no focus, whatever its description asks for.
    focused_ = shown && desc_.focus;
    fullscreen_ = desc_.fullscreen;
    pos_ = {desc_.x.value_or(0), desc_.y.value_or(0)};
    size_ = {desc_.width, desc_.height};
    // Loading is noted before ready, the order reload_impl() keeps as well. With held pages the
    // second step is left to page_ready() on the backend.
    note_page_loading();
    if (!hold_page_) note_page_ready();
  }

  // As the page: a load begins, and the page says it is ready.
  void script_page_loading() { note_page_loading(); }
  void script_page_ready() { note_page_ready(); }

  // As the system: state changes that are no call of the core.
  void script_fullscreen(bool on) {
    // No operation is recorded, so a test can tell what the system did from what the core asked
    // for.
    std::lock_guard<std::mutex> g(mu_);
    fullscreen_ = on;
  }
  void script_size(Size s) {
    std::lock_guard<std::mutex> g(mu_);
    size_ = s;
  }
  // The window system puts the window on the screen at once but the main loop
  // hears of it `after` later (0: at once).
  void script_shown_heard_after(std::chrono::milliseconds after) {
    std::lock_guard<std::mutex> g(mu_);
    shown_heard_after_ = after;
  }
  // Another window took the focus: a keyboard grab ends with it.
  void script_focus_lost() {
    {
      std::lock_guard<std::mutex> g(mu_);
      focused_ = false;
    }
    // Called with mu_ released: the mutex is not recursive, and state queries such as
    // is_focused_impl() take it.
    end_keyboard_grab();
  }

 protected:
  App* owner() const override { return shared_->get_app(); }

  void show_impl() override {
    // op() takes the shared mutex, so it runs outside mu_. No method of this class holds both at
    // once, which rules out a deadlock between the two, and new methods should keep to that.
    op("show");
    std::lock_guard<std::mutex> g(mu_);
    visible_ = true;
  }
  void hide_impl() override {
    op("hide");
    std::lock_guard<std::mutex> g(mu_);
    visible_ = false;
    // Hiding takes the focus away too, and showing again does not bring it back; that needs
    // set_focus.
    focused_ = false;
  }
  void set_focus_impl() override {
    op("set_focus");
    std::lock_guard<std::mutex> g(mu_);
    focused_ = true;
  }
  void minimize_impl() override {
    op("minimize");
    std::lock_guard<std::mutex> g(mu_);
    minimized_ = true;
  }
  void unminimize_impl() override {
    op("unminimize");
    std::lock_guard<std::mutex> g(mu_);
    minimized_ = false;
  }
  // Maximizing cannot fail here; the result type is the interface's.
  Result<void> maximize_impl() override {
    op("maximize");
    std::lock_guard<std::mutex> g(mu_);
    maximized_ = true;
    return {};
  }
  Result<void> unmaximize_impl() override {
    op("unmaximize");
    std::lock_guard<std::mutex> g(mu_);
    maximized_ = false;
    return {};
  }
  bool is_maximized_impl() const override {
    std::lock_guard<std::mutex> g(mu_);
    return maximized_;
  }
  void center_impl() override { op("center"); }
  // Closing is a request: the application gets CloseRequested and decides. Once the application is
  // gone nobody can keep the window, so it is destroyed directly.
  void close_impl() override {
    op("close");
    App* app = shared_->get_app();
    if (!app) {
      destroy_impl();
      return;
    }
    WindowEvent e{WindowEventType::CloseRequested};
    app->handle_window_event(*this, e);  // destroys the window unless kept
  }
  void destroy_impl() override {
    // The operation and the Destroyed event follow only when mark_destroyed() agrees, so a refused
    // call leaves no record.
    if (!mark_destroyed()) return;
    {
      std::lock_guard<std::mutex> g(mu_);
      visible_ = false;
      focused_ = false;
    }
    // Recorded before the application hears of it, so "destroy" comes ahead of whatever the
    // handler records in turn.
    op("destroy");
    if (App* app = shared_->get_app()) {
      WindowEvent e{WindowEventType::Destroyed};
      app->handle_window_event(*this, e);
    }
  }
  void set_fullscreen_impl(bool on) override {
    op("set_fullscreen", Json{{"fullscreen", on}});
    std::lock_guard<std::mutex> g(mu_);
    fullscreen_ = on;
  }
  void set_always_on_top_impl(bool on) override { op("set_always_on_top", Json{{"on", on}}); }
  void set_visible_on_all_workspaces_impl(bool on) override {
    op("set_visible_on_all_workspaces", Json{{"on", on}});
  }
  void set_skip_taskbar_impl(bool on) override { op("set_skip_taskbar", Json{{"on", on}}); }
  void set_decorated_impl(bool on) override { op("set_decorated", Json{{"on", on}}); }
  void set_window_buttons_inset_impl(Position inset) override {
    op("set_window_buttons_inset", Json{{"x", inset.x}, {"y", inset.y}});
  }
  void set_position_impl(Position p) override {
    op("set_position", Json{{"x", p.x}, {"y", p.y}});
    std::lock_guard<std::mutex> g(mu_);
    pos_ = p;
  }
  void set_size_impl(Size s) override {
    op("set_size", Json{{"width", s.width}, {"height", s.height}});
    std::lock_guard<std::mutex> g(mu_);
    size_ = s;
  }
  void set_ignore_cursor_events_impl(bool ignore) override {
    op("set_ignore_cursor_events", Json{{"ignore", ignore}});
  }
  // Without held pages the page is in already: nothing to load.
  void load_page_impl() override {
    if (hold_page_) op("load_page");
  }
  void reload_impl() override {
    op("reload");
    // A reload goes through the same two steps as a new page, so with held pages the window waits
    // for page_ready() once more.
    note_page_loading();
    if (!hold_page_) note_page_ready();
  }
  // The pixels are not kept: the record has only the sizes and the first pixel, enough to tell
  // pictures apart by their corner. The pointer must not be null and the picture must have at
  // least one pixel, since xrgb[0] is read unchecked.
  void set_backdrop_impl(std::shared_ptr<const BackdropPixels> p) override {
    op("set_backdrop", Json{{"width", p->width},
                            {"height", p->height},
                            {"points", Json{{"width", p->size.width}, {"height", p->size.height}}},
                            {"first_pixel", p->xrgb[0]}});
  }
  void clear_backdrop_impl() override { op("clear_backdrop"); }
  Result<void> grab_keyboard_impl() override {
    {
      std::lock_guard<std::mutex> g(mu_);
      // A refused grab returns before op(), so a "grab_keyboard" record means that the window was
      // visible.
      if (!visible_) return Error{"window " + label() + " is not shown"};
    }
    op("grab_keyboard");
    return {};
  }
  void release_keyboard_impl() override { op("release_keyboard"); }
  void deliver_event_impl(const std::string& event, const Json& payload) override {
    // Events go to a list of their own, not among the operations.
    shared_->record_event({label(), event, payload});
  }

  void when_shown_impl(std::function<void(bool, ShownAt)> shown) override {
    std::chrono::milliseconds after;
    {
      std::lock_guard<std::mutex> g(mu_);
      after = shown_heard_after_;
    }
    // Taken before any delay, so the callback learns when the window was shown, not when the news
    // arrived. With a delay of 50 ms it runs at least 50 ms after the time it is given.
    const ShownAt at = ShownAt::clock::now();
    // Without a delay the callback runs right here, before when_shown_impl() returns and on the
    // caller's thread.
    if (after.count() <= 0) return shown(true, at);
    // The thread is detached and may outlive the window, so it holds the shared state and not the
    // window itself. If the application is gone when it wakes, the callback is dropped without
    // being called.
    std::thread([shared = shared_, after, at, shown = std::move(shown)]() mutable {
      std::this_thread::sleep_for(after);
      // Held while posting: the backend lets go of the app under it.
      std::lock_guard<std::mutex> g(shared->mu);
      if (shared->app) shared->app->post([at, shown = std::move(shown)] { shown(true, at); });
    }).detach();
  }

  bool is_visible_impl() const override {
    std::lock_guard<std::mutex> g(mu_);
    return visible_;
  }
  Position outer_position_impl() const override {
    std::lock_guard<std::mutex> g(mu_);
    return pos_;
  }
  Size inner_size_impl() const override {
    std::lock_guard<std::mutex> g(mu_);
    return size_;
  }
  // Points and pixels are the same size in these windows, whatever the scale of the monitors.
  double scale_factor_impl() const override { return 1.0; }
  bool is_fullscreen_impl() const override {
    std::lock_guard<std::mutex> g(mu_);
    return fullscreen_;
  }
  bool is_minimized_impl() const override {
    std::lock_guard<std::mutex> g(mu_);
    return minimized_;
  }
  bool is_focused_impl() const override {
    std::lock_guard<std::mutex> g(mu_);
    return focused_;
  }

 private:
  void op(const char* name, Json detail = Json()) { shared_->record({name, label(), std::move(detail)}); }

  std::shared_ptr<Shared> shared_;
  // Fixed when the window is made; a later hold_pages() does not change it.
  const bool hold_page_;
  // Guards the state below and is mutable so that the const queries can lock it.
  mutable std::mutex mu_;
  bool visible_ = true, minimized_ = false, maximized_ = false, fullscreen_ = false, focused_ = false;
  std::chrono::milliseconds shown_heard_after_{0};
  Position pos_;
  Size size_;
};

}  // namespace

struct HeadlessBackend::Impl {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  // Guards woken, quitting and code, the run loop's state; the records have the shared mutex.
  std::mutex loop_mu;
  std::condition_variable cv;
  // Remembers a wake that comes while the loop is busy and not yet waiting, when a notification
  // alone would be lost.
  bool woken = false;
  bool quitting = false;
  int code = 0;

  App* app() { return shared->get_app(); }
  std::shared_ptr<HeadlessWindow> window(const std::string& label) {
    App* a = app();
    if (!a) return nullptr;
    // Null when the application is gone, has no window of this label, or has one of another class,
    // so callers check before use.
    return std::dynamic_pointer_cast<HeadlessWindow>(a->get_window(label));
  }
  // What the user or the system does happens on the main thread.
  void on_main(std::function<void()> fn) {
    // On the main thread fn has run when this returns. From another thread it is posted and takes
    // effect once the main queue is drained. Without an application it is dropped silently. The
    // functions passed below capture the backend itself, so it must still exist when they run.
    App* a = app();
    if (!a) return;
    if (a->on_main_thread()) {
      fn();
    } else {
      a->post(std::move(fn));
    }
  }
};

HeadlessBackend::HeadlessBackend() : impl_(std::make_unique<Impl>()) {}

HeadlessBackend::~HeadlessBackend() {
  // The lock waits for a delayed "shown" that is just being posted. After it, surviving windows
  // and sleeping threads find null in place of the application.
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  impl_->shared->app = nullptr;
}

Result<void> HeadlessBackend::init(App& app) {
  {
    std::lock_guard<std::mutex> g(impl_->shared->mu);
    impl_->shared->app = &app;
  }
  // Comes after the application is stored, so code that reaches it through the shared state finds
  // it by then.
  attach_monitors(app);
  return {};
}

Result<std::shared_ptr<Window>> HeadlessBackend::create_window(const WindowDesc& desc) {
  bool hold = false;
  {
    // Copied out in a block of its own because record() below takes the same mutex, and locking it
    // twice on one thread would deadlock.
    std::lock_guard<std::mutex> g(impl_->shared->mu);
    hold = impl_->shared->hold_pages;
  }
  auto w = std::make_shared<HeadlessWindow>(desc, impl_->shared, hold);
  record({"create", desc.label, describe(desc)});
  return std::shared_ptr<Window>(std::move(w));
}

void HeadlessBackend::wake() {
  {
    std::lock_guard<std::mutex> g(impl_->loop_mu);
    // Set under the mutex, so a wake falling between the loop's check and its wait is not missed.
    impl_->woken = true;
  }
  impl_->cv.notify_all();
}

int HeadlessBackend::run() {
  App* app = impl_->app();
  // Without init() there is no queue to serve, and the loop ends with code 1 at once.
  if (!app) return 1;
  for (;;) {
    // Drained without loop_mu, because a task may call quit() or wake(), which lock it. Draining
    // also comes before the look at quitting, so tasks already queued still run: quit(3) during
    // the wait wakes the loop, the queue is drained once more, and run() returns 3.
    app->drain_main_queue();
    std::unique_lock<std::mutex> lk(impl_->loop_mu);
    if (impl_->quitting) {
      impl_->quitting = false;  // the backend can run again
      impl_->woken = false;
      return impl_->code;
    }
    // The condition guards against spurious wake-ups and passes straight through when a flag was
    // set before the wait began.
    impl_->cv.wait(lk, [this] { return impl_->woken || impl_->quitting; });
    impl_->woken = false;
  }
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard<std::mutex> g(impl_->loop_mu);
    // The flag stays until run() takes it, so a quit() before run() makes that run drain the queue
    // once and return.
    impl_->quitting = true;
    impl_->code = code;
  }
  impl_->cv.notify_all();
}

void HeadlessBackend::run_until_idle() {
  // Does not wait: a "shown" still held back by its delay is not delivered by this call. A pending
  // quit() is left for run().
  if (App* app = impl_->app()) app->drain_main_queue();
}

std::vector<HeadlessOp> HeadlessBackend::ops() const {
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  // A copy, so a test can go through it while windows keep recording.
  return impl_->shared->ops;
}

std::vector<HeadlessEvent> HeadlessBackend::events() const {
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  return impl_->shared->events;
}

// Scripted answers, the clipboard and the setting for held pages survive this; only what was
// recorded is dropped.
void HeadlessBackend::clear_records() {
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  impl_->shared->ops.clear();
  impl_->shared->events.clear();
  impl_->shared->messages.clear();
  impl_->shared->file_dialogs.clear();
  impl_->shared->spawned.clear();
  // Takes the captures' mutex while the shared one is held. Code that holds the captures' mutex
  // must therefore not ask for the shared one, or the two could block each other.
  clear_captures();
}

bool HeadlessBackend::show_message(const MessageDialog& d) {
  Shared& s = *impl_->shared;
  std::lock_guard<std::mutex> g(s.mu);
  s.messages.push_back(d);
  // With no answer left the dialog counts as not confirmed. After scripting true once, the first
  // message gets true and the next gets false.
  if (s.message_answers.empty()) return false;
  bool answer = s.message_answers.front();
  s.message_answers.pop_front();
  return answer;
}

std::optional<std::vector<std::string>> HeadlessBackend::file_dialog(const FileDialog& d, bool save) {
  Shared& s = *impl_->shared;
  std::lock_guard<std::mutex> g(s.mu);
  s.file_dialogs.push_back({d, save});
  // An exhausted queue looks the same to the caller as a scripted answer without paths.
  if (s.file_answers.empty()) return std::nullopt;
  auto answer = std::move(s.file_answers.front());
  s.file_answers.pop_front();
  return answer;
}

Result<void> HeadlessBackend::set_clipboard(ClipboardFormats formats) {
  // Refused before anything is touched, so the former clipboard content stays.
  if (formats.empty()) return fail("nothing to put on the clipboard");
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  impl_->shared->clipboard = std::move(formats);
  return {};
}

// Nothing is started: the arguments are only noted. An empty list or an empty program name fails
// and leaves no record.
Result<void> HeadlessBackend::spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return fail("nothing to start");
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  impl_->shared->spawned.push_back(argv);
  return {};
}

void HeadlessBackend::script_message_answer(bool confirmed) {
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  impl_->shared->message_answers.push_back(confirmed);
}

void HeadlessBackend::script_file_answer(std::optional<std::vector<std::string>> paths) {
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  impl_->shared->file_answers.push_back(std::move(paths));
}

std::vector<MessageDialog> HeadlessBackend::messages() const {
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  return impl_->shared->messages;
}

std::vector<HeadlessFileDialog> HeadlessBackend::file_dialogs() const {
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  return impl_->shared->file_dialogs;
}

std::vector<std::vector<std::string>> HeadlessBackend::spawned() const {
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  return impl_->shared->spawned;
}

std::vector<std::pair<std::string, std::string>> HeadlessBackend::clipboard() const {
  ClipboardFormats offered;
  {
    std::lock_guard<std::mutex> g(impl_->shared->mu);
    offered = impl_->shared->clipboard;
  }
  std::vector<std::pair<std::string, std::string>> out;
  // The bytes are fetched from the copy, after the mutex is released, so whatever get() does
  // cannot block on it.
  for (const auto& [mime, bytes] : offered) out.emplace_back(mime, bytes.get());
  return out;
}

std::future<HeadlessBackend::Answer> HeadlessBackend::invoke(const std::string& label,
                                                             const std::string& message_json) {
  // A std::promise cannot be copied, so the callback shares it through a pointer and stays
  // copyable itself.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  Invocation call;
  std::string error;
  if (!parse_message(message_json, &call, &error)) {
    // A message that cannot be parsed is answered at once with the parser's error and does not
    // reach the application.
    promise->set_value(Answer{false, Json(error)});
    return answer;
  }
  call.window_label = label;
  // The call counts as coming from the application's own page, under the label given here.
  call.origin = kPageOrigin;
  call.responder = std::make_shared<Responder>(
      [promise](bool ok, const Json& value) { promise->set_value(Answer{ok, value}); });
  App* app = impl_->app();
  if (!app) {
    // Answering through the responder settles the future, so a test waiting on it is not left
    // hanging.
    call.responder->reject("the application is gone");
    return answer;
  }
  // Posted even from the main thread. A test on that thread has to drain the queue, for example
  // with run_until_idle(), before it waits for the future.
  app->post([app, call]() mutable { app->handle_invocation(std::move(call)); });
  return answer;
}

void HeadlessBackend::hold_pages(bool held) {
  std::lock_guard<std::mutex> g(impl_->shared->mu);
  // Read once by create_window(), so only windows made after this call are affected.
  impl_->shared->hold_pages = held;
}

void HeadlessBackend::page_reloads(const std::string& label) {
  impl_->on_main([this, label] {
    // Only the start of a load is noted, even without held pages; page_ready() has to follow. No
    // "reload" operation is recorded, as the page and not the core began it.
    if (auto w = impl_->window(label); w && !w->destroyed()) w->script_page_loading();
  });
}

void HeadlessBackend::page_ready(const std::string& label) {
  impl_->on_main([this, label] {
    if (auto w = impl_->window(label); w && !w->destroyed()) w->script_page_ready();
  });
}

void HeadlessBackend::request_close(const std::string& label) {
  impl_->on_main([this, label] {
    App* app = impl_->app();
    auto w = impl_->window(label);
    // The rest is the path of close_impl() without its "close" record, so a test can tell a user's
    // request from the core's.
    if (!app || !w || w->destroyed()) return;
    WindowEvent e{WindowEventType::CloseRequested};
    app->handle_window_event(*w, e);
  });
}

void HeadlessBackend::set_fullscreen_state(const std::string& label, bool fullscreen) {
  impl_->on_main([this, label, fullscreen] {
    // Changes the state alone: no event goes to the application, which finds out when it asks.
    if (auto w = impl_->window(label)) w->script_fullscreen(fullscreen);
  });
}

void HeadlessBackend::resize(const std::string& label, double w, double h) {
  impl_->on_main([this, label, w, h] {
    App* app = impl_->app();
    auto win = impl_->window(label);
    if (!app || !win || win->destroyed()) return;
    // Stored before the event is sent, so a handler that asks for the inner size gets the new one.
    win->script_size({w, h});
    WindowEvent e{WindowEventType::Resized};
    e.width = w;
    e.height = h;
    app->handle_window_event(*win, e);
  });
}

void HeadlessBackend::hear_shown_late(const std::string& label, std::chrono::milliseconds after) {
  impl_->on_main([this, label, after] {
    if (auto w = impl_->window(label)) w->script_shown_heard_after(after);
  });
}

void HeadlessBackend::lose_focus(const std::string& label) {
  impl_->on_main([this, label] {
    App* app = impl_->app();
    auto win = impl_->window(label);
    if (!app || !win || win->destroyed()) return;
    // The focus and any keyboard grab are gone before the application hears of it, so its handler
    // sees the window as it is now.
    win->script_focus_lost();
    WindowEvent e{WindowEventType::Focused};
    e.focused = false;
    app->handle_window_event(*win, e);
  });
}

void HeadlessBackend::reopen() {
  impl_->on_main([this] {
    if (App* app = impl_->app()) {
      RunEvent e{RunEventType::Reopen};
      app->handle_run_event(e);
    }
  });
}

void HeadlessBackend::request_exit() {
  // Called on the caller's own thread, unlike the other acts of the user above, and with exit code
  // 0.
  if (App* app = impl_->app()) app->request_exit(0);
}

void HeadlessBackend::record(HeadlessOp op) { impl_->shared->record(std::move(op)); }

void HeadlessBackend::record_event(HeadlessEvent ev) { impl_->shared->record_event(std::move(ev)); }

}  // namespace fw
