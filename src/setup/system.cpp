#include "setup/system.h"

// OpenSSL 3 marks the plain MD5_* calls deprecated in favour of EVP (see device_id).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "framework/files.h"
#include "framework/autostart.h"
#include "framework/shortcuts.h"
#include "lib/labels.h"
#include "lib/settings.h"
#include "setup/actions.h"
#include "utils/store.h"
#include "utils/system.h"

#ifndef TOVIK_DEVICE_KEY
#define TOVIK_DEVICE_KEY "vrsk"
#endif

namespace vr_screenshot_lib::setup::system {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::setup::system";
using utils::store::get_store_value;
using utils::store::set_store_value;
using settings::kFirstRegistry;

// One kind of shortcut: its built-in combinations, its settings keys, its
// handler and its log texts.
struct Kind {
  const std::array<const char*, 4>& candidates;
  const char* stored_key;
  const char* conflicts_key;
  const char* conflict_warning;  // followed by "{text} -> {error}"
  const char* failure;           // the same
  fw::Result<void> (*register_fn)(fw::App&, const std::string&);
};

const Kind kScreenshot{SCREENSHOT_SHORTCUT_CANDIDATES,
                       settings::kShortcutScreenshot,
                       settings::kShortcutConflicts,
                       "Shortcut conflicted: ",
                       "Failed to register screenshot shortcut: ",
                       register_screenshot_shortcut};
const Kind kRecording{RECORDING_SHORTCUT_CANDIDATES,
                      settings::kShortcutRecording,
                      settings::kRecordingShortcutConflicts,
                      "Recording shortcut conflicted: ",
                      "Failed to register recording shortcut: ",
                      register_recording_shortcut};

// The built-in combinations another program holds, in table order. Each free
// one is registered and freed again at once.
std::vector<std::string> probe(fw::App& app, const Kind& kind) {
  std::vector<std::string> conflicts;
  for (const char* text : kind.candidates) {
    if (auto r = fw::register_shortcut(app, text); r) {
      if (auto u = fw::unregister_shortcut(app, text); !u) LOG_ERROR("[global_shortcut] ", u.error());
    } else {
      conflicts.emplace_back(text);
      LOG_WARN(kind.conflict_warning, text, " -> ", r.error());
    }
  }
  return conflicts;
}

// A list as ["a", "b"], [] when empty.
std::string list_text(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : list[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

// The stored choice: a combination, "" (turned off) or "first_registry" (none
// made yet, or a value that is no text).
std::string stored_choice(fw::App& app, const Kind& kind) {
  auto v = settings::read_shortcut(app, kind.stored_key);
  if (!v) {
    LOG_WARN("[global_shortcut] ", v.error(), "; read as no choice made");
    return kFirstRegistry;
  }
  return *v;
}

void tell_main(fw::App& app) { app.emit_to(labels::kMain, "sync_setting", fw::Json()); }

// The stored choice first, then the free built-in combinations; the first that
// registers is stored. The empty text stops the walk with nothing registered.
void register_kind(fw::App& app, const Kind& kind, const std::string& stored,
                   const std::vector<std::string>& conflicts) {
  std::vector<std::string> walk = {stored};
  for (const char* text : kind.candidates)
    if (std::find(conflicts.begin(), conflicts.end(), text) == conflicts.end()) walk.emplace_back(text);
  for (const auto& text : walk) {
    if (text == kFirstRegistry) continue;
    if (text.empty()) {
      tell_main(app);
      return;
    }
    if (auto r = kind.register_fn(app, text); r) {
      set_store_value(app, kind.stored_key, text);
      tell_main(app);
      return;
    } else {
      LOG_ERROR(kind.failure, text, " -> ", r.error());
    }
  }
}

void on_screenshot_key(fw::App& app, const std::string& shortcut, const fw::ShortcutEvent& event) {
  if (event.state != fw::ShortcutState::Pressed) return;
  std::cout << "Screenshot shortcut \"" << shortcut << "\" pressed" << std::endl;
  start(app, &EntryActions::open_screenshot);
}

void on_recording_key(fw::App& app, const std::string& shortcut, const fw::ShortcutEvent& event) {
  if (event.state != fw::ShortcutState::Pressed) return;
  std::cout << "Recording shortcut \"" << shortcut << "\" pressed" << std::endl;
  start(app, &EntryActions::open_screen_recording);
}

}  // namespace

// Where the desktop binds the keys itself, it starts the program with these
// arguments, which start the same actions in the running instance.
fw::Result<void> register_screenshot_shortcut(fw::App& app, const std::string& text) {
  return fw::register_shortcut(app, text, on_screenshot_key,
                               fw::ShortcutAction{"screenshot", "TovikAI截图 截图", {"--screenshot"}});
}

fw::Result<void> register_recording_shortcut(fw::App& app, const std::string& text) {
  return fw::register_shortcut(app, text, on_recording_key,
                               fw::ShortcutAction{"recording", "TovikAI截图 录屏", {"--record"}});
}

void global_shortcut(fw::App& app) {
  if (auto r = fw::unregister_all_shortcuts(app); !r) LOG_ERROR("[global_shortcut] ", r.error());

  const auto conflicts = probe(app, kScreenshot);
  set_store_value(app, kScreenshot.conflicts_key, fw::Json(conflicts));
  const auto recording_conflicts = probe(app, kRecording);
  set_store_value(app, kRecording.conflicts_key, fw::Json(recording_conflicts));
  LOG_INFO("conflicts: ", list_text(conflicts));
  LOG_INFO("recording_shortcut_conflicts: ", list_text(recording_conflicts));

  const std::string screenshot = stored_choice(app, kScreenshot);
  const std::string recording = stored_choice(app, kRecording);
  register_kind(app, kScreenshot, screenshot, conflicts);
  register_kind(app, kRecording, recording, recording_conflicts);
}

void auto_start(fw::App& app) {
  if (settings::read_bool_or(app, settings::kAutoStart, true)) {
    if (auto r = fw::enable_autostart(app); !r) LOG_ERROR("Failed auto start enable: ", r.error());
  } else {
    if (auto r = fw::disable_autostart(app); !r) LOG_ERROR("Failed auto start disable: ", r.error());
  }
}

void run_update(fw::App& app) {
  if (auto r = utils::system::update(app); !r) std::cerr << r.error() << std::endl;
}

void updater(fw::App& app) {
  app.spawn([&app] { run_update(app); });
}

std::string machine_facts(const fw::OsInfo& os) {
  return os.machine_id + os.physical_cores + os.cpu_vendor + os.os_long_version;
}

// HMAC-MD5 (RFC 2104) over OpenSSL's plain MD5. The EVP route gives the same
// bytes, but its first use sets up OpenSSL's provider machinery: about 2 MiB
// more of the program's memory, at start-up, for one hash.
std::string device_id(const std::string& facts, const std::string& key) {
  constexpr std::size_t kBlock = 64;
  unsigned char padded[kBlock] = {};
  if (key.size() > kBlock) {
    MD5(reinterpret_cast<const unsigned char*>(key.data()), key.size(), padded);
  } else {
    std::copy(key.begin(), key.end(), padded);
  }
  unsigned char inner_pad[kBlock], outer_pad[kBlock];
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner_pad[i] = padded[i] ^ 0x36;
    outer_pad[i] = padded[i] ^ 0x5c;
  }
  unsigned char inner[MD5_DIGEST_LENGTH], mac[MD5_DIGEST_LENGTH];
  MD5_CTX ctx;
  if (!MD5_Init(&ctx) || !MD5_Update(&ctx, inner_pad, kBlock) || !MD5_Update(&ctx, facts.data(), facts.size()) ||
      !MD5_Final(inner, &ctx) || !MD5_Init(&ctx) || !MD5_Update(&ctx, outer_pad, kBlock) ||
      !MD5_Update(&ctx, inner, sizeof inner) || !MD5_Final(mac, &ctx)) {
    return {};
  }
  return fw::hex_encode(std::string_view(reinterpret_cast<const char*>(mac), sizeof mac));
}

void store(fw::App& app) {
  const std::string id = device_id(machine_facts(app.os()), TOVIK_DEVICE_KEY);
  if (id.empty()) {
    LOG_ERROR("[store] 设备标识计算失败");
  } else {
    set_store_value(app, settings::kDeviceId, id);
    std::cout << "deviceId: " << id << std::endl;
  }

  if (auto save_time = get_store_value(app, settings::kSaveTime, "init"); !save_time) {
    LOG_ERROR("Failed to create store: ", save_time.error());
    return;
  } else if (save_time->is_string() && save_time->get<std::string>() == "init") {
    set_store_value(app, settings::kSaveTime, "permanent");
  }

  if (auto auto_save = settings::read_bool(app, settings::kCopyAutoSave, true); auto_save && *auto_save) {
    set_store_value(app, settings::kCopyAutoSave, true);
  }
}

}  // namespace vr_screenshot_lib::setup::system
