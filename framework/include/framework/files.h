#pragma once
// Whole-file reading, atomic whole-file writing and the byte encodings the
// application uses (Base64, hex, UTF-8 checking): one helper for each job.
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace fw {

// The system's text for an errno value ("No such file or directory").
std::string errno_text(int error_number);

// The whole content of the file at `path`. Fails with
// "cannot read <path>: <reason>"; a folder is an error too ("... it is a folder").
Result<std::string> read_file(const std::filesystem::path& path);

struct WriteOptions {
  // The permissions of a new file (the process umask applies).
  unsigned mode = 0644;
  // A regular file that is replaced keeps its own permissions instead of `mode`.
  bool keep_mode = true;
  // Flushes the file to disk before the rename and the folder after it.
  bool sync = true;
  // Creates the missing folders above `path`.
  bool create_parents = false;
};

// Replaces (or creates) the file at `path` with `bytes` so that a reader sees
// the old content or the new, never a part: a temporary file beside the target
// (created exclusively, never through a symlink), then a rename. On every
// failure the temporary file is removed and the target is untouched; the error
// reads "cannot write <path>: <reason>".
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               const WriteOptions& options = {});

// Standard Base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// Strict Base64: standard alphabet, padded to a multiple of 4, no white space,
// unused bits of the last symbol zero. Fails with "invalid Base64: <why>".
Result<std::string> base64_decode(std::string_view text);

// Lower-case hex, two digits per byte.
std::string hex_encode(std::string_view bytes);

// True when `text` is well-formed UTF-8 with no NUL byte: shortest forms only,
// no UTF-16 surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);
// The text with every byte that starts no well-formed sequence (as above)
// replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace fw
