#pragma once
// Access scopes for pages: which paths the file commands may touch, which files
// the asset protocol may serve, which addresses the opener may open.
#include <filesystem>
#include <string>
#include <vector>

#include "framework/paths.h"
#include "framework/result.h"

namespace fw {

// Expands "$APPDATA", "$APPLOCALDATA", "$TEMP" at the start of a pattern.
std::string expand_path_variables(const std::string& pattern, const AppPaths& paths);

// Glob over a whole path: "*" is any run of characters without "/", "**" any run
// including "/", "?" one character but "/", "[0-9]" one character of the class;
// a pattern "dir/**" also admits "dir" itself.
bool path_glob_match(const std::string& pattern, const std::string& path);

class PathScope {
 public:
  PathScope(std::vector<std::string> allow, std::vector<std::string> deny, const AppPaths& paths);
  // Makes `path` absolute (relative ones are refused), removes "." and "..", and
  // resolves symlinks of every component that exists; the result must match an
  // allow pattern and no deny pattern. Gives the resolved path that may be used.
  Result<std::filesystem::path> check(const std::string& path) const;
  // The same for commands that act on a directory entry itself (lstat, remove,
  // rename): a symlink as last component is kept, not followed.
  Result<std::filesystem::path> check_entry(const std::string& path) const;

 private:
  Result<std::filesystem::path> check_path(const std::string& path, bool follow_last) const;
  static Result<std::filesystem::path> resolve(const std::filesystem::path& p);
  std::vector<std::string> allow_, deny_;
};

// "https://*" style patterns over a whole address.
bool url_allowed(const std::vector<std::string>& patterns, const std::string& url);

}  // namespace fw
