/*
 * Parses minisign public-key and signature files and checks them with libsodium. The parsers turn
 * text into fixed-size arrays and refuse wrong lengths or algorithm tags, so the checking code can
 * rely on the sizes. check_header compares the key ids and verifies the trusted comment; Verifier
 * then takes the message in pieces and checks the file's signature, and verify runs both on one
 * buffer. Verifier looks at neither the key id nor the trusted comment, which is why check_header
 * has to come first.
 */
#include "common/minisign.h"

#include <sodium.h>

#include "framework/files.h"

#include <cstring>
#include <mutex>

namespace fw::minisign {

namespace {

// Both paths into libsodium, check_header and the Verifier constructor, call this; the once flag
// lets them do so repeatedly and from several threads.
void init_sodium() {
  static std::once_flag once;
  // Picks the fastest implementations; verifying needs nothing more of it.
  std::call_once(once, [] { [[maybe_unused]] int rc = sodium_init(); });
}

// The lines of a text file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // A final line end adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\n" gives "a" and
  // "". The views point into `text`, which must outlive them.
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The last byte is printed first: 01 00 00 00 00 00 00 AB becomes "AB00000000000001".
std::string hex(const std::array<std::uint8_t, 8>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // minisign shows key ids as the little-endian number.
  for (int i = 7; i >= 0; --i) {
    out.push_back(digits[id[i] >> 4]);
    out.push_back(digits[id[i] & 15]);
  }
  return out;
}

std::optional<std::string> decoded(std::string_view base64) {
  auto r = base64_decode(base64);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
    return fail("the public key is not a minisign public-key file");
  auto raw = decoded(lines[1]);
  // 2 bytes of algorithm tag, 8 of key id and 32 of key make 42. The exact length keeps the
  // fixed-size copies below within the decoded bytes.
  if (!raw || raw->size() != 42) return fail("the public key line is not a minisign key");
  if (raw->compare(0, 2, "Ed") != 0) return fail("the public key is not an Ed25519 key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  auto text = decoded(base64);
  if (!text) return fail("the public key is not Base64 text");
  return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return fail("the signature is not a minisign signature file");
  auto raw = decoded(lines[1]);
  // 2 bytes of tag, 8 of key id and 64 of signature make 74.
  if (!raw || raw->size() != 74) return fail("the signature line is not a minisign signature");
  Signature s;
  // The two tags differ only in the case of the second letter. The flag later decides whether
  // Verifier hashes the message or collects it.
  if (raw->compare(0, 2, "ED") == 0) {
    s.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") == 0) {
    s.prehashed = false;
  } else {
    return fail("the signature uses an unknown algorithm");
  }
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  // Stored without its prefix, because the global signature covers only the text after it.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decoded(lines[3]);
  if (!global || global->size() != 64) return fail("the signature's global signature is not a signature");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

Result<void> check_header(const PublicKey& key, const Signature& sig) {
  init_sodium();
  // A matching id proves nothing by itself; comparing it first gives an error that names both keys
  // instead of a bare verification failure.
  if (key.key_id != sig.key_id)
    return fail("the signature was made with key " + hex(sig.key_id) + ", not with the trusted key " +
                hex(key.key_id));
  // The global signature covers the 64 signature bytes followed by the comment, so a 20-byte
  // comment makes 84 signed bytes. This ties the comment to this one file signature: a comment
  // moved over from another signature fails.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0)
    return fail("the signature's trusted comment does not verify");
  return {};
}

struct Verifier::Hash {
  crypto_generichash_state state;
};

Verifier::Verifier(const PublicKey& key, const Signature& sig) : key_(key), sig_(sig) {
  init_sodium();
  if (sig_.prehashed) {
    hash_ = std::make_unique<Hash>();
    // No key is used (null, length 0). The output length set here must match the one given to
    // crypto_generichash_final in finish.
    crypto_generichash_init(&hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
}

// Defaulted here and not in the header, because unique_ptr needs the complete Hash type to delete
// it.
Verifier::~Verifier() = default;

void Verifier::update(const void* data, std::size_t size) {
  // hash_ exists only for prehashed signatures, so it doubles as the mode. In legacy mode the
  // whole message stays in memory until finish, as the detached check takes it as one buffer.
  if (hash_) {
    crypto_generichash_update(&hash_->state, static_cast<const unsigned char*>(data), size);
  } else {
    const auto* p = static_cast<const std::uint8_t*>(data);
    whole_.insert(whole_.end(), p, p + size);
  }
}

Result<void> Verifier::finish() {
  int rc;
  if (hash_) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // This uses up the hash state, so finish is for one call, with no update after it.
    crypto_generichash_final(&hash_->state, digest, sizeof digest);
    rc = crypto_sign_verify_detached(sig_.signature.data(), digest, sizeof digest, key_.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig_.signature.data(), whole_.data(), whole_.size(), key_.key.data());
  }
  if (rc != 0) return fail("the file's signature does not verify");
  return {};
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (auto r = check_header(key, sig); !r) return r;
  Verifier v(key, sig);
  v.update(message.data(), message.size());
  return v.finish();
}

// "timestamp:1\tversion:1.2.0" gives "1.2.0". A bare "version:" gives an empty string, which
// differs from nothing.
std::optional<std::string> trusted_comment_version(std::string_view comment) {
  std::optional<std::string> found;
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == '\t' || comment[i] == ' ')) ++i;
    size_t j = i;
    while (j < comment.size() && comment[j] != '\t' && comment[j] != ' ') ++j;
    std::string_view field = comment.substr(i, j - i);
    if (starts_with(field, "version:")) {
      // A second field voids the first even when both hold the same value, so no choice between
      // them is ever made.
      if (found) return std::nullopt;
      found = std::string(field.substr(8));
    }
    i = j;
  }
  return found;
}

}  // namespace fw::minisign
