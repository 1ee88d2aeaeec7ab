// The settings store: one in-memory JSON object per file for the
// whole process, saved 100 ms after the last change and atomically.
#include "framework/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <thread>
#include <utility>

#include "framework/files.h"
#include "framework/log.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLogTarget = "framework::store";

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A free name beside `path` for a copy of a file that could not be used as it
// stood: "<name>.corrupt-<ms>", with "-2", "-3" ... when that is taken.
std::string aside_name(const fs::path& path) {
  std::string base = path.string() + ".corrupt-" + std::to_string(now_ms());
  std::string target = base;
  for (int i = 2; i < 100; ++i) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) break;
    target = base + "-" + std::to_string(i);
  }
  return target;
}

// Moves a file that cannot be used out of the way, keeping its content.
void move_aside(const fs::path& path, const std::string& why) {
  const std::string target = aside_name(path);
  if (::rename(path.c_str(), target.c_str()) == 0) {
    fw::log::write(fw::log::Level::Warn, kLogTarget,
                   "store file " + path.string() + " is unusable (" + why + "); moved to " +
                       target + ", starting empty");
  } else {
    fw::log::write(fw::log::Level::Warn, kLogTarget,
                   "store file " + path.string() + " is unusable (" + why +
                       ") and cannot be moved aside (" + errno_text(errno) + "); starting empty");
  }
}

// Keeps a copy of a file that is used only in part; the file itself stays
// until the next save replaces it.
void copy_aside(const fs::path& path, const std::string& content, const std::string& why) {
  const std::string target = aside_name(path);
  if (auto kept = write_file_atomic(target, content); kept) {
    fw::log::write(fw::log::Level::Warn, kLogTarget,
                   "store file " + path.string() + " " + why + "; its original is kept as " + target);
  } else {
    fw::log::write(fw::log::Level::Warn, kLogTarget,
                   "store file " + path.string() + " " + why + "; its original could not be kept aside (" +
                       kept.error() + ")");
  }
}

// Loads `path` as a JSON object. A missing or empty file gives an empty object.
// Bytes that are not well-formed UTF-8 (which the JSON parser refuses in any
// string) are read as U+FFFD, so one bad string does not cost the other keys;
// the file as it was is copied aside. A file that is still no JSON object is
// moved aside and gives an empty object and false.
bool load_object(const fs::path& path, Json* out, std::string* err) {
  *out = Json::object();
  auto text = read_file(path);
  std::string why;
  if (!text) {
    std::error_code ec;
    if (fs::status(path, ec).type() == fs::file_type::not_found) return true;  // nothing saved yet
    why = text.error();
  } else {
    if (text->empty()) return true;  // nothing to keep
    const bool well_formed = valid_utf8(*text);
    Json parsed = Json::parse(well_formed ? *text : to_valid_utf8(*text), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded() && parsed.is_object()) {
      if (!well_formed) copy_aside(path, *text, "holds bytes that are not UTF-8, read as U+FFFD");
      *out = std::move(parsed);
      return true;
    }
    why = parsed.is_discarded() ? "not valid JSON" : "not a JSON object";
  }
  move_aside(path, why);
  *err = "store file " + path.string() + " is unusable: " + why;
  return false;
}

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Store>> stores;
};

Registry& registry() {
  static Registry r;  // destroyed at exit: each store then flushes its pending save
  return r;
}

std::string canonical_key(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) canon = abs.lexically_normal();
  return canon.string();
}

}  // namespace

// The delayed save: one thread per store, started with the first change.
struct Store::Saver {
  explicit Saver(Store* s) : owner(s) {}

  Store* owner;
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  int in_flight = 0;  // saves running now (delayed or explicit)
  bool stop = false;
  std::thread thread;
  std::mutex write_mu;  // keeps snapshot order and rename order the same

  void arm() {
    std::lock_guard<std::mutex> lk(m);
    if (stop) return;
    deadline = std::chrono::steady_clock::now() + kSaveDelay;
    if (!thread.joinable()) {
      try {
        thread = std::thread([this] { run(); });
      } catch (...) {
        deadline.reset();
        return;
      }
    }
    cv.notify_all();
  }

  // Writes the current object. The caller has counted itself in `in_flight`.
  Result<void> write_counted() {
    Result<void> r;
    {
      std::lock_guard<std::mutex> order(write_mu);
      std::string text;
      {
        std::lock_guard<std::mutex> lk(owner->mu_);
        text = owner->data_.dump(2, ' ', false, Json::error_handler_t::replace);
      }
      text.push_back('\n');
      WriteOptions options;
      options.create_parents = true;
      r = write_file_atomic(owner->path_, text, options);
    }
    if (!r.ok()) {
      fw::log::write(fw::log::Level::Warn, kLogTarget, "cannot save store: " + r.error());
      owner->save_failed(r.error());
    }
    {
      std::lock_guard<std::mutex> lk(m);
      --in_flight;
    }
    cv.notify_all();
    return r;
  }

  Result<void> save_now() {
    {
      std::lock_guard<std::mutex> lk(m);
      deadline.reset();  // this save covers every change made so far
      ++in_flight;
    }
    return write_counted();
  }

  void run() {
    std::unique_lock<std::mutex> lk(m);
    while (true) {
      cv.wait(lk, [&] { return stop || deadline.has_value(); });
      if (!deadline) return;  // stopping with nothing pending
      auto due = *deadline;
      if (!stop && std::chrono::steady_clock::now() < due) {
        cv.wait_until(lk, due);
        continue;  // the deadline may have moved, been taken or be due now
      }
      deadline.reset();
      ++in_flight;
      lk.unlock();
      write_counted();
      lk.lock();
    }
  }

  void flush() {
    std::unique_lock<std::mutex> lk(m);
    if (deadline) {
      deadline = std::chrono::steady_clock::now();
      cv.notify_all();
    }
    cv.wait(lk, [&] { return !deadline && in_flight == 0; });
  }

  void shutdown() {
    {
      std::lock_guard<std::mutex> lk(m);
      stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

Store::Store(std::filesystem::path path)
    : path_(std::move(path)), data_(Json::object()), saver_(std::make_unique<Saver>(this)) {}

Store::~Store() {
  saver_->shutdown();  // a pending save is written before the thread ends
}

std::shared_ptr<Store> Store::open(const std::filesystem::path& path) {
  std::string key = canonical_key(path);
  Registry& reg = registry();
  std::lock_guard<std::mutex> lk(reg.mu);
  auto it = reg.stores.find(key);
  if (it != reg.stores.end()) return it->second;
  std::shared_ptr<Store> s(new Store(fs::path(key)));
  std::string err;
  load_object(s->path_, &s->data_, &err);
  reg.stores.emplace(key, s);
  return s;
}

void Store::flush_all() {
  std::vector<std::shared_ptr<Store>> open;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lk(reg.mu);
    for (auto& [k, s] : reg.stores) open.push_back(s);
  }
  for (auto& s : open) s->flush();
}

void Store::close_all_for_tests() {
  std::map<std::string, std::shared_ptr<Store>> taken;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lk(reg.mu);
    taken.swap(reg.stores);
  }
  for (auto& [k, s] : taken) s->flush();
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

Json Store::get_or(const std::string& key, const Json& fallback) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return fallback;
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  return data_.contains(key);
}

void Store::set(const std::string& key, Json value) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    data_[key] = value;
  }
  changed(key, &value);
}

bool Store::remove(const std::string& key) {
  bool existed;
  {
    std::lock_guard<std::mutex> lk(mu_);
    existed = data_.erase(key) > 0;
  }
  if (existed) changed(key, nullptr);
  return existed;
}

void Store::clear() {
  std::vector<std::string> removed;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& [k, v] : data_.items()) removed.push_back(k);
    data_ = Json::object();
  }
  for (const auto& k : removed) changed(k, nullptr);
}

std::vector<std::string> Store::keys() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::string> out;
  out.reserve(data_.size());
  for (auto& [k, v] : data_.items()) out.push_back(k);
  return out;
}

Json Store::snapshot() const {
  std::lock_guard<std::mutex> lk(mu_);
  return data_;
}

std::size_t Store::size() const {
  std::lock_guard<std::mutex> lk(mu_);
  return data_.size();
}

Result<void> Store::reload() {
  Json fresh;
  std::string err;
  bool ok = load_object(path_, &fresh, &err);
  std::vector<std::pair<std::string, std::optional<Json>>> diff;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& [k, v] : data_.items()) {
      if (!fresh.contains(k)) diff.emplace_back(k, std::nullopt);
    }
    for (auto& [k, v] : fresh.items()) {
      auto it = data_.find(k);
      if (it == data_.end() || *it != v) diff.emplace_back(k, v);
    }
    data_ = std::move(fresh);
  }
  for (auto& [k, v] : diff) changed(k, v ? &*v : nullptr);
  if (!ok) return fail(err);
  return {};
}

Result<void> Store::save() { return saver_->save_now(); }

void Store::flush() { saver_->flush(); }

int Store::add_listener(ChangeListener listener) {
  std::lock_guard<std::mutex> lk(mu_);
  int id = next_listener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

int Store::add_save_failure_listener(SaveFailureListener listener) {
  std::lock_guard<std::mutex> lk(mu_);
  int id = next_listener_++;
  save_failure_listeners_.emplace_back(id, std::move(listener));
  return id;
}

void Store::remove_listener(int id) {
  std::lock_guard<std::mutex> lk(mu_);
  auto drop = [id](auto& list) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first == id) {
        list.erase(it);
        return;
      }
    }
  };
  drop(listeners_);
  drop(save_failure_listeners_);
}

void Store::save_failed(const std::string& error) {
  std::vector<SaveFailureListener> calls;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& [id, l] : save_failure_listeners_) calls.push_back(l);
  }
  for (auto& l : calls) {
    try {
      if (l) l(error);
    } catch (...) {
      fw::log::write(fw::log::Level::Warn, kLogTarget, "a store save listener threw; ignored");
    }
  }
}

void Store::changed(const std::string& key, const Json* value) {
  saver_->arm();
  std::vector<ChangeListener> calls;
  {
    std::lock_guard<std::mutex> lk(mu_);
    calls.reserve(listeners_.size());
    for (auto& [id, l] : listeners_) calls.push_back(l);
  }
  for (auto& l : calls) {
    try {
      if (l) l(key, value);
    } catch (...) {
      fw::log::write(fw::log::Level::Warn, kLogTarget, "a store listener threw; ignored");
    }
  }
}

}  // namespace fw
