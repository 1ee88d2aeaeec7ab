// The file commands of the pages ("plugin:fs|..."). Every path passes the file
// scope of the application context before anything touches it, and the
// commands act on the path the scope resolved, never on the one as written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <system_error>

#include "common/plugin_args.h"
#include "framework/app.h"
#include "framework/files.h"
#include "framework/plugin.h"
#include "framework/scope.h"

namespace fw {

namespace fs = std::filesystem;

namespace {

using detail::find_arg;
using detail::find_option;
using detail::settle;
using detail::string_arg;

// Answers the pages' file commands. handle picks the command, and path_arg decodes the path
// argument, joins it to a base folder, checks it against the scope and returns the path to use. A
// missing path or a false from a helper means the call is already answered, so the handler stops
// there. The class keeps no state between calls. Whole-file writes and copies go through atomic
// helpers, while append and truncate change the file in place.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///a%20b" -> "/a b"; other texts unchanged.
std::optional<std::string> from_file_url(const std::string& text) {
  static const std::string kFile = "file://";
  // Text without the prefix is returned as it is, so a percent sign in an ordinary path is not
  // decoded.
  if (text.compare(0, kFile.size(), kFile) != 0) return text;
  std::string rest = text.substr(kFile.size());
  if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // Two digits must follow the percent sign: "/a%2" is refused, not read as a shorter code.
      if (i + 2 >= rest.size()) return std::nullopt;
      int hi = hex_value(rest[i + 1]);
      int lo = hex_value(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The result is not decoded again, so "%2541"
      // ends as "%41".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

// Milliseconds since 1970, or null when the file system did not supply the time. 1 s and 500000000
// ns give 1500.
Json time_ms(const struct statx_timestamp& t, bool present) {
  if (!present) return Json();
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

class FsPlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }

  bool handle(App& app, const std::string& command, Invocation& call) override {
    auto& r = *call.responder;
    if (command == "exists") {
      auto p = path_arg(app, call, "path", false);
      if (!p) return true;
      std::error_code ec;
      // Looks at the entry without following a link. An error, such as a folder that may not be
      // searched, also answers false.
      auto st = fs::symlink_status(*p, ec);
      r.resolve(!ec && st.type() != fs::file_type::not_found);
    } else if (command == "stat" || command == "lstat") {
      auto p = path_arg(app, call, "path", command == "lstat");
      if (!p) return true;
      answer_stat(call, *p, command == "stat");
    } else if (command == "mkdir") {
      auto p = path_arg(app, call, "path", false);
      bool recursive = false;
      if (!p || !detail::bool_option(call, "recursive", false, &recursive)) return true;
      std::error_code ec;
      if (recursive) {
        fs::create_directories(*p, ec);
        // Creating a folder that is already there succeeds in recursive mode, so this makes sure
        // that what stands at the path really is a folder.
        if (!ec && !fs::is_directory(*p)) ec = std::make_error_code(std::errc::file_exists);
      } else if (::mkdir(p->c_str(), 0755) != 0) {
        ec = std::error_code(errno, std::generic_category());
      }
      done(call, ec, "cannot create the folder", *p);
    } else if (command == "create") {
      auto p = path_arg(app, call, "path", false);
      if (!p || !parent_exists(call, *p)) return true;
      settle(call, write_file_atomic(*p, std::string_view()));
    } else if (command == "read_dir") {
      auto p = path_arg(app, call, "path", false);
      if (!p) return true;
      answer_read_dir(call, *p);
    } else if (command == "read_file" || command == "read_text_file") {
      auto p = path_arg(app, call, "path", false);
      if (!p) return true;
      auto bytes = read_file(*p);
      if (!bytes) {
        r.reject(bytes.error());
      } else if (command == "read_file") {
        // Bytes travel as Base64 text: a capture file of several megabytes as
        // a list of numbers would be four times the text and slow to parse.
        r.resolve(Json{{"base64", base64_encode(*bytes)}});
      } else {
        // Text that is not valid UTF-8 arrives with U+FFFD in place of the bad bytes.
        Json text = *bytes;
        // A strict dump would throw on bytes that are not UTF-8. Dumping with replacement and
        // parsing the result back gives a text the bridge can send.
        r.resolve(Json::parse(text.dump(-1, ' ', false, Json::error_handler_t::replace)));
      }
    } else if (command == "write_file" || command == "write_text_file") {
      write(app, call, command == "write_text_file");
    } else if (command == "remove") {
      auto p = path_arg(app, call, "path", true);
      bool recursive = false;
      if (!p || !detail::bool_option(call, "recursive", false, &recursive)) return true;
      std::error_code ec;
      // fs::remove reports no error for a missing path, so absence is checked first to keep it
      // from looking like a success. The link itself is examined, so a dangling link can still be
      // removed.
      auto st = fs::symlink_status(*p, ec);
      if (ec || st.type() == fs::file_type::not_found) {
        r.reject("cannot remove " + p->string() + ": no such file or folder");
        return true;
      }
      // Without recursive, a folder that still has content is refused by fs::remove.
      if (recursive) {
        fs::remove_all(*p, ec);
      } else {
        fs::remove(*p, ec);
      }
      done(call, ec, "cannot remove", *p);
    } else if (command == "rename") {
      auto from = path_arg(app, call, "oldPath", true, "oldPathBaseDir");
      if (!from) return true;
      // Looked at only after the old path has passed; otherwise two bad paths would answer the
      // call twice.
      auto to = path_arg(app, call, "newPath", true, "newPathBaseDir");
      if (!to) return true;
      std::error_code ec;
      // An existing file at the new path is replaced. A move to another file system fails and is
      // reported; no copy is tried in its place.
      fs::rename(*from, *to, ec);
      done(call, ec, "cannot rename " + from->string() + " to", *to);
    } else if (command == "copy_file") {
      auto from = path_arg(app, call, "fromPath", false, "fromPathBaseDir");
      if (!from) return true;
      auto to = path_arg(app, call, "toPath", false, "toPathBaseDir");
      if (!to || !parent_exists(call, *to)) return true;
      settle(call, copy_atomic(*from, *to));
    } else if (command == "size") {
      auto p = path_arg(app, call, "path", false);
      if (!p) return true;
      auto n = total_size(*p);
      if (n) {
        r.resolve(*n);
      } else {
        r.reject(n.error());
      }
    } else if (command == "truncate") {
      auto p = path_arg(app, call, "path", false);
      if (!p) return true;
      long long len = 0;
      // An absent or null len leaves 0, which empties the file.
      if (find_arg(call, "len") && !find_arg(call, "len")->is_null() && !detail::int_arg(call, "len", &len))
        return true;
      if (len < 0) {
        r.reject("argument len must not be negative");
        return true;
      }
      // Without O_CREAT a missing file is an error. O_NOFOLLOW refuses a link in the last place,
      // for instance one put there after the scope resolved the path.
      int fd = ::open(p->c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      std::error_code ec;
      // A len beyond the end extends the file with zero bytes. errno is taken before close, which
      // could overwrite it.
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(len)) != 0)
        ec = std::error_code(errno, std::generic_category());
      if (fd >= 0) ::close(fd);
      done(call, ec, "cannot truncate", *p);
    } else if (command == "open" || command == "read" || command == "write" || command == "seek" ||
               command == "fstat" || command == "ftruncate" || command == "watch" || command == "unwatch" ||
               command == "read_text_file_lines" || command == "read_text_file_lines_next") {
      // These names are rejected with a text of their own instead of returning false, so the page
      // learns which command is unavailable.
      r.reject("the file command " + command + " is not supported");
    } else {
      return false;
    }
    return true;
  }

 private:
  // The scope-checked path of argument `name` (with an optional base folder
  // under options.baseDir, or options.<base_key> for two-path commands);
  // nothing, with the call answered, when it is refused.
  static std::optional<fs::path> path_arg(App& app, Invocation& call, const char* name, bool entry,
                                          const char* base_key = "baseDir") {
    std::string text;
    if (!string_arg(call, name, &text)) return std::nullopt;
    // Decoding comes before the scope check, so the scope sees "%2e%2e" in a file address as "..".
    auto plain = from_file_url(text);
    if (!plain) {
      call.responder->reject("forbidden path: " + text + ": not a usable file address");
      return std::nullopt;
    }
    fs::path p(*plain);
    const Json* base = find_option(call, "options", base_key);
    // A two-path command may give one baseDir for both paths. find_option treats null as absent,
    // so a null oldPathBaseDir falls back as well.
    if (!base && std::string(base_key) != "baseDir") base = find_option(call, "options", "baseDir");
    // An absolute path ignores the base folder. An empty path is not joined either, since it would
    // then stand for the base folder itself.
    if (base && !p.is_absolute() && !plain->empty()) {
      if (!base->is_string()) {
        call.responder->reject(std::string("option ") + base_key + " must be a folder name");
        return std::nullopt;
      }
      auto dir = detail::base_directory(app, base->get<std::string>());
      if (!dir) {
        call.responder->reject(dir.error());
        return std::nullopt;
      }
      p = *dir / p;
    }
    const PathScope scope(app.context().scopes.fs_allow, app.context().scopes.fs_deny, app.paths());
    // Runs on the joined path, so "../" steps out of a base folder are judged too. entry selects
    // check_entry, which lstat, remove and rename ask for because they act on the entry itself.
    auto checked = entry ? scope.check_entry(p.string()) : scope.check(p.string());
    if (!checked) {
      call.responder->reject(checked.error());
      return std::nullopt;
    }
    return checked.value();
  }


  static void done(Invocation& call, const std::error_code& ec, const std::string& what, const fs::path& p) {
    if (ec) {
      call.responder->reject(what + " " + p.string() + ": " + ec.message());
    } else {
      call.responder->resolve(Json());
    }
  }

  static bool parent_exists(Invocation& call, const fs::path& p) {
    std::error_code ec;
    // An error while looking counts as no folder. A link to a folder is accepted.
    if (fs::is_directory(p.parent_path(), ec)) return true;
    call.responder->reject("cannot write " + p.string() + ": the folder " + p.parent_path().string() +
                           " does not exist");
    return false;
  }

  static void answer_stat(Invocation& call, const fs::path& p, bool follow) {
    struct statx sx {};
    // With follow a link reports its target, so isSymlink is then false; lstat describes the link.
    const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, p.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
      call.responder->reject("cannot read the status of " + p.string() + ": " + errno_text(errno));
      return;
    }
    const mode_t mode = sx.stx_mode;
    Json out = Json::object();
    out["isFile"] = S_ISREG(mode);
    out["isDirectory"] = S_ISDIR(mode);
    out["isSymlink"] = S_ISLNK(mode);
    out["size"] = static_cast<unsigned long long>(sx.stx_size);
    // stx_mask tells which fields were filled in. A file system that records no creation time
    // gives a null birthtime, not a date in 1970.
    out["mtime"] = time_ms(sx.stx_mtime, sx.stx_mask & STATX_MTIME);
    out["atime"] = time_ms(sx.stx_atime, sx.stx_mask & STATX_ATIME);
    out["birthtime"] = time_ms(sx.stx_btime, sx.stx_mask & STATX_BTIME);
    // True when nobody has a write bit: 0444 is read-only, 0644 is not. It does not tell whether
    // this process may write.
    out["readonly"] = (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    out["fileAttributes"] = Json();
    // Major number in the upper 32 bits, minor in the lower: 8 and 1 give 34359738369. This is not
    // the packing of dev_t.
    out["dev"] = (static_cast<unsigned long long>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    out["ino"] = static_cast<unsigned long long>(sx.stx_ino);
    out["mode"] = static_cast<unsigned>(mode);
    out["nlink"] = static_cast<unsigned>(sx.stx_nlink);
    out["uid"] = static_cast<unsigned>(sx.stx_uid);
    out["gid"] = static_cast<unsigned>(sx.stx_gid);
    out["rdev"] = (static_cast<unsigned long long>(sx.stx_rdev_major) << 32) | sx.stx_rdev_minor;
    out["blksize"] = static_cast<unsigned>(sx.stx_blksize);
    out["blocks"] = static_cast<unsigned long long>(sx.stx_blocks);
    call.responder->resolve(out);
  }

  static void answer_read_dir(Invocation& call, const fs::path& p) {
    std::error_code ec;
    fs::directory_iterator it(p, ec);
    if (ec) {
      call.responder->reject("cannot list " + p.string() + ": " + ec.message());
      return;
    }
    Json out = Json::array();
    // A failed increment turns the iterator into the end, which looks like a finished listing. The
    // check of ec after the loop tells the two apart.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Kept apart from ec, so an entry that vanishes or a dangling link gets false flags and does
      // not end the listing.
      std::error_code e2;
      const bool link = it->is_symlink(e2);
      Json entry = Json::object();
      entry["name"] = it->path().filename().string();
      // This and isFile follow links, so a link to a folder has both isDirectory and isSymlink
      // set.
      entry["isDirectory"] = it->is_directory(e2);
      entry["isFile"] = it->is_regular_file(e2);
      entry["isSymlink"] = link;
      out.push_back(std::move(entry));
    }
    if (ec) {
      call.responder->reject("cannot list " + p.string() + ": " + ec.message());
      return;
    }
    // File names need not be UTF-8, and a strict dump would throw on those. A name with replaced
    // bytes no longer matches the one on disk.
    call.responder->resolve(Json::parse(out.dump(-1, ' ', false, Json::error_handler_t::replace)));
  }

  // Checks all options and data before it opens or replaces anything, so a refused call leaves the
  // file as it was.
  static void write(App& app, Invocation& call, bool text) {
    auto p = path_arg(app, call, "path", false);
    if (!p) return;
    bool append = false, create = true;
    if (!detail::bool_option(call, "append", false, &append)) return;
    if (!detail::bool_option(call, "create", true, &create)) return;
    const Json* data = find_arg(call, "data");
    if (!data) {
      call.responder->reject("missing argument data");
      return;
    }
    std::string bytes;
    if (text) {
      if (!data->is_string()) {
        call.responder->reject("argument data must be a string");
        return;
      }
      bytes = data->get<std::string>();
    } else {
      if (!data->is_array()) {
        call.responder->reject("argument data must be an array of bytes");
        return;
      }
      bytes.reserve(data->size());
      for (const auto& b : *data) {
        if (!b.is_number_unsigned() && !b.is_number_integer()) {
          call.responder->reject("argument data must be an array of bytes (0..255)");
          return;
        }
        long long v = b.get<long long>();
        // Fractions were refused above, and this keeps out whole numbers that the cast to char
        // would wrap, such as 256 to 0.
        if (v < 0 || v > 255) {
          call.responder->reject("argument data must be an array of bytes (0..255)");
          return;
        }
        bytes.push_back(static_cast<char>(v));
      }
    }
    if (!parent_exists(call, *p)) return;
    std::error_code ec;
    const bool exists = fs::exists(*p, ec);
    // With create set to false, only a file that is already there may be written.
    if (!create && !exists) {
      call.responder->reject("cannot write " + p->string() + ": no such file");
      return;
    }
    if (!append) {
      settle(call, write_file_atomic(*p, bytes));
      return;
    }
    // O_APPEND places each write at the current end, even when another process is adding to the
    // file. This path works on the file itself, so a failure can leave part of the data appended.
    int fd = ::open(p->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      call.responder->reject("cannot write " + p->string() + ": " + errno_text(errno));
      return;
    }
    std::size_t off = 0;
    while (off < bytes.size()) {
      // write may take fewer bytes than offered, so off moves on by what was taken. An interrupted
      // call is repeated. Empty data skips the loop and still leaves the file created.
      ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved first, because close may change errno.
        int e = errno;
        ::close(fd);
        call.responder->reject("cannot write " + p->string() + ": " + errno_text(e));
        return;
      }
      off += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so success is answered after it.
    if (::close(fd) != 0) {
      call.responder->reject("cannot write " + p->string() + ": " + errno_text(errno));
      return;
    }
    call.responder->resolve(Json());
  }

  // Copies through a temporary file beside `to`, so a reader never sees half a copy.
  static Result<void> copy_atomic(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return fail("cannot copy " + from.string() + ": it is no file");
    std::random_device rd;
    // In the target's own folder, so that the rename stays within one file system. "a.txt" gives
    // ".a.txt.copy-" and a random number, which keeps copies running side by side apart.
    const fs::path tmp = to.parent_path() / ("." + to.filename().string() + ".copy-" + std::to_string(rd()));
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove(tmp, ec);
      return fail("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
    }
    fs::rename(tmp, to, ec);
    if (ec) {
      // A separate code, so that removing the temporary file does not overwrite the rename's
      // error, which the message reports.
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return fail("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
    }
    return {};
  }

  // A file's size, or the sum over everything below a folder (links not followed).
  static Result<unsigned long long> total_size(const fs::path& p) {
    std::error_code ec;
    // Follows a link given as the path itself, so a link to a folder is summed like the folder.
    auto st = fs::status(p, ec);
    if (ec) return fail("cannot read the size of " + p.string() + ": " + ec.message());
    if (!fs::is_directory(st)) {
      auto n = fs::file_size(p, ec);
      if (ec) return fail("cannot read the size of " + p.string() + ": " + ec.message());
      return static_cast<unsigned long long>(n);
    }
    unsigned long long sum = 0;
    // Folders that may not be read are passed over and add nothing, so the sum can be lower than
    // the real size.
    fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code e2;
      // is_regular_file looks through links, so the second test is what keeps linked files out. A
      // file with two hard links below the folder counts twice.
      if (it->is_regular_file(e2) && !it->is_symlink(e2)) sum += it->file_size(e2);
    }
    if (ec) return fail("cannot read the size of " + p.string() + ": " + ec.message());
    return sum;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace fw
