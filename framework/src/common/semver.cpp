/*
 * Parses version text from its right end: build metadata is cut at the first plus, then the
 * pre-release at the first dash, and three numbers must remain. Comparison walks the same fields
 * from major down to the pre-release identifiers, and relies on parsing having refused leading
 * zeros.
 */
#include "common/semver.h"

#include <charconv>

namespace fw::semver {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A number without leading zeros.
bool number(std::string_view s, std::uint64_t* out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  // A value beyond 64 bits is reported as out of range, so the version is refused instead of
  // wrapping round.
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Keeps empty parts, so "1..2" gives three and an empty text gives one; that is how parse catches
// "1.0.0-" and "1.0.0+".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace

Result<Version> parse(std::string_view text) {
  const Error bad{"\"" + std::string(text) + "\" is not a semantic version"};
  std::string_view rest = text;
  // The plus goes first because build metadata may hold dashes: "1.0.0+a-b" has no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto part : split(rest.substr(plus + 1), '.'))
      if (!is_identifier(part)) return bad;
    rest = rest.substr(0, plus);
  }
  Version v;
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return bad;
      if (is_digits(part) && part.size() > 1 && part[0] == '0') return bad;
      v.pre_release.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3 || !number(core[0], &v.major) || !number(core[1], &v.minor) || !number(core[2], &v.patch))
    return bad;
  return v;
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Without leading zeros the longer number is the larger, so "9" comes before "10" with no
      // conversion and no limit on length.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers come first
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  // Every shared identifier was equal, so the longer list wins: "beta" comes before "beta.1".
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace fw::semver
