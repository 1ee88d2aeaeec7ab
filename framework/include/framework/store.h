#pragma once
// The settings store: one in-memory JSON object per file, shared by the core
// and every page for the whole process. Writes from either side are seen by
// the other at once; every change is saved 100 ms after the last one, and a
// caller may save at once. Saves are atomic (temporary file, fsync, rename).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace fw {

class Store {
 public:
  // Called after every change with the key and the new value (null when deleted).
  using ChangeListener = std::function<void(const std::string& key, const Json* value)>;

  // Opens `path`, or gives the copy already open for it. Nothing is created:
  // the folders on the way are made by the first save, and a store whose file
  // cannot be saved still works in memory. A file that does not parse as a
  // JSON object is moved aside to "<name>.corrupt-<ms>" (its content is never
  // lost) and the store starts empty. Bytes that are not UTF-8 are read as
  // U+FFFD, and a copy of the file as it was is kept under that name.
  static std::shared_ptr<Store> open(const std::filesystem::path& path);
  // Writes the pending saves of every open store now (before the process ends).
  static void flush_all();
  // Forgets every open store (tests only); pending saves are flushed first.
  static void close_all_for_tests();

  std::optional<Json> get(const std::string& key) const;
  Json get_or(const std::string& key, const Json& fallback) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, Json value);
  bool remove(const std::string& key);
  void clear();
  std::vector<std::string> keys() const;
  Json snapshot() const;  // the whole object
  std::size_t size() const;
  // Reads the file again, replacing the in-memory object.
  Result<void> reload();

  // Writes the whole object now.
  Result<void> save();
  // Waits for a pending delayed save (tests and exit).
  void flush();

  const std::filesystem::path& path() const { return path_; }
  int add_listener(ChangeListener listener);
  // Called after every save that failed (the file stays as it was; the object
  // in memory is kept), with the error text, on the thread that saved: the
  // caller of save() or the delayed save's own. It must not wait for a save
  // of this store (flush).
  using SaveFailureListener = std::function<void(const std::string& error)>;
  int add_save_failure_listener(SaveFailureListener listener);
  // Removes a listener of either kind.
  void remove_listener(int id);

  static constexpr std::chrono::milliseconds kSaveDelay{100};

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

 private:
  explicit Store(std::filesystem::path path);
  void changed(const std::string& key, const Json* value);
  void save_failed(const std::string& error);
  struct Saver;
  std::filesystem::path path_;
  mutable std::mutex mu_;
  Json data_;
  std::vector<std::pair<int, ChangeListener>> listeners_;
  std::vector<std::pair<int, SaveFailureListener>> save_failure_listeners_;
  int next_listener_ = 1;
  std::unique_ptr<Saver> saver_;
};

}  // namespace fw
