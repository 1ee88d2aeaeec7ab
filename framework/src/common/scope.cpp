// Path and address scopes of the page commands.
#include "framework/scope.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "framework/window.h"

namespace fw {

namespace fs = std::filesystem;

namespace {

bool is_glob_char(char c) { return c == '*' || c == '?' || c == '['; }

// Lexical normal form without a trailing slash ("/a/b/" -> "/a/b", "/" stays).
fs::path tidy(const fs::path& p) {
  fs::path n = p.lexically_normal();
  std::string s = n.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// Resolves symlinks of the longest existing prefix; the rest stays as written.
fs::path resolve_existing(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) return tidy(p);
  return tidy(r);
}

// The fixed leading folders of a pattern canonicalised, the glob part kept:
// "/tmp/x/**" with /tmp a symlink to /private/tmp gives "/private/tmp/x/**".
std::string canonical_pattern(const std::string& expanded) {
  if (expanded.empty() || expanded[0] != '/') return expanded;
  std::size_t glob = expanded.size();
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    if (is_glob_char(expanded[i])) {
      glob = i;
      break;
    }
  }
  std::size_t cut = glob == expanded.size() ? expanded.size() : expanded.rfind('/', glob);
  std::string fixed = expanded.substr(0, cut);
  std::string rest = expanded.substr(cut);
  if (fixed.empty()) return expanded;
  std::string base = resolve_existing(fs::path(fixed)).string();
  if (base == "/" && !rest.empty() && rest[0] == '/') base.clear();
  return base + rest;
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& path) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return path_glob_match(p, path); });
}

// A bracket class at p[pi] ("[0-9]", "[abc]"): whether it admits `c`, and
// where the pattern goes on. A "[" without its "]" is a plain character.
bool class_at(const std::string& p, std::size_t pi, char c, std::size_t* next) {
  const std::size_t end = p.find(']', pi + 1);
  if (end == std::string::npos || end == pi + 1) {
    *next = pi + 1;
    return p[pi] == c;
  }
  *next = end + 1;
  for (std::size_t i = pi + 1; i < end; ++i) {
    if (i + 2 < end && p[i + 1] == '-') {
      if (c >= p[i] && c <= p[i + 2]) return true;
      i += 2;
    } else if (p[i] == c) {
      return true;
    }
  }
  return false;
}

// Glob with "*" (no "/"), "**" (anything), "?" (one character but "/") and
// bracket classes ("[0-9]", one character of the class).
bool glob_at(const std::string& p, std::size_t pi, const std::string& s, std::size_t si) {
  while (pi < p.size()) {
    if (p[pi] == '*') {
      const bool deep = pi + 1 < p.size() && p[pi + 1] == '*';
      std::size_t next = pi + (deep ? 2 : 1);
      while (next < p.size() && p[next] == '*') ++next;  // "***" is "**"
      if (next == p.size()) {
        return deep || s.find('/', si) == std::string::npos;
      }
      for (std::size_t k = si; k <= s.size(); ++k) {
        if (glob_at(p, next, s, k)) return true;
        if (k < s.size() && s[k] == '/' && !deep) return false;
      }
      return false;
    }
    if (si >= s.size()) return false;
    if (p[pi] == '[') {
      std::size_t next = pi;
      if (s[si] == '/' || !class_at(p, pi, s[si], &next)) return false;
      pi = next;
      ++si;
      continue;
    }
    if (p[pi] == '?') {
      if (s[si] == '/') return false;
    } else if (p[pi] != s[si]) {
      return false;
    }
    ++pi;
    ++si;
  }
  return si == s.size();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The scheme of an address ("https" of "HTTPS://x"), lower-cased; empty when
// the text does not start with one.
std::string scheme_of(const std::string& url, std::size_t* colon) {
  std::size_t i = 0;
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  if (i >= url.size() || url[i] != ':') return {};
  *colon = i;
  return lower(url.substr(0, i));
}

Error forbidden(const std::string& path, const std::string& why) {
  return Error{"forbidden path: " + path + ": " + why};
}

}  // namespace

std::string expand_path_variables(const std::string& pattern, const AppPaths& paths) {
  struct Var {
    const char* name;
    const fs::path* dir;
  } vars[] = {{"$APPLOCALDATA", &paths.local_data_dir}, {"$APPDATA", &paths.data_dir}, {"$TEMP", &paths.temp_dir}};
  for (const auto& v : vars) {
    const std::string name = v.name;
    if (pattern.compare(0, name.size(), name) != 0) continue;
    if (pattern.size() > name.size() && pattern[name.size()] != '/') continue;  // "$TEMPX" is no variable
    if (v.dir->empty()) return {};  // an unknown folder admits nothing
    std::string base = tidy(*v.dir).string();
    std::string rest = pattern.substr(name.size());
    if (base == "/" && !rest.empty()) base.clear();
    return base + rest;
  }
  return pattern;
}

bool path_glob_match(const std::string& pattern, const std::string& path) {
  if (pattern.empty()) return false;
  if (glob_at(pattern, 0, path, 0)) return true;
  // "dir/**" also admits "dir".
  if (pattern.size() > 3 && pattern.compare(pattern.size() - 3, 3, "/**") == 0) {
    return glob_at(pattern.substr(0, pattern.size() - 3), 0, path, 0);
  }
  return false;
}

PathScope::PathScope(std::vector<std::string> allow, std::vector<std::string> deny, const AppPaths& paths) {
  for (const auto& p : allow) {
    std::string e = expand_path_variables(p, paths);
    if (!e.empty()) allow_.push_back(canonical_pattern(e));
  }
  for (const auto& p : deny) {
    std::string e = expand_path_variables(p, paths);
    if (!e.empty()) deny_.push_back(canonical_pattern(e));
  }
}

Result<fs::path> PathScope::check(const std::string& path) const { return check_path(path, true); }

Result<fs::path> PathScope::check_entry(const std::string& path) const { return check_path(path, false); }

// Resolves the symlinks of `p` as far as it exists. Refuses what cannot be
// resolved (a loop, a component that is no folder) and a dangling symlink on
// the way, which would lead wherever it points once something is created.
Result<fs::path> PathScope::resolve(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) return Error{ec.message()};
  r = tidy(r);
  fs::path prefix;
  for (const auto& part : r) {
    prefix /= part;
    auto st = fs::symlink_status(prefix, ec);
    if (ec || st.type() == fs::file_type::not_found) break;  // the rest does not exist
    if (fs::is_symlink(st)) return Error{"it passes through the broken symlink " + prefix.string()};
  }
  return r;
}

Result<fs::path> PathScope::check_path(const std::string& path, bool follow_last) const {
  if (path.empty()) return forbidden(path, "the path is empty");
  if (path.find('\0') != std::string::npos) return forbidden(path, "the path contains a NUL character");
  fs::path p(path);
  if (!p.is_absolute()) return forbidden(path, "only absolute paths are accepted");
  const fs::path lexical = tidy(p);

  fs::path resolved;
  if (follow_last || lexical == lexical.root_path()) {
    auto r = resolve(lexical);
    if (!r) return forbidden(path, r.error());
    resolved = r.value();
  } else {
    // The entry itself (a symlink stays a symlink); its folder is resolved.
    auto r = resolve(lexical.parent_path());
    if (!r) return forbidden(path, r.error());
    resolved = tidy(r.value() / lexical.filename());
  }
  const std::string r = resolved.string();
  const std::string l = lexical.string();
  if (matches_any(deny_, r) || matches_any(deny_, l)) return forbidden(path, "the path is denied");
  if (!matches_any(allow_, r)) {
    if (r != l && matches_any(allow_, l))
      return forbidden(path, "it leads to " + r + ", outside the allowed folders");
    return forbidden(path, "it is outside the allowed folders");
  }
  return resolved;
}

bool url_allowed(const std::vector<std::string>& patterns, const std::string& url) {
  std::size_t colon = 0;
  const std::string scheme = scheme_of(url, &colon);
  if (scheme.empty()) return false;
  // Control characters and blanks never belong to an address we hand on.
  for (unsigned char c : url) {
    if (c < 0x21 || c == 0x7f) return false;
  }
  const std::string normal = scheme + url.substr(colon);
  for (const auto& pattern : patterns) {
    std::size_t pcolon = 0;
    const std::string pscheme = scheme_of(pattern, &pcolon);
    if (pscheme.empty() || pscheme != scheme) continue;
    if (glob_match(pscheme + pattern.substr(pcolon), normal)) return true;
  }
  return false;
}

}  // namespace fw
