/*
 * Reads the JSON grant and scope files from the folder that TOVIK_CONFIG_DIR names and turns them
 * into the framework's Capability and Scopes values. A file that cannot be opened, a lack of
 * capability files or an empty allow list fails the running test, yet the helper still returns a
 * value.
 */
#pragma once
// The application's shipped grant and scope files, read as the build turns
// them into the context, so the framework's checks are tested on the real data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/json.h"

namespace fwtest {

inline std::filesystem::path shipped_config_dir() {
  return std::filesystem::path(TOVIK_CONFIG_DIR).lexically_normal();
}

inline fw::Json read_shipped_json(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    ADD_FAILURE() << "cannot read " << file;
    return fw::Json::object();
  }
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  return fw::Json::parse(in, nullptr, false);
}

// A missing key gives an empty list, while an element that is not a string makes get throw.
inline std::vector<std::string> strings_of(const fw::Json& j, const char* key) {
  std::vector<std::string> out;
  if (j.contains(key)) {
    for (const auto& v : j[key]) out.push_back(v.get<std::string>());
  }
  return out;
}

inline std::vector<fw::Capability> shipped_capabilities() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(shipped_config_dir() / "capabilities")) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  // Directory iteration has no fixed order; sorting keeps the result the same on each run.
  std::sort(files.begin(), files.end());
  std::vector<fw::Capability> caps;
  for (const auto& f : files) {
    fw::Json j = read_shipped_json(f);
    caps.push_back(fw::Capability{j.value("identifier", ""), strings_of(j, "windows"),
                                  strings_of(j, "permissions"), strings_of(j, "deny")});
  }
  EXPECT_FALSE(caps.empty()) << "no capability files in " << shipped_config_dir();
  return caps;
}

inline fw::Scopes shipped_scopes() {
  fw::Json j = read_shipped_json(shipped_config_dir() / "scopes.json");
  fw::Scopes s;
  // A section missing from the file becomes null on access, and strings_of then gives an empty
  // list.
  s.fs_allow = strings_of(j["fs"], "allow");
  s.fs_deny = strings_of(j["fs"], "deny");
  s.opener_urls = strings_of(j["opener"], "urls");
  s.open_path_allow = strings_of(j["openPath"], "allow");
  EXPECT_FALSE(s.fs_allow.empty());
  return s;
}

}  // namespace fwtest
