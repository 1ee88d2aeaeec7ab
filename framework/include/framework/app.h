#pragma once
// The application: event loop, main-thread work, windows by label, events to
// pages, managed state and the services.
#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "framework/bridge.h"
#include "framework/context.h"
#include "framework/json.h"
#include "framework/log.h"
#include "framework/os.h"
#include "framework/paths.h"
#include "framework/plugin.h"
#include "framework/result.h"
#include "framework/store.h"
#include "framework/window.h"

namespace fw {

class Backend;
class TaskPool;

enum class RunEventType { Ready, ExitRequested, Exit, Reopen };

struct RunEvent {
  RunEventType type;
  int exit_code = 0;
  // Reopen by a second launch: that launch's arguments (without the program's name).
  std::vector<std::string> args;
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;
using SetupHandler = std::function<Result<void>(App&)>;

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop until the process is asked to end; returns the exit code.
  int run(RunEventHandler on_run_event);

  const Context& context() const { return ctx_; }
  const AppPaths& paths() const { return paths_; }
  const OsInfo& os() const;
  const log::Config& log_config() const { return log_config_; }

  // Windows.
  Result<std::shared_ptr<Window>> create_window(const WindowDesc& desc);
  // For the set-up step: runs the loop until the first page to load has said
  // it is ready and has had a moment to paint, or until the backend gives up
  // waiting for it, so that page is not slowed by the windows the step builds
  // next. Page commands still wait for the end of the step. Does nothing
  // outside the step or off the main thread.
  void let_first_page_show();
  std::shared_ptr<Window> get_window(const std::string& label) const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Events to pages; payloads arrive as JSON values.
  void emit(const std::string& event, const Json& payload);
  void emit_to(const std::string& label, const std::string& event, const Json& payload);

  // The settings store of `file_name` in the data folder, shared with the pages.
  // Fails only for a name outside that folder or an unknown data folder: a
  // data folder that cannot be made or written still gives the store, read
  // from its file or empty, and only its saves fail.
  Result<std::shared_ptr<Store>> store(const std::string& file_name = "store.json");

  // Main thread: post is strictly FIFO; run_on_main waits for `fn` (runs it at once
  // when already on the main thread). Never call run_on_main while holding a lock
  // the main thread may take.
  void post(std::function<void()> fn);
  void run_on_main(const std::function<void()>& fn);
  // run_on_main for a function with a result, which it answers. When `fn` did
  // not finish (it threw on the main thread, or the loop ended before it ran), a
  // Result answers "the main-thread call did not finish" and any other type its
  // default value.
  template <typename F>
  auto call_on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      run_on_main(fn);
    } else {
      std::optional<R> out;
      run_on_main([&] { out.emplace(fn()); });
      if (out) return std::move(*out);
      if constexpr (std::is_constructible_v<R, Error>) {
        return R(Error{"the main-thread call did not finish"});
      } else {
        return R{};
      }
    }
  }
  bool on_main_thread() const;
  // The multi-threaded task runtime.
  void spawn(std::function<void()> fn);

  // Set once the event loop has ended; long transfers watch it.
  std::shared_ptr<const std::atomic<bool>> ending() const { return ending_; }

  // Asks the loop to end: raises ExitRequested, then ends with `code`.
  void request_exit(int code = 0);
  // Ends the process at once.
  [[noreturn]] void exit_now(int code);

  // Managed state, one value per type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> g(state_mu_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  // The managed value of the type, made (default-constructed) the first time;
  // callers racing for it all get the same one.
  template <class T>
  std::shared_ptr<T> state_or_emplace() {
    std::lock_guard<std::mutex> g(state_mu_);
    auto& slot = state_[std::type_index(typeid(T))];
    if (!slot.has_value()) slot = std::make_shared<T>();
    return std::any_cast<std::shared_ptr<T>>(slot);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard<std::mutex> g(state_mu_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Names of the started services, in start order.
  std::vector<std::string> plugin_names() const;
  Plugin* plugin(const std::string& name) const;

  // Used by backends: one call from a page.
  void handle_invocation(Invocation call);
  void handle_window_event(Window& w, WindowEvent& e);
  void handle_run_event(RunEvent& e);
  Backend& backend() { return *backend_; }
  void drain_main_queue();

 private:
  friend class Builder;
  App();
  // Grants check for one page call; the capability rules plug in here.
  bool check_access(const Invocation& call, std::string* why) const;
  Context ctx_;
  AppPaths paths_;
  log::Config log_config_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_;
  WindowEventHandler on_window_event_;
  SetupHandler setup_;
  bool setting_up_ = false;  // main thread only: the set-up step is running
  RunEventHandler on_run_event_;
  mutable std::mutex windows_mu_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
  mutable std::mutex state_mu_;
  std::map<std::type_index, std::any> state_;
  std::mutex queue_mu_;
  std::vector<std::function<void()>> queue_;
  std::thread::id main_thread_;
  std::unique_ptr<TaskPool> tasks_;
  bool exit_requested_ = false;
  std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
};

class Builder {
 public:
  Builder();
  ~Builder();
  // Services start in the order they are added, when build() runs.
  Builder& plugin(std::unique_ptr<Plugin> p);
  Builder& log_config(log::Config c);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    pending_state_.emplace_back([value](App& a) { a.manage<T>(value); });
    return *this;
  }
  Builder& on_window_event(WindowEventHandler h);
  Builder& invoke_handler(InvokeHandler h);
  Builder& setup(SetupHandler h);
  // Builds with the given backend (make_gtk_backend() for the real one). A second
  // launch ends the process inside build() (single-instance service).
  Result<std::unique_ptr<App>> build(Context ctx, std::unique_ptr<Backend> backend = nullptr);
  // Paths override for tests.
  Builder& paths(AppPaths p);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::optional<log::Config> log_config_;
  std::vector<std::function<void(App&)>> pending_state_;
  WindowEventHandler on_window_event_;
  InvokeHandler invoke_;
  SetupHandler setup_;
  std::optional<AppPaths> paths_;
};

}  // namespace fw
