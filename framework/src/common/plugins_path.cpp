// Path helpers of the pages ("plugin:path|...") and the named folders they
// and the file commands resolve against.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/plugin_args.h"
#include "framework/app.h"
#include "framework/files.h"
#include "framework/paths.h"
#include "framework/plugin.h"

namespace fw {

namespace fs = std::filesystem;

namespace {

// Works on paths as text for the pages and turns folder names such as "Config" or "Desktop" into
// real locations. PathPlugin answers the commands and asks base_directory for named folders, which
// picks from the app's own paths, the XDG base folders or the user's folders. An XDG variable
// counts only when it starts with a slash; otherwise a fixed folder under home is used. With no
// home either, the result is an empty path, which means "not known" throughout these helpers.
// Results sent to pages mostly pass through text_of or normal_text, so trailing slashes are
// dropped.
fs::path xdg_base(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  fs::path home = home_dir();
  return home.empty() ? fs::path() : home / fallback;
}

// A folder of user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"), else $HOME/<fallback>.
fs::path user_dir(const std::string& key, const char* fallback) {
  const fs::path home = home_dir();
  auto text = read_file(xdg_base("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
  // An unreadable file becomes an empty stream, so the loop finds nothing and the fallback is
  // used.
  std::istringstream in(text ? *text : std::string());
  std::string line;
  const std::string prefix = "XDG_" + key + "_DIR=";
  while (std::getline(in, line)) {
    // The match must start at the first column, which also skips lines beginning with "#". The
    // first matching line settles the result, because each path out of the body below leaves the
    // loop.
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string v = line.substr(prefix.size());
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home /home/u, "$HOME/Desk" becomes /home/u/Desk: the five characters of $HOME are
    // replaced and the rest is kept.
    if (v.compare(0, 5, "$HOME") == 0) {
      if (home.empty()) break;
      v = home.string() + v.substr(5);
    }
    // A value that is still relative is not used; the fallback under home applies instead.
    if (!v.empty() && v[0] == '/') return fs::path(v).lexically_normal();
    break;
  }
  return home.empty() ? fs::path() : home / fallback;
}

// Drops trailing slashes but keeps a lone root: "/a//" gives "/a" and "//" gives "/". Without
// this, std::filesystem would see an empty file name in "a/b/" and take "a/b" as its parent.
std::string text_of(const fs::path& p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Lexical normal form as a page expects it: "" is ".", no trailing slash.
std::string normal_text(const std::string& path) {
  if (path.empty()) return ".";
  // Normalising can itself leave a trailing slash: "a/b/.." becomes "a/", which text_of cuts to
  // "a".
  std::string s = text_of(fs::path(path).lexically_normal());
  return s.empty() ? "." : s;
}

class PathPlugin : public Plugin {
 public:
  std::string name() const override { return "path"; }

  bool handle(App& app, const std::string& command, Invocation& call) override {
    auto& r = *call.responder;
    std::string path;
    if (command == "basename") {
      if (!detail::string_arg(call, "path", &path)) return true;
      std::string name = fs::path(text_of(fs::path(path))).filename().string();
      if (name.empty() || name == "/" || name == "." || name == "..") {
        r.reject("the path " + path + " has no final component");
        return true;
      }
      if (const Json* ext = detail::find_arg(call, "ext"); ext && ext->is_string()) {
        const std::string e = ext->get<std::string>();
        // The suffix is compared literally, so "report.txt" with ".txt" gives "report" but with
        // "txt" gives "report.". The strict size test keeps a name that equals the suffix from
        // becoming empty.
        if (!e.empty() && name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
          name.resize(name.size() - e.size());
      }
      r.resolve(name);
    } else if (command == "dirname") {
      if (!detail::string_arg(call, "path", &path)) return true;
      fs::path p(text_of(fs::path(path)));
      // "/a" has the parent "/", while "/" has no relative part and "a" has an empty parent, so
      // the last two are rejected.
      if (!p.has_relative_path() || p.parent_path().empty()) {
        r.reject("the path " + path + " has no parent folder");
        return true;
      }
      r.resolve(text_of(p.parent_path()));
    } else if (command == "extname") {
      if (!detail::string_arg(call, "path", &path)) return true;
      std::string ext = fs::path(path).extension().string();
      // "a.tar.gz" yields "gz". Both ".bashrc", whose extension is empty, and "file.", whose
      // extension is just the dot, are rejected.
      if (ext.size() <= 1) {
        r.reject("the path " + path + " has no extension");
        return true;
      }
      r.resolve(ext.substr(1));
    } else if (command == "is_absolute") {
      if (!detail::string_arg(call, "path", &path)) return true;
      r.resolve(fs::path(path).is_absolute());
    } else if (command == "normalize") {
      if (!detail::string_arg(call, "path", &path)) return true;
      r.resolve(normal_text(path));
    } else if (command == "join" || command == "resolve") {
      const Json* parts = detail::find_arg(call, "paths");
      if (!parts || !parts->is_array()) {
        r.reject("argument paths must be a list of strings");
        return true;
      }
      // This starting point is the sole difference between the two commands: an empty list gives
      // "." for join and the working directory for resolve.
      fs::path joined = command == "resolve" ? fs::current_path() : fs::path();
      for (const auto& part : *parts) {
        if (!part.is_string()) {
          r.reject("argument paths must be a list of strings");
          return true;
        }
        // An absolute part discards what came before it, so "a" followed by "/b" gives "/b".
        joined /= part.get<std::string>();
      }
      r.resolve(normal_text(joined.string()));
    } else if (command == "resolve_directory") {
      const Json* dir = detail::find_arg(call, "directory");
      if (!dir || !dir->is_string()) {
        r.reject("argument directory must be a folder name");
        return true;
      }
      auto base = detail::base_directory(app, dir->get<std::string>());
      if (!base) {
        r.reject(base.error());
        return true;
      }
      fs::path out = *base;
      // The path is optional: absent or null returns the folder itself, while another non-string
      // value is an error.
      if (const Json* rel = detail::find_arg(call, "path"); rel && !rel->is_null()) {
        if (!rel->is_string()) {
          r.reject("argument path must be a string");
          return true;
        }
        out /= rel->get<std::string>();
      }
      r.resolve(normal_text(out.string()));
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

namespace detail {

// Success never carries an empty path: an unknown name and a folder that cannot be located both
// come back as errors.
Result<fs::path> base_directory(const App& app, const std::string& name) {
  const AppPaths& p = app.paths();
  const std::string& id = app.context().identifier;
  fs::path out;
  if (name == "AppData") {
    out = p.data_dir;
  } else if (name == "AppLocalData") {
    out = p.local_data_dir;
  } else if (name == "AppLog") {
    out = p.log_dir;
  } else if (name == "Temp") {
    out = p.temp_dir;
  } else if (name == "Resource") {
    out = p.resource_dir;
  } else if (name == "AppConfig") {
    out = xdg_base("XDG_CONFIG_HOME", ".config") / id;
  } else if (name == "AppCache") {
    out = xdg_base("XDG_CACHE_HOME", ".cache") / id;
  } else if (name == "Config") {
    out = xdg_base("XDG_CONFIG_HOME", ".config");
  } else if (name == "Cache") {
    out = xdg_base("XDG_CACHE_HOME", ".cache");
  } else if (name == "Data" || name == "LocalData") {
    out = xdg_base("XDG_DATA_HOME", ".local/share");
  } else if (name == "Home") {
    out = home_dir();
  } else {
    // Maps the page's name to the key in user-dirs.dirs and the fallback under home: "Download"
    // looks for XDG_DOWNLOAD_DIR, then uses Downloads.
    static const std::map<std::string, std::pair<const char*, const char*>> kUserDirs = {
        {"Desktop", {"DESKTOP", "Desktop"}},     {"Document", {"DOCUMENTS", "Documents"}},
        {"Download", {"DOWNLOAD", "Downloads"}}, {"Picture", {"PICTURES", "Pictures"}},
        {"Video", {"VIDEOS", "Videos"}},         {"Audio", {"MUSIC", "Music"}},
        {"Public", {"PUBLICSHARE", "Public"}},   {"Template", {"TEMPLATES", "Templates"}},
    };
    auto it = kUserDirs.find(name);
    if (it == kUserDirs.end()) return fail("unknown folder " + name);
    out = user_dir(it->second.first, it->second.second);
  }
  // Config or Desktop, for instance, ends up here when neither the settings nor a home folder
  // gives a location.
  if (out.empty()) return fail("the folder " + name + " is not known on this system");
  return out;
}

}  // namespace detail

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace fw
