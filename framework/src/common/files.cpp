// Whole-file reading, atomic writing and the byte encodings.
#include "framework/files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

// Reads and writes whole files and converts bytes to Base64, hex and UTF-8, with file failures
// returned as a Result whose text names the path and the system's reason. The writer fills a
// temporary file beside the target, then renames it over the target, so a reader opening the path
// sees the old bytes or the new ones. The temporary name gets its random part from the hex
// encoder. The two public UTF-8 functions walk the text with one shared sequence checker, so they
// agree on what is well formed.
std::string errno_text(int error_number) {
  char buf[256];
  // The GNU form: gives a pointer to the text, which may or may not be `buf`.
  return ::strerror_r(error_number, buf, sizeof buf);
}

// The size from fstat just reserves memory; the loop reads to the end of the file, so a file that
// grows meanwhile, or a pipe or /proc entry that reports size 0, is still read whole.
Result<std::string> read_file(const fs::path& path) {
  auto failed = [&](const std::string& why) { return fail("cannot read " + path.string() + ": " + why); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return failed(errno_text(e));
  }
  // Opening a folder for reading succeeds and the failure would come at the first read, so it is
  // caught here with a clearer reason.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failed("it is a folder");
  }
  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return failed(errno_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// Eight random bytes as hex, for a temporary name no one else guesses.
std::string random_suffix() {
  unsigned char raw[8];
  // GRND_NONBLOCK fails instead of waiting when the kernel's generator is not ready yet;
  // random_device then fills all eight bytes.
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    std::random_device rd;
    for (unsigned char& c : raw) c = static_cast<unsigned char>(rd());
  }
  return hex_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

}  // namespace

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  auto failed = [&](const std::string& why) -> Result<void> {
    return fail("cannot write " + path.string() + ": " + why);
  };
  const fs::path name = path.filename();
  // A path such as "logs/" has an empty last part, and "." and ".." are folders, so there is no
  // file to rename onto.
  if (name.empty() || name == "." || name == "..") return failed("no file name");
  fs::path dir = path.parent_path();
  // A bare "notes.txt" has an empty parent, which could not be created or opened as a folder
  // below.
  if (dir.empty()) dir = ".";
  if (options.create_parents) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return failed("cannot create the folder " + dir.string() + ": " + ec.message());
  }

  // The permissions the result gets: those of the regular file it replaces, or `mode`.
  bool keep = false;
  mode_t kept = 0;
  if (options.keep_mode) {
    struct stat st {};
    // stat follows a symbolic link, so the permissions kept are those of the file it points to.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      keep = true;
      kept = st.st_mode & 07777;
    }
  }

  // The temporary file shares the target's folder because rename cannot cross file systems. For
  // "a.txt" the name is ".a.txt.tmp-" and 16 hex digits.
  const std::string base = "." + name.string() + ".tmp-";
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = dir / (base + random_suffix());
    // O_EXCL refuses a name already taken, and that failure alone is tried again under a new name.
    // A file that will copy old permissions starts open to its owner alone until fchmod, before
    // any byte is written; otherwise the umask narrows `mode`.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                keep ? mode_t{0600} : static_cast<mode_t>(options.mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int e = errno;
    return failed("cannot create a temporary file in " + dir.string() + ": " + errno_text(e));
  }

  // Takes the error number by value, since close and unlink may change errno. The target is still
  // untouched whenever this runs.
  auto abandon = [&](int e) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return failed(errno_text(e));
  };
  // Set on the descriptor: exact, whatever the umask.
  if (keep && ::fchmod(fd, kept) != 0) return abandon(errno);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO is reported in its place.
    if (n <= 0) return abandon(n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (options.sync && ::fsync(fd) != 0) return abandon(errno);
  const int closed = ::close(fd);
  // Linux releases the descriptor even when close reports an error, so abandon must not close it
  // again.
  fd = -1;
  if (closed != 0) return abandon(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  if (options.sync) {
    // The rename itself is durable once the folder is.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a folder that cannot be opened or synced does not turn
    // the write into a failure.
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  if (bytes.empty()) return out;
  // EVP_EncodeBlock writes a terminating NUL after the text.
  out.resize(4 * ((bytes.size() + 2) / 3) + 1);
  std::size_t done = 0;
  std::size_t at = 0;
  // Blocks that fit an int and keep the output free of padding in the middle.
  constexpr std::size_t kChunk = static_cast<std::size_t>(std::numeric_limits<int>::max()) / 4 * 3;
  while (at < bytes.size()) {
    // Every block but the last is a multiple of 3 bytes. The largest, 1610612733 bytes, gives
    // 2147483644 characters, which still fits an int.
    const std::size_t len = std::min(kChunk, bytes.size() - at);
    // The NUL after one block is overwritten by the next block; the last NUL falls in the spare
    // byte and is cut off by the final resize.
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + done),
                                  reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(len));
    done += n < 0 ? 0 : static_cast<std::size_t>(n);
    at += len;
  }
  out.resize(done);
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return fail("invalid Base64: the length is not a multiple of 4");
  std::size_t pad = 0;
  // The length is at least 4 here, so looking at the second last character is within bounds.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_len = text.size() - pad;
  // '=' is not in the alphabet, so padding anywhere but the end is refused: "A===" counts two as
  // padding and fails at offset 1.
  for (std::size_t i = 0; i < data_len; ++i) {
    if (kAlphabet.find(text[i]) == std::string_view::npos)
      return fail("invalid Base64: symbol at offset " + std::to_string(i));
  }
  // Unused bits of the last symbol before the padding must be zero.
  if (pad > 0) {
    const auto last = kAlphabet.find(text[data_len - 1]);
    // With two '=' the last symbol gives 2 of its 6 bits, with one it gives 4. "QQ==" passes (Q is
    // 16, low four bits 0), while "QR==" fails (R is 17).
    const unsigned mask = pad == 2 ? 0x0f : 0x03;
    if (last & mask) return fail("invalid Base64: trailing bits are not zero");
  }
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fail("invalid Base64: too long");
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // The decoder counts padding as zero bytes: "QQ==" returns 3, and taking off 2 leaves the one
  // real byte.
  if (n < 0 || static_cast<std::size_t>(n) < pad) return fail("invalid Base64");
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // A plain char may be negative and would index before the table.
    const auto u = static_cast<unsigned char>(c);
    out.push_back(kDigits[u >> 4]);
    out.push_back(kDigits[u & 15]);
  }
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence (no NUL) that starts at `i`, or
// 0 when none does.
std::size_t utf8_sequence_at(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // The bounds test comes first, so a sequence cut off by the end of the text gives 0 instead of
  // reading past it.
  auto cont = [&](std::size_t at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return at < n && s[at] >= lo && s[at] <= hi;
  };
  const unsigned char c = s[i];
  if (c == 0) return 0;
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;  // a stray continuation byte, or an overlong two-byte form
  if (c < 0xE0) return cont(i + 1) ? 2 : 0;
  if (c < 0xF0) {
    // E0: no overlong forms below U+0800; ED: no surrogates U+D800..U+DFFF.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (c < 0xF5) {
    // F0: no overlong forms below U+10000; F4: nothing above U+10FFFF.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_at(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Each bad byte is replaced by itself and the walk resumes at the next one: E2 82 41 becomes two
// U+FFFD and "A". NUL is replaced too, and the result can be three times as long as the input.
std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_at(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace fw
