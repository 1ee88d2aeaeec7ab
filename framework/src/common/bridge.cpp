// Answers to page calls, and the parsing of posted messages.
#include "framework/bridge.h"

namespace fw {

namespace {

// Deeper nesting than this is refused before parsing, so a hostile message
// cannot exhaust the stack of the recursive parser.
constexpr int kMaxDepth = 256;

bool nesting_within(const std::string& text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

}  // namespace

Responder::~Responder() {
  if (!answered_.load()) answer(false, Json("command was dropped without an answer"));
}

void Responder::resolve(const Json& value) { answer(true, value); }

void Responder::reject(const std::string& message) { answer(false, Json(message)); }

void Responder::answer(bool ok, const Json& value) {
  if (answered_.exchange(true)) return;
  if (!sink_) return;
  try {
    sink_(ok, value);
  } catch (...) {
    // The sink belongs to the backend; nothing may escape into the caller. A
    // value it could not carry still gets the page an answer.
    try {
      sink_(false, Json("the answer could not be sent to the page"));
    } catch (...) {
    }
  }
}

bool parse_message(const std::string& text, Invocation* out, std::string* error) {
  auto fail_with = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!nesting_within(text, kMaxDepth)) return fail_with("the message is nested too deeply");
  Json msg = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded()) return fail_with("the message is not valid JSON");
  if (!msg.is_object()) return fail_with("the message is not a JSON object");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return fail_with("the message has no \"cmd\" text");
  if (cmd->get_ref<const std::string&>().empty()) return fail_with("the message's \"cmd\" is empty");

  bool raw = false;
  if (auto p = msg.find("payload"); p != msg.end() && p->is_string() && *p == "bytes") raw = true;
  if (auto r = msg.find("raw"); r != msg.end() && r->is_boolean() && r->get<bool>()) raw = true;

  Json args = Json::object();
  if (auto a = msg.find("args"); a != msg.end()) {
    // A call that carries bytes passes them on as they came (a string or an array).
    if (!a->is_object() && !raw) return fail_with("the message's \"args\" is not a JSON object");
    args = std::move(*a);
  }

  if (out) {
    out->command = cmd->get<std::string>();
    out->args = std::move(args);
    out->raw_payload = raw;
  }
  return true;
}

}  // namespace fw
