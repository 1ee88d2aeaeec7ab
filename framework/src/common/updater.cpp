/*
 * Asks an update server for a newer version and swaps the target program for the package it
 * offers. Settings are vetted when an Updater is made; a check then turns the server's manifest
 * into an Update, or an empty optional when there is nothing newer. Installing takes that Update,
 * streams its package into a file beside the target and renames it into place. The signature is
 * checked in two halves: header and version before the download, the package bytes after it.
 * Failures come back as a Result with a message.
 */
#include "framework/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/minisign.h"
#include "common/semver.h"
#include "framework/app.h"
#include "framework/files.h"
#include "framework/https.h"
#include "framework/json.h"
#include "framework/paths.h"

namespace fw {

namespace {

constexpr std::uint64_t kMaxManifestBytes = 1u << 20;

// Gives null both for an absent key and for a value that is not a string. The pointer reaches into
// `object`, so the text must be copied before that Json goes away.
const std::string* text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The package file beside the target, removed again unless it was installed.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartFile() {
    // Still open here when install() was not reached or stopped early; once install() has closed
    // it, fd_ is -1 and is not closed twice.
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  Result<void> open() {
    // O_TRUNC empties a file left by an earlier run, and O_NOFOLLOW refuses a symbolic link at
    // this name instead of writing through it.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd_ < 0) {
      kept_ = true;  // nothing of ours to remove
      return fail("cannot write the update beside " + path_.parent_path().string() + ": " + errno_text(errno));
    }
    return {};
  }
  bool write(const char* data, std::size_t size, std::string* why) {
    while (size > 0) {
      // A write may take only part of the data: of 10000 bytes with 4096 taken, the next round
      // offers the remaining 5904.
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        *why = "cannot write " + path_.string() + ": " + errno_text(errno);
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // The order matters: mode and contents are settled and flushed before the rename, so the
  // target's name does not come to stand for a half-written program.
  Result<void> install(const std::filesystem::path& target) {
    if (::fchmod(fd_, 0755) != 0) return fail("cannot make the update executable: " + errno_text(errno));
    if (::fsync(fd_) != 0) return fail("cannot write " + path_.string() + ": " + errno_text(errno));
    if (::close(fd_) != 0) {
      // Linux gives up the descriptor even when close fails, so the destructor must not close that
      // number again.
      fd_ = -1;
      return fail("cannot write " + path_.string() + ": " + errno_text(errno));
    }
    fd_ = -1;
    if (::rename(path_.c_str(), target.c_str()) != 0)
      return fail("cannot put the update in place of " + target.string() + ": " + errno_text(errno));
    // The part file's old name is gone after the rename, so the destructor has nothing to unlink.
    kept_ = true;
    // The rename itself reaches the disk with the folder.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced is not an error: the new program is already in
    // place.
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

// Chosen when the program is built, and used as the key into the manifest's "platforms": a 32-bit
// x86 build asks for linux-i686 even on a 64-bit machine.
std::string update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Result<std::optional<Update>> read_manifest(long status, std::string_view body, std::string_view platform,
                                            std::string_view current_version) {
  if (status == 204) return std::optional<Update>();
  if (status != 200) return fail("the update server answered HTTP " + std::to_string(status));
  // With exceptions turned off, malformed text yields a discarded value, which the next line turns
  // into an error.
  Json manifest = Json::parse(body.begin(), body.end(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return fail("the update manifest is not a JSON object");
  const std::string* version = text_field(manifest, "version");
  if (!version) return fail("the update manifest names no version");
  auto offered = semver::parse(*version);
  if (!offered) return fail("the update manifest's version: " + offered.error());
  auto running = semver::parse(current_version);
  if (!running) return fail("the running version: " + running.error());
  // Running 1.4.0, an offer of 1.4.0 or 1.3.9 ends here as no update. The platforms are looked at
  // only for a newer version, so a missing package is no error before that.
  if (semver::compare(*offered, *running) <= 0) return std::optional<Update>();

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return fail("the update manifest lists no platforms");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return fail("the update manifest has no package for " + std::string(platform));
  const std::string* url = text_field(*entry, "url");
  const std::string* signature = text_field(*entry, "signature");
  if (!url || !signature) return fail("the update manifest's " + std::string(platform) + " entry lacks its url or signature");
  Update u;
  u.version = *version;
  if (auto* notes = text_field(manifest, "notes")) u.notes = *notes;
  if (auto* date = text_field(manifest, "pub_date")) u.pub_date = *date;
  u.url = *url;
  u.signature = *signature;
  return std::optional<Update>(std::move(u));
}

Result<Updater> Updater::from_app(const App& app) {
  const auto& config = app.context().updater;
  if (!config) return fail("no updater is configured");
  if (config->endpoints.size() != 1) return fail("the updater needs exactly one endpoint");
  UpdaterSettings s;
  s.endpoint = config->endpoints.front();
  s.pubkey = config->pubkey;
  s.current_version = app.context().version;
  s.ca_file = app.context().https_ca_file;
  s.stop = app.ending();
  return make(std::move(s));
}

Result<Updater> Updater::make(UpdaterSettings settings) {
  if (settings.endpoint.rfind("https://", 0) != 0) return fail("the update endpoint " + settings.endpoint + " is not https");
  if (settings.pubkey.empty()) return fail("no public key is configured for updates");
  // Parsed only to reject a bad key early; the text is what is kept, and download_and_install()
  // parses it again.
  if (auto k = minisign::parse_public_key_base64(settings.pubkey); !k) return fail("the update public key: " + k.error());
  if (settings.target.empty()) {
    settings.target = executable_path();
    if (settings.target.empty()) return fail("cannot find this program's path");
  }
  return Updater(std::move(settings));
}

Result<std::optional<Update>> Updater::check() const {
  https::Options o;
  o.ca_file = settings_.ca_file;
  o.max_bytes = kMaxManifestBytes;
  o.stop = settings_.stop;
  auto answer = https::get(settings_.endpoint, o);
  if (!answer) return fail(answer.error());
  return read_manifest(answer->status, answer->body, update_platform(), settings_.current_version);
}

// `on_chunk` gets the size of each chunk, not a running sum. `on_finished` means the download is
// complete, not that the signature held or the update is installed.
Result<void> Updater::download_and_install(const Update& update, const OnChunk& on_chunk,
                                           const std::function<void()>& on_finished) const {
  auto key = minisign::parse_public_key_base64(settings_.pubkey);
  if (!key) return fail("the update public key: " + key.error());
  auto sig_text = base64_decode(update.signature);
  if (!sig_text) return fail("the update's signature: " + sig_text.error());
  auto sig = minisign::parse_signature(*sig_text);
  if (!sig) return fail("the update's signature: " + sig.error());
  if (auto r = minisign::check_header(*key, *sig); !r) return fail("the update's signature: " + r.error());
  auto signed_version = minisign::trusted_comment_version(sig->trusted_comment);
  if (!signed_version) return fail("the update's signature names no single version in its trusted comment");
  // Compared as text: a signature naming 1.3.0 cannot go with an update announced as 1.4.0.
  if (*signed_version != update.version)
    return fail("the update's signature is for version " + *signed_version + ", not " + update.version);

  // The suffix keeps the file in the target's own folder, as /opt/tool.new for /opt/tool, so the
  // rename need not cross file systems.
  PartFile part(std::filesystem::path(settings_.target.string() + ".new"));
  if (auto r = part.open(); !r) return r;

  minisign::Verifier verifier(*key, *sig);
  https::Options o;
  o.ca_file = settings_.ca_file;
  o.max_bytes = kMaxUpdateBytes;
  o.stop = settings_.stop;
  auto status = https::download(update.url, o,
                                [&](const char* data, std::size_t size, std::optional<std::uint64_t> total,
                                    std::string* why) {
                                  if (!part.write(data, size, why)) return false;
                                  // The verifier sees the same bytes in the same order as the
                                  // file, so the package need not be read back.
                                  verifier.update(data, size);
                                  if (on_chunk) on_chunk(size, total);
                                  return true;
                                });
  if (!status) return fail(status.error());
  if (*status != 200) return fail("the update server answered HTTP " + std::to_string(*status) + " for the package");
  if (on_finished) on_finished();
  // Must come before install(); on failure the part file is removed as `part` goes out of scope.
  if (auto r = verifier.finish(); !r) return fail("the update's signature: " + r.error());
  return part.install(settings_.target);
}

}  // namespace fw
