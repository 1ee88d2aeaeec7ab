#include "setup/system.h"

#include <openssl/evp.h>

#include <cstdio>
#include <iostream>

#include "utils/store.h"

#ifndef TOVIK_DEVICE_KEY
#define TOVIK_DEVICE_KEY "vrsk"
#endif

namespace vr_screenshot_lib::setup::system {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::setup::system";
using utils::store::get_store_value;
using utils::store::set_store_value;
}  // namespace

std::string machine_facts(const fw::OsInfo& os) {
  return os.machine_id + os.physical_cores + os.cpu_vendor + os.os_long_version;
}

std::string device_id(const std::string& facts, const std::string& key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(facts.data()), facts.size(), mac, sizeof mac,
                 &len) ||
      len != 16) {
    return {};
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out.push_back(hex[mac[i] >> 4]);
    out.push_back(hex[mac[i] & 15]);
  }
  return out;
}

void store(fw::App& app) {
  const std::string id = device_id(machine_facts(app.os()), TOVIK_DEVICE_KEY);
  if (id.empty()) {
    LOG_ERROR("[store] 设备标识计算失败");
  } else {
    set_store_value(app, "deviceId", id);
    std::cout << "deviceId: " << id << std::endl;
  }

  if (auto save_time = get_store_value(app, "save_time", "init"); !save_time) {
    LOG_ERROR("Failed to create store: ", save_time.error());
    return;
  } else if (save_time->is_string() && save_time->get<std::string>() == "init") {
    set_store_value(app, "save_time", "permanent");
  }

  if (auto auto_save = get_store_value(app, "copy_auto_save", true); auto_save && *auto_save == true) {
    set_store_value(app, "copy_auto_save", true);
  }
}

}  // namespace vr_screenshot_lib::setup::system
