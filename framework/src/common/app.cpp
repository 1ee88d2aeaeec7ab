// The application object: the builder, the main-thread queue, the task pool,
// windows by label, events to pages and the routing of page calls.
#include "framework/app.h"
#include "framework/memory.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <set>
#include <system_error>

#include "common/access.h"
#include "framework/backend.h"

namespace fw {

namespace {

constexpr const char* kLogTarget = "framework";

// Runs one queued item; nothing it throws reaches the loop.
void run_item(std::function<void()>& fn) {
  // Calling an empty std::function would throw, so it is skipped rather than logged as a failed
  // task.
  if (!fn) return;
  try {
    fn();
  } catch (const std::exception& e) {
    LOG_ERROR("main-thread task failed: ", e.what());
  } catch (...) {
    LOG_ERROR("main-thread task failed with an unknown error");
  }
}

// The batch a drain is working through on this thread. A drain entered again
// from inside one of its items (a nested loop) finishes the outer batch first,
// so items still run strictly in posting order.
struct DrainBatch {
  // Compared with the draining App, so a drain of one App does not run another's items on the same
  // thread.
  const App* owner;
  std::vector<std::function<void()>> items;
  // Moves on before the item runs, so a nested drain starts with the item after the current one.
  std::size_t next = 0;
};
// Points at a batch on the stack of a running drain; null while this thread is not draining.
thread_local DrainBatch* t_batch = nullptr;

}  // namespace

// ---- task pool ---------------------------------------------------------------

class TaskPool {
 public:
  explicit TaskPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~TaskPool() {
    {
      // The flag changes under the mutex, so a worker cannot test it, find nothing to do and start
      // waiting just after the wake-up went by.
      std::lock_guard<std::mutex> g(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
  }
  void spawn(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> g(mu_);
      // Once stopping, new work is dropped without running; tasks queued earlier are still
      // finished.
      if (stopping_) return;
      tasks_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return stopping_ || !tasks_.empty(); });
        // Work queued before the pool stops still runs.
        if (tasks_.empty()) return;
        // Taken out under the lock but run after its release, so a task may call spawn() itself
        // and other workers carry on meanwhile.
        fn = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // An exception leaving a thread's function would end the whole process.
      try {
        if (fn) fn();
      } catch (const std::exception& e) {
        LOG_ERROR("background task failed: ", e.what());
      } catch (...) {
        LOG_ERROR("background task failed with an unknown error");
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  // Declared last: the threads start in the constructor and use the members above at once, so
  // those must be built first.
  std::vector<std::thread> workers_;
};

// ---- App ---------------------------------------------------------------------

App::App() = default;

App::~App() {
  // Background work first: it may still post to the queue or emit.
  tasks_.reset();
  // The items are destroyed after the lock is released, because what they hold may call post(),
  // which takes the same non-recursive mutex.
  auto drop_queue = [this] {
    std::vector<std::function<void()>> left;
    {
      std::lock_guard<std::mutex> g(queue_mu_);
      left.swap(queue_);
    }
    left.clear();  // unanswered calls in there are rejected by their responders
  };
  drop_queue();
  while (!plugins_.empty()) plugins_.pop_back();  // reverse start order
  // Managed state may hold windows too (a panel registry): it goes while the
  // backend that made them still exists.
  std::map<std::type_index, std::any> state;
  {
    std::lock_guard<std::mutex> g(state_mu_);
    state.swap(state_);
  }
  state.clear();
  // Swapped out first, so the windows are destroyed without the lock and get_window() can still be
  // called meanwhile; it then finds nothing.
  std::map<std::string, std::shared_ptr<Window>> windows;
  {
    std::lock_guard<std::mutex> g(windows_mu_);
    windows.swap(windows_);
  }
  windows.clear();
  // Plugins, state and windows may have posted while they were torn down; those items go too,
  // before the backend does.
  drop_queue();
  std::unique_ptr<Backend> backend;
  {
    // post() reads backend_ under this mutex, so from here on it sees null and only queues.
    std::lock_guard<std::mutex> g(queue_mu_);
    backend = std::move(backend_);
  }
  backend.reset();
}

const OsInfo& App::os() const { return os_info(); }

int App::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  for (const auto& desc : ctx_.windows) {
    auto w = create_window(desc);
    if (!w) LOG_ERROR("could not create the window ", desc.label, ": ", w.error());
  }
  // The set-up step runs first once the loop runs, then the loop is ready.
  {
    std::lock_guard<std::mutex> g(queue_mu_);
    // Goes in front of whatever plugins and window creation have already posted, so the set-up
    // step runs before those items.
    queue_.insert(queue_.begin(), [this] {
      if (setup_) {
        Result<void> r;
        setting_up_ = true;
        try {
          r = setup_(*this);
        } catch (const std::exception& e) {
          r = fail(e.what());
        } catch (...) {
          r = fail("unknown error");
        }
        setting_up_ = false;
        if (!r) {
          LOG_ERROR("the set-up step failed: ", r.error());
          // Ready is not sent after a failed set-up, but Exit still is, once the backend's loop
          // returns.
          backend_->quit(1);
          return;
        }
      }
      RunEvent ready{RunEventType::Ready};
      handle_run_event(ready);
    });
  }
  // The set-up item was inserted directly, not through post(), so the wake-up has to be given
  // here.
  backend_->wake();
  int code = backend_->run();
  // Background transfers end, and every settings change is on disk now, not
  // only after the save delay.
  ending_->store(true);
  Store::flush_all();
  RunEvent exit{RunEventType::Exit, code};
  handle_run_event(exit);
  return code;
}

Result<std::shared_ptr<Window>> App::create_window(const WindowDesc& desc) {
  if (!on_main_thread()) {
    std::optional<Result<std::shared_ptr<Window>>> out;
    run_on_main([&] { out.emplace(create_window(desc)); });
    if (!out) return fail("the main loop is gone");
    return std::move(*out);
  }
  if (!backend_) return fail("windows can be made only once the application is built");
  if (desc.label.empty()) return fail("a window needs a label");
  {
    // The lock ends before the backend is called, so window creation that calls back into
    // get_window() or windows() does not deadlock.
    std::lock_guard<std::mutex> g(windows_mu_);
    if (windows_.count(desc.label)) return fail("a window labelled " + desc.label + " already exists");
  }
  auto made = backend_->create_window(desc);
  if (!made) return made;
  std::shared_ptr<Window> w = made.value();
  if (!w) return fail("the backend made no window for " + desc.label);
  {
    std::lock_guard<std::mutex> g(windows_mu_);
    windows_[desc.label] = w;
  }
  // The set-up step builds many windows in a row; the first page's web process
  // starts meanwhile and needs this thread now and then.
  if (setting_up_) backend_->let_pages_progress();
  return w;
}

void App::let_first_page_show() {
  if (on_main_thread() && setting_up_ && backend_) backend_->let_first_page_show();
}

std::shared_ptr<Window> App::get_window(const std::string& label) const {
  std::lock_guard<std::mutex> g(windows_mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard<std::mutex> g(windows_mu_);
  // A copy in label order, so emit() can go through it while handlers open or close windows.
  std::vector<std::shared_ptr<Window>> out;
  out.reserve(windows_.size());
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

void App::emit(const std::string& event, const Json& payload) {
  if (!on_main_thread()) {
    // Captured by value, since the caller's references may be gone when the item runs.
    post([this, event, payload] { emit(event, payload); });
    return;
  }
  for (auto& w : windows()) w->deliver_event(event, payload);
}

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  if (!on_main_thread()) {
    post([this, label, event, payload] { emit_to(label, event, payload); });
    return;
  }
  // For a call from another thread the label is looked up at delivery, so a window closed in
  // between simply misses the event.
  auto w = get_window(label);
  if (!w) {
    LOG_DEBUG("event ", event, " not sent: no window labelled ", label);
    return;
  }
  w->deliver_event(event, payload);
}

Result<std::shared_ptr<Store>> App::store(const std::string& file_name) {
  std::filesystem::path rel(file_name);
  if (file_name.empty()) return fail("a store needs a file name");
  // On Windows a path such as "\x" is not absolute, yet joining it to the data folder would drop
  // the folders, so a root path is refused as well.
  if (rel.is_absolute() || rel.has_root_path())
    return fail("the store path " + file_name + " must be relative to the data folder");
  // Whole parts are compared: "a..b.json" passes, while "a/../b.json" is refused although it would
  // stay inside the folder.
  for (const auto& part : rel) {
    if (part == "..") return fail("the store path " + file_name + " must not contain \"..\"");
  }
  if (paths_.data_dir.empty()) return fail("the application data folder is unknown");
  // The folder is made by the first save, not here: a data folder that cannot
  // be made (a read-only file system) still gives the settings in memory.
  const std::filesystem::path full = (paths_.data_dir / rel).lexically_normal();
  auto s = Store::open(full);
  if (!s) return fail("cannot open the store " + full.string());
  return s;
}

void App::post(std::function<void()> fn) {
  Backend* b = nullptr;
  {
    // The push and the read of backend_ share one lock with build(), so an item is either seen
    // there as pending or wakes the backend here; none is left unnoticed.
    std::lock_guard<std::mutex> g(queue_mu_);
    queue_.push_back(std::move(fn));
    b = backend_.get();
  }
  // Before the backend exists the queue simply fills; build() wakes it then.
  if (b) b->wake();
}

void App::run_on_main(const std::function<void()>& fn) {
  // Waiting for a queued item here would block the very thread that has to run it.
  if (on_main_thread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // `fn` can be held by reference because the caller waits for the item. What it throws is logged
  // here and does not reach the caller.
  post([&fn, done] {
    try {
      fn();
    } catch (const std::exception& e) {
      LOG_ERROR("main-thread call failed: ", e.what());
    } catch (...) {
      LOG_ERROR("main-thread call failed with an unknown error");
    }
    done->set_value();
  });
  // Also returns when the item is dropped unrun (the promise is then broken).
  finished.wait();
}

bool App::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void App::spawn(std::function<void()> fn) {
  if (tasks_) tasks_->spawn(std::move(fn));
}

void App::request_exit(int code) {
  if (!on_main_thread()) {
    post([this, code] { request_exit(code); });
    return;
  }
  RunEvent e{RunEventType::ExitRequested, code};
  handle_run_event(e);
  // The handler got the event by reference and may have set this; the loop then keeps running.
  if (e.exit_prevented) return;
  exit_requested_ = true;
  if (backend_) backend_->quit(code);
}

void App::exit_now(int code) {
  // std::exit does not unwind the stack, so pending settings changes are written first.
  Store::flush_all();
  std::exit(code);
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  names.reserve(plugins_.size());
  for (const auto& p : plugins_) names.push_back(p->name());
  return names;
}

Plugin* App::plugin(const std::string& name) const {
  for (const auto& p : plugins_) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

bool App::check_access(const Invocation& call, std::string* why) const {
  // Capability grants of ctx_.capabilities over the calling window's label.
  return detail::access_allowed(ctx_, call, why);
}

void App::handle_invocation(Invocation call) {
  // Nothing is dispatched before the set-up step has ended: a page that is
  // already running between its window builds waits for it.
  if (!on_main_thread() || setting_up_) {
    post([this, call]() mutable { handle_invocation(std::move(call)); });
    return;
  }
  // Gives the code below a responder to call in every case, even when the caller supplied none.
  if (!call.responder) call.responder = std::make_shared<Responder>(nullptr);
  // Held apart from `call`, so a rejection is still possible whatever the handler does with it.
  std::shared_ptr<Responder> responder = call.responder;
  const std::string name = call.command;

  std::string why;
  if (!check_access(call, &why)) {
    responder->reject(why.empty() ? "command " + name + " not allowed" : why);
    return;
  }
  try {
    bool handled = false;
    static constexpr std::string_view kPrefix = "plugin:";
    if (name.compare(0, kPrefix.size(), kPrefix) == 0) {
      // For "plugin:event|listen" the prefix is 7 long and the bar is at 12, so the plugin is
      // "event" and the command "listen". Without a bar the call stays unhandled.
      auto bar = name.find('|', kPrefix.size());
      if (bar != std::string::npos) {
        const std::string plugin_name = name.substr(kPrefix.size(), bar - kPrefix.size());
        const std::string command = name.substr(bar + 1);
        if (Plugin* p = plugin(plugin_name)) handled = p->handle(*this, command, call);
      }
    } else if (invoke_) {
      handled = invoke_(*this, call);
    }
    if (!handled) responder->reject("command " + name + " not found");
  } catch (const std::exception& e) {
    responder->reject("command " + name + " failed: " + e.what());
  } catch (...) {
    responder->reject("command " + name + " failed: unknown error");
  }
}

void App::handle_window_event(Window& w, WindowEvent& e) {
  // Keeps the window alive while its own events are handled.
  std::shared_ptr<Window> keep = w.weak_from_this().lock();
  try {
    // The application's handler runs before the window's own, and if it throws, the window's own
    // is skipped.
    if (on_window_event_) on_window_event_(w, e);
    w.dispatch(e);
  } catch (const std::exception& ex) {
    LOG_ERROR("window event handler of ", w.label(), " failed: ", ex.what());
  } catch (...) {
    LOG_ERROR("window event handler of ", w.label(), " failed with an unknown error");
  }
  // Read after the handlers, so they can keep the window open. A handler that throws before
  // setting close_prevented does not stop the close.
  if (e.type == WindowEventType::CloseRequested && !e.close_prevented) {
    w.destroy();
  } else if (e.type == WindowEventType::Destroyed) {
    std::lock_guard<std::mutex> g(windows_mu_);
    auto it = windows_.find(w.label());
    // Compares the object, not just the label, so another window now holding that label stays
    // listed. `keep` outlives the lock, so the Window is not destroyed while the mutex is held.
    if (it != windows_.end() && it->second.get() == &w) windows_.erase(it);
  }
}

void App::handle_run_event(RunEvent& e) {
  if (!on_run_event_) return;
  try {
    on_run_event_(*this, e);
  } catch (const std::exception& ex) {
    LOG_ERROR("run event handler failed: ", ex.what());
  } catch (...) {
    LOG_ERROR("run event handler failed with an unknown error");
  }
}

void App::drain_main_queue() {
  for (;;) {
    DrainBatch* outer = t_batch;
    // With items A, B, C and a nested loop inside A, the nested drain runs B and C from here, then
    // newer items. Back outside, `next` is 3 and the outer loop ends.
    if (outer && outer->owner == this && outer->next < outer->items.size()) {
      auto fn = std::move(outer->items[outer->next++]);
      run_item(fn);
      continue;
    }
    DrainBatch batch{this, {}, 0};
    {
      std::lock_guard<std::mutex> g(queue_mu_);
      // Items posted while this batch runs land in the emptied queue and form the next batch; the
      // lock is not held while items run.
      batch.items.swap(queue_);
    }
    if (batch.items.empty()) return;
    t_batch = &batch;
    while (batch.next < batch.items.size()) {
      auto fn = std::move(batch.items[batch.next++]);
      run_item(fn);
    }
    // Must come before `batch` leaves scope, or the pointer would dangle. run_item() lets no
    // exception out, so this line is reached.
    t_batch = outer;
  }
}

// ---- Builder -----------------------------------------------------------------

Builder::Builder() = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  if (p) plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::log_config(log::Config c) {
  log_config_ = std::move(c);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler h) {
  on_window_event_ = std::move(h);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler h) {
  invoke_ = std::move(h);
  return *this;
}

Builder& Builder::setup(SetupHandler h) {
  setup_ = std::move(h);
  return *this;
}

Builder& Builder::paths(AppPaths p) {
  paths_ = std::move(p);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context ctx, std::unique_ptr<Backend> backend) {
  set_heap_policy();
  std::unique_ptr<App> app(new App());
  app->ctx_ = std::move(ctx);
  app->paths_ = paths_ ? *paths_ : resolve_app_paths(app->ctx_.identifier);
  if (log_config_) {
    app->log_config_ = *log_config_;
  } else {
    log::Config c;
    c.threshold = log::Level::Info;
    c.to_stdout = true;
    c.dir = app->paths_.log_dir;
    c.file_name = app->ctx_.product_name + ".log";
    app->log_config_ = std::move(c);
  }
  app->invoke_ = std::move(invoke_);
  app->on_window_event_ = std::move(on_window_event_);
  app->setup_ = std::move(setup_);
  // The thread that calls build() becomes the main thread. Set before plugins start, since they
  // may already call post() or run_on_main().
  app->main_thread_ = std::this_thread::get_id();
  // hardware_concurrency() may return 0 when the count is unknown; the pool then still gets 2
  // threads.
  app->tasks_ = std::make_unique<TaskPool>(std::max(2u, std::thread::hardware_concurrency()));

  for (auto& apply : pending_state_) apply(*app);
  pending_state_.clear();

  auto has = [this](const std::string& name) {
    return std::any_of(plugins_.begin(), plugins_.end(),
                       [&](const std::unique_ptr<Plugin>& p) { return p->name() == name; });
  };
  // Added only when the caller has not registered a plugin of that name, so a built-in can be
  // replaced.
  if (!has("app")) plugins_.push_back(make_app_plugin());
  if (!has("event")) plugins_.push_back(make_event_plugin());

  std::set<std::string> seen;
  for (auto& p : plugins_) {
    // Calls are routed by name and plugin() returns the first match, so duplicates are refused
    // before any plugin starts.
    if (!seen.insert(p->name()).second) return fail("the service " + p->name() + " is registered twice");
  }
  for (auto& p : plugins_) {
    // Moved into the app before start(), so plugin() finds it during its own start. On failure the
    // App's destructor removes the plugins in reverse order.
    app->plugins_.push_back(std::move(p));
    Plugin& started = *app->plugins_.back();
    Result<void> r = started.start(*app);
    if (!r) return fail(r.error());
  }
  plugins_.clear();

  if (!backend) return fail("no platform backend is available");
  // backend_ is still null during init(), so whatever is posted meanwhile only queues; the check
  // below picks it up.
  if (auto r = backend->init(*app); !r) return fail(r.error());
  bool pending = false;
  {
    std::lock_guard<std::mutex> g(app->queue_mu_);
    app->backend_ = std::move(backend);
    pending = !app->queue_.empty();
  }
  if (pending) app->backend_->wake();
  return app;
}

}  // namespace fw
