#pragma once
// The updater: asks the update server whether a newer version exists, and
// installs it in place of this executable once its minisign signature is
// checked with the configured public key.
//
// The manifest, at the configured endpoint:
//   {"version": "1.2.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}}}
// where "signature" is the Base64 text of the package's .minisig file and the
// package is the new executable. HTTP 204 means no update. The manifest is not
// signed itself, so the signature's trusted comment must name the same version
// ("version:1.2.0"): an older package cannot be offered as a newer one.
// Blocking calls: run them on a task.
#include <atomic>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace fw {

class App;

struct Update {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // Base64 of the .minisig file
};

struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;           // Base64 of the minisign public-key file
  std::string current_version;
  std::string ca_file;          // empty: the system's certificate store
  std::filesystem::path target; // empty: this executable, as found at start-up
  std::shared_ptr<const std::atomic<bool>> stop;  // set: the download ends
};

inline constexpr std::uint64_t kMaxUpdateBytes = 256ull << 20;

// "linux-x86_64" on this build's machine ("linux-aarch64", …).
std::string update_platform();

// The manifest's answer: nothing for HTTP 204 or a version that is not newer.
Result<std::optional<Update>> read_manifest(long status, std::string_view body, std::string_view platform,
                                            std::string_view current_version);

class Updater {
 public:
  // From the application's configuration: exactly one endpoint and a valid key.
  static Result<Updater> from_app(const App& app);
  static Result<Updater> make(UpdaterSettings settings);

  Result<std::optional<Update>> check() const;

  // Once per chunk received: its size and the expected total, when the server
  // sent one.
  using OnChunk = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
  // Checks what can be checked of the signature, downloads the package into
  // "<target>.new" (mode 0755) beside the target, checks the signature over
  // it, then renames it over the target. A failure leaves the target as it was
  // and no "<target>.new"; a folder that cannot be written ends before the
  // download. `on_finished` runs once the download has ended.
  Result<void> download_and_install(const Update& update, const OnChunk& on_chunk,
                                    const std::function<void()>& on_finished) const;

  const std::filesystem::path& target() const { return settings_.target; }

 private:
  explicit Updater(UpdaterSettings s) : settings_(std::move(s)) {}
  UpdaterSettings settings_;
};

}  // namespace fw
