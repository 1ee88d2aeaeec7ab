#pragma once
// The test backend: no display. Windows record every operation; events sent to
// pages are recorded; tests call in as pages and as the user.
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/backend.h"
#include "framework/json.h"

namespace fw {

struct HeadlessOp {
  std::string op;     // "create", "show", "hide", "set_focus", "minimize", ...
  std::string label;  // the window
  Json detail;        // arguments, where there are any
};

struct HeadlessEvent {
  std::string label;  // the window whose page received it
  std::string event;
  Json payload;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;
  std::string name() const override { return "headless"; }
  Result<void> init(App& app) override;
  Result<std::shared_ptr<Window>> create_window(const WindowDesc& desc) override;
  void wake() override;
  int run() override;
  void quit(int code) override;

  // Runs queued main-thread work on the calling thread until none is left.
  void run_until_idle();

  std::vector<HeadlessOp> ops() const;
  std::vector<HeadlessEvent> events() const;
  void clear_records();

  // As a page in `label`: posts one message, returns its answer.
  struct Answer {
    bool ok = false;
    Json value;
  };
  std::future<Answer> invoke(const std::string& label, const std::string& message_json);
  // As the user or the system.
  void request_close(const std::string& label);
  void set_fullscreen_state(const std::string& label, bool fullscreen);
  void resize(const std::string& label, double w, double h);
  void reopen();
  void request_exit();

  // Internal use by headless windows.
  void record(HeadlessOp op);
  void record_event(HeadlessEvent ev);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
