/*
 * Reads typed settings from the app's store through one shared lookup that keeps a failed read, an
 * absent key and a present value apart. The strict readers pass failures on to the caller, while
 * the lenient ones turn them into a default or an empty list. Monitor ids take an extra step:
 * entries are sorted into usable and dropped ones first, and the caller's policy then decides what
 * a dropped one means.
 */
#include "lib/settings.h"

#include <cmath>
#include <limits>

#include "framework/log.h"
#include "framework/store.h"

namespace vr_screenshot_lib::settings {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::settings";

// The stored value, nothing when the key is absent.
fw::Result<std::optional<fw::Json>> stored(fw::App& app, std::string_view key) {
  // The outer result is the store's failure and the inner optional an absent key, so callers test
  // them in that order before reaching the value.
  auto s = app.store();
  if (!s) return fw::fail("cannot read the settings: " + s.error());
  return (*s)->get(std::string(key));
}

}  // namespace

// The suffix is part of the stored key, so changing its spelling would lose the pins already
// saved.
std::string pinned_key(std::string_view dialog_label) { return std::string(dialog_label) + "_isToped"; }

// The range is checked before each cast, as narrowing would wrap: 4294967295 is accepted, but
// 4294967296 would turn into 0.
std::optional<std::uint32_t> monitor_id(const fw::Json& v) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= kMax) return static_cast<std::uint32_t>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= kMax) return static_cast<std::uint32_t>(n);
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2.0 gives 2 and 2.5 fails the floor test; NaN fails the first comparison and infinity the
    // last.
    if (d >= 0 && std::floor(d) == d && d <= kMax) return static_cast<std::uint32_t>(d);
  }
  return std::nullopt;
}

// Bad entries don't fail the parse: [1, "x", 2.0, -3] gives ids 1 and 2, with "x" and -3 dropped.
// Duplicates are kept.
fw::Result<ScreenIds> parse_screen_ids(const fw::Json& value) {
  if (!value.is_array()) return fw::fail(std::string(kScreenIds) + " is not a list: " + value.dump());
  ScreenIds out;
  for (const auto& entry : value) {
    if (auto id = monitor_id(entry)) out.ids.push_back(*id);
    else out.dropped.push_back(entry);
  }
  return out;
}

fw::Result<std::vector<std::uint32_t>> read_screen_ids(fw::App& app, BadEntry on_bad) {
  auto value = stored(app, kScreenIds);
  if (!value) return fw::fail(value.error());
  if (!*value) return std::vector<std::uint32_t>();
  auto parsed = parse_screen_ids(**value);
  if (!parsed) return fw::fail(parsed.error());
  // Under Fail the first dropped entry ends the read, so no partial list is returned.
  for (const auto& entry : parsed->dropped) {
    if (on_bad == BadEntry::Fail)
      return fw::fail(std::string(kScreenIds) + " holds an entry that is no monitor id: " + entry.dump());
    LOG_WARN("[", kScreenIds, "] left out the entry ", entry.dump(), ", which is no monitor id");
  }
  return std::move(parsed->ids);
}

fw::Result<bool> read_bool(fw::App& app, std::string_view key, bool fallback) {
  auto value = stored(app, key);
  if (!value) return fw::fail(value.error());
  if (!*value) return fallback;
  if (!(*value)->is_boolean()) return fw::fail(std::string(key) + " is not a boolean: " + (*value)->dump());
  return (*value)->get<bool>();
}

bool read_flag(fw::App& app, std::string_view key) {
  auto value = stored(app, key);
  // A store failure gives false without a log line; only a wrong type warns.
  if (!value || !*value) return false;
  if (!(*value)->is_boolean()) {
    LOG_WARN("[", key, "] holds ", (*value)->dump(), ", not a boolean; read as false");
    return false;
  }
  return (*value)->get<bool>();
}

bool read_bool_or(fw::App& app, std::string_view key, bool fallback) {
  auto value = stored(app, key);
  if (!value || !*value || !(*value)->is_boolean()) return fallback;
  return (*value)->get<bool>();
}

// An empty result doesn't tell the caller whether the list was empty, absent or unreadable.
std::vector<std::string> read_texts(fw::App& app, std::string_view key) {
  std::vector<std::string> out;
  auto value = stored(app, key);
  if (!value || !*value || !(*value)->is_array()) return out;
  for (const auto& e : **value)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

fw::Result<bool> read_copy_auto_save(fw::App& app) { return read_bool(app, kCopyAutoSave, false); }

fw::Result<std::string> read_shortcut(fw::App& app, std::string_view key) {
  auto value = stored(app, key);
  if (!value) return fw::fail(value.error());
  // Only an absent key gets the marker; a stored empty text is returned as it is, which keeps
  // "turned off" distinct from "not chosen yet".
  if (!*value) return std::string(kFirstRegistry);
  if (!(*value)->is_string()) return fw::fail(std::string(key) + " holds " + (*value)->dump() + ", not a text");
  return (*value)->get<std::string>();
}

}  // namespace vr_screenshot_lib::settings
