#pragma once
// Reading the arguments of page commands. Each helper answers the call with a
// clear error and returns false when an argument is missing or of the wrong kind.
#include <filesystem>
#include <string>

#include "framework/app.h"
#include "framework/bridge.h"
#include "framework/json.h"
#include "framework/result.h"

namespace fw::detail {

inline const Json* find_arg(const Invocation& call, const char* name) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(name);
  return it == call.args.end() ? nullptr : &*it;
}

// A member of an object argument (e.g. "options"); nullptr when either is absent
// or the argument is no object.
inline const Json* find_option(const Invocation& call, const char* object, const char* name) {
  const Json* o = find_arg(call, object);
  if (!o || !o->is_object()) return nullptr;
  auto it = o->find(name);
  return it == o->end() || it->is_null() ? nullptr : &*it;
}

inline bool string_arg(Invocation& call, const char* name, std::string* out) {
  const Json* v = find_arg(call, name);
  if (!v) {
    call.responder->reject(std::string("missing argument ") + name);
    return false;
  }
  if (!v->is_string()) {
    call.responder->reject(std::string("argument ") + name + " must be a string");
    return false;
  }
  *out = v->get<std::string>();
  return true;
}

inline bool int_arg(Invocation& call, const char* name, long long* out) {
  const Json* v = find_arg(call, name);
  if (!v) {
    call.responder->reject(std::string("missing argument ") + name);
    return false;
  }
  if (v->is_number_integer() || v->is_number_unsigned()) {
    *out = v->get<long long>();
    return true;
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (d >= -9.0e18 && d <= 9.0e18 && d == static_cast<double>(static_cast<long long>(d))) {
      *out = static_cast<long long>(d);
      return true;
    }
  }
  call.responder->reject(std::string("argument ") + name + " must be an integer");
  return false;
}

inline Json value_arg(const Invocation& call, const char* name) {
  const Json* v = find_arg(call, name);
  return v ? *v : Json();
}

// A boolean member of "options"; `fallback` when it is absent. A value of
// another kind is refused.
inline bool bool_option(Invocation& call, const char* name, bool fallback, bool* out) {
  const Json* v = find_option(call, "options", name);
  if (!v) {
    *out = fallback;
    return true;
  }
  if (!v->is_boolean()) {
    call.responder->reject(std::string("option ") + name + " must be true or false");
    return false;
  }
  *out = v->get<bool>();
  return true;
}

// The folder a page names: "AppData", "AppLocalData", "AppLog", "Temp",
// "Resource", "Home", "Desktop", "Picture", "Video", "Download", "Document",
// plus "AppConfig", "AppCache", "Audio", "Public", "Template", "Cache",
// "Config", "Data", "LocalData".
Result<std::filesystem::path> base_directory(const App& app, const std::string& name);

// Answers the call with null, or with the failure's text.
inline void settle(Invocation& call, const Result<void>& r) {
  if (r) call.responder->resolve(Json());
  else call.responder->reject(r.error());
}

}  // namespace fw::detail
