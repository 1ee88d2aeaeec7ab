#pragma once
// The application's commands: each name with its arguments' declared types,
// where it runs, and the function that implements it.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "framework/app.h"

namespace vr_screenshot_lib {

enum class ArgType { Text, U32, I32, F32, Bool, TextList };

struct ArgSpec {
  const char* key;
  ArgType type;
};

using ArgValue = std::variant<std::string, std::uint32_t, std::int32_t, float, bool, std::vector<std::string>>;

// The arguments of one call, read in the table's order.
class Args {
 public:
  explicit Args(std::vector<ArgValue> v) : v_(std::move(v)) {}
  const std::string& text(size_t i) const { return std::get<std::string>(v_.at(i)); }
  std::uint32_t u32(size_t i) const { return std::get<std::uint32_t>(v_.at(i)); }
  std::int32_t i32(size_t i) const { return std::get<std::int32_t>(v_.at(i)); }
  float f32(size_t i) const { return std::get<float>(v_.at(i)); }
  bool boolean(size_t i) const { return std::get<bool>(v_.at(i)); }
  const std::vector<std::string>& texts(size_t i) const { return std::get<std::vector<std::string>>(v_.at(i)); }
  size_t size() const { return v_.size(); }
  const ArgValue& operator[](size_t i) const { return v_.at(i); }

 private:
  std::vector<ArgValue> v_;
};

// What a command answers: a JSON value (null for nothing), or its failure text.
using CommandResult = fw::Result<fw::Json>;
using CommandFn = std::function<CommandResult(fw::App&, const Args&, const fw::Invocation&)>;

enum class RunOn { Main, Task };

struct CommandSpec {
  const char* name;
  std::vector<ArgSpec> args;
  RunOn run_on;
  CommandFn fn;
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(const std::string& name);

// Reads the arguments of `spec` out of a call. The first argument that fails is
// reported as "invalid args `{key}` for command `{command}`: {reason}".
fw::Result<Args> read_args(const CommandSpec& spec, const fw::Invocation& call);

}  // namespace vr_screenshot_lib
