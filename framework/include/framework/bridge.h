#pragma once
// Calls from pages to the core, and their answers.
//
// A page posts {"cmd": name, "args": {...}} to window.webkit.messageHandlers.fw;
// the label of the calling window comes from the web view that received the
// message, never from the message. Every call is answered exactly once.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "framework/json.h"

namespace fw {

class Responder {
 public:
  using Sink = std::function<void(bool ok, const Json& value)>;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  // An unanswered call is rejected when its last handle goes.
  ~Responder();
  void resolve(const Json& value);
  void reject(const std::string& message);
  bool answered() const { return answered_.load(); }

 private:
  void answer(bool ok, const Json& value);
  Sink sink_;
  std::atomic<bool> answered_{false};
};

struct Invocation {
  std::string command;
  Json args = Json::object();
  bool raw_payload = false;  // the call carried bytes instead of a JSON object
  std::string window_label;  // the calling web view's window
  std::string origin;        // origin of the calling page
  std::shared_ptr<Responder> responder;
};

class App;
// Handles the application's own commands. Returns false for a name it does not
// know; the framework then answers "command <name> not found".
using InvokeHandler = std::function<bool(App&, Invocation&)>;

// Parses one posted message; answers the error text for a message that is not of the
// form {"cmd": string, "args": object|absent}.
bool parse_message(const std::string& text, Invocation* out, std::string* error);

}  // namespace fw
