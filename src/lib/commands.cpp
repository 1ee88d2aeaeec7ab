/*
 * Takes a call by name, finds its table entry, converts the JSON arguments to the declared types
 * and runs the function, either on the calling thread or as a spawned task. The outcome goes back
 * through the call's responder: a value resolves it, while a bad argument, a failure or an
 * exception rejects it. An unknown name is left unanswered for the caller to deal with.
 */
#include "lib/commands.h"

#include <cmath>
#include <exception>

#include "lib/command_table.h"
#include "lib/texts.h"

namespace vr_screenshot_lib {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib";

const char* expected(ArgType t) {
  switch (t) {
    case ArgType::Text: return "a string";
    case ArgType::U32: return "u32";
    case ArgType::I32: return "i32";
    case ArgType::F32: return "f32";
    case ArgType::Bool: return "a boolean";
    case ArgType::TextList: return "a sequence";
  }
  return "?";
}

// How a JSON value shows in a type failure.
std::string unexpected(const fw::Json& v) {
  switch (v.type()) {
    case fw::Json::value_t::null: return "null";
    case fw::Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case fw::Json::value_t::number_integer:
    case fw::Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case fw::Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump() adds the quotes and escapes, so ab shows as string "ab".
    case fw::Json::value_t::string: return "string " + v.dump();
    case fw::Json::value_t::array: return "sequence";
    case fw::Json::value_t::object: return "map";
    default: return "value";
  }
}

// For a value of the wrong kind; invalid_value is for a whole number of the right kind that is out
// of range.
std::string invalid_type(const fw::Json& v, const char* want) { return texts::invalid_type(unexpected(v), want); }
std::string invalid_value(const fw::Json& v, const char* want) { return texts::invalid_value(unexpected(v), want); }

// A whole JSON number within [lo, hi]; a float with a fraction is a type failure.
template <class T>
fw::Result<T> whole(const fw::Json& v, long long lo, long long hi, const char* want) {
  // Must come before the signed test, which also accepts unsigned values: 18446744073709551615
  // read as long long would turn into -1. The lower bound needs no check here, as both callers
  // pass zero or less.
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(hi)) return fw::fail(invalid_value(v, want));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<long long>();
    if (i < lo || i > hi) return fw::fail(invalid_value(v, want));
    return static_cast<T>(i);
  }
  // A float ends up here even without a fraction, such as 3.0.
  return fw::fail(invalid_type(v, want));
}

fw::Result<ArgValue> read_one(ArgType type, const fw::Json& v) {
  const char* want = expected(type);
  switch (type) {
    case ArgType::Text:
      if (!v.is_string()) return fw::fail(invalid_type(v, want));
      return ArgValue{v.get<std::string>()};
    case ArgType::U32: {
      auto r = whole<std::uint32_t>(v, 0, 4294967295LL, want);
      if (!r) return fw::fail(r.error());
      return ArgValue{*r};
    }
    case ArgType::I32: {
      auto r = whole<std::int32_t>(v, -2147483648LL, 2147483647LL, want);
      if (!r) return fw::fail(r.error());
      return ArgValue{*r};
    }
    case ArgType::F32:
      if (!v.is_number()) return fw::fail(invalid_type(v, want));
      return ArgValue{static_cast<float>(v.get<double>())};
    case ArgType::Bool:
      if (!v.is_boolean()) return fw::fail(invalid_type(v, want));
      return ArgValue{v.get<bool>()};
    case ArgType::TextList: {
      if (!v.is_array()) return fw::fail(invalid_type(v, want));
      std::vector<std::string> out;
      for (const auto& item : v) {
        // The failure describes the item, not the list: ["a", 5] reports integer `5`. An empty
        // list is accepted.
        if (!item.is_string()) return fw::fail(invalid_type(item, "a string"));
        out.push_back(item.get<std::string>());
      }
      return ArgValue{std::move(out)};
    }
  }
  return fw::fail("unknown argument type");
}

void answer(const fw::Invocation& call, CommandResult&& result) {
  if (result) call.responder->resolve(*result);
  else call.responder->reject(result.error());
}

void run_command(fw::App& app, const CommandSpec& spec, const fw::Invocation& call) {
  auto args = read_args(spec, call);
  if (!args) {
    call.responder->reject(args.error());
    return;
  }
  // The catches keep an exception, such as a wrong index or type in a lambda's reads, from leaving
  // the page without an answer.
  try {
    answer(call, spec.fn(app, *args, call));
  } catch (const std::exception& e) {
    LOG_ERROR("[", spec.name, "] ", e.what());
    call.responder->reject(texts::command_failed(spec.name, e.what()));
  } catch (...) {
    LOG_ERROR("[", spec.name, "] unknown failure");
    call.responder->reject(texts::command_failed(spec.name));
  }
}

}  // namespace

// Values are stored in the order of spec.args, which the lambdas' indexes depend on. Keys that the
// spec does not name are ignored.
fw::Result<Args> read_args(const CommandSpec& spec, const fw::Invocation& call) {
  std::vector<ArgValue> values;
  for (const auto& a : spec.args) {
    const std::string prefix = texts::invalid_args(a.key, spec.name);
    // Raw bytes have no keys, so the first argument fails; a command without arguments still runs.
    if (call.raw_payload) return fw::fail(prefix + texts::bytes_payload(spec.name, a.key));
    // A key that is present but null is not missing; it fails later as a type failure.
    if (!call.args.is_object() || !call.args.contains(a.key)) return fw::fail(prefix + texts::missing_key(spec.name, a.key));
    auto v = read_one(a.type, call.args.at(a.key));
    if (!v) return fw::fail(prefix + v.error());
    values.push_back(std::move(*v));
  }
  return Args(std::move(values));
}

const CommandSpec* find_command(const std::string& name) {
  for (const auto& c : command_table())
    if (name == c.name) return &c;
  return nullptr;
}

bool dispatch_command(fw::App& app, fw::Invocation& call) {
  const CommandSpec* spec = find_command(call.command);
  if (!spec) return false;
  // No switch of thread happens here, so Main entries need dispatch_command to be called on the
  // main thread.
  if (spec->run_on == RunOn::Main) {
    run_command(app, *spec, call);
  } else {
    // The call is copied because the caller's object may be gone when the task runs. app is held
    // by reference and must outlive the task.
    app.spawn([&app, spec, call] { run_command(app, *spec, call); });
  }
  // Means the name was found, not that the command succeeded or has finished.
  return true;
}

}  // namespace vr_screenshot_lib
