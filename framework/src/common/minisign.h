#pragma once
// minisign signatures, checked in full: the key id, the signature over the
// file (prehashed "ED": over its BLAKE2b-512 hash; legacy "Ed": over the file
// itself) and the global signature over the trusted comment.
#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace fw::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The two-line public-key file ("untrusted comment: …" and the key line).
Result<PublicKey> parse_public_key(std::string_view file_text);
// The Base64 text of that file, as configured.
Result<PublicKey> parse_public_key_base64(std::string_view base64);
// The four-line signature file.
Result<Signature> parse_signature(std::string_view file_text);

// What can be checked before the file is at hand: the key id and the global
// signature over the trusted comment.
Result<void> check_header(const PublicKey& key, const Signature& sig);

// The file's signature, fed in pieces. check_header first, then update, finish.
class Verifier {
 public:
  Verifier(const PublicKey& key, const Signature& sig);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;
  void update(const void* data, std::size_t size);
  Result<void> finish();

 private:
  PublicKey key_;
  Signature sig_;
  struct Hash;
  std::unique_ptr<Hash> hash_;      // prehashed
  std::vector<std::uint8_t> whole_;  // legacy: the file itself is signed
};

// All of it on one message.
Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view message);

// The value of the one "version:" field of a trusted comment (fields are
// separated by tabs or blanks); nothing when there is none or more than one.
std::optional<std::string> trusted_comment_version(std::string_view comment);

}  // namespace fw::minisign
