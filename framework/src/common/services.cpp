// Dialogs, clipboard and opener: thin calls into the backend, on the main thread.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/clipboard.h"
#include "framework/dialogs.h"
#include "framework/files.h"
#include "framework/log.h"
#include "framework/opener.h"
#include "framework/png.h"
#include "common/png_check.h"

extern char** environ;

namespace fw {
namespace {
constexpr const char* kLogTarget = "framework::clipboard";

// Gives a dialog's answer exactly once: `unanswered` when it is dropped
// without one (the loop ended before the dialog was shown, or the dialog went
// away unanswered).
template <class T>
class AnswerOnce {
 public:
  AnswerOnce(std::function<void(T)> fn, T unanswered) : fn_(std::move(fn)), unanswered_(std::move(unanswered)) {}
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  // Does nothing when an answer was already given, as the flag is then set.
  ~AnswerOnce() { (*this)(std::move(unanswered_)); }
  void operator()(T v) {
    if (done_) return;
    // Set before the call, so an answer given again from inside the callback is ignored.
    done_ = true;
    if (fn_) fn_(std::move(v));
  }

 private:
  std::function<void(T)> fn_;
  T unanswered_;
  bool done_ = false;
};

// On the main thread the function has run when this returns; from another thread it is only
// posted. It must therefore own what it uses, apart from the app itself.
void on_main(App& app, std::function<void()> fn) {
  if (app.on_main_thread()) {
    fn();
  } else {
    app.post(std::move(fn));
  }
}

using Paths = std::optional<std::vector<std::string>>;

void ask_file(App& app, FileDialog dialog, bool save, std::function<void(Paths)> answered) {
  // Shared because std::function needs a copyable callable and AnswerOnce cannot be copied. The
  // posted closure and the backend's callback both hold it; when the last of them goes without an
  // answer, the destructor gives nullopt.
  auto once = std::make_shared<AnswerOnce<Paths>>(std::move(answered), std::nullopt);
  on_main(app, [&app, dialog = std::move(dialog), save, once] {
    app.backend().file_dialog_async(dialog, save, [once](Paths chosen) { (*once)(std::move(chosen)); });
  });
}

// The answer of an ask_* call, for a thread other than the main one; on the
// main thread nothing is shown and `unanswered` is the answer.
template <class T, class Ask>
T wait_for_answer(App& app, T unanswered, Ask ask) {
  // Waiting here would block the very loop that has to show the dialog and deliver its answer.
  if (app.on_main_thread()) {
    log::write(log::Level::Warn, "framework::dialogs", "a dialog cannot be waited for on the main thread");
    return unanswered;
  }
  // Shared for the same reason as in ask_file: a promise cannot be copied, and the callback has to
  // be.
  auto answer = std::make_shared<std::promise<T>>();
  auto got = answer->get_future();
  ask([answer](T v) { answer->set_value(std::move(v)); });
  // Waits without a time limit. It relies on the ask_* call answering exactly once: no answer
  // would leave this thread waiting, and a second set_value would throw. AnswerOnce keeps both
  // from happening.
  return got.get();
}
}  // namespace

// Success means that the program was started, not that it did its work; its exit status is
// collected but not reported.
Result<void> Backend::spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Error{"nothing to start"};
  std::vector<char*> args;
  // These point into the caller's strings, which outlive the spawn call; the list must end with a
  // null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Spawned straight from here (no fork of this multi-threaded process), in a
  // session of its own, with a clean signal state and no terminal input.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A new program inherits the blocked and the ignored signals of its parent, so both are reset:
  // nothing blocked, every signal at its default action.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and the default set are ignored unless their flags are given here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  // Looks the program up in PATH, and returns the error number itself rather than setting errno,
  // hence errno_text(rc) below.
  int rc = posix_spawnp(&child, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Error{"cannot start " + argv[0] + ": " + errno_text(rc)};
  // Reaped when it ends, so it never stays behind as our zombie.
  std::thread([child] {
    int status = 0;
    // A signal may interrupt the wait before the child has ended, so only that error is tried
    // again.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

bool show_message(App& app, const MessageDialog& dialog) {
  if (app.on_main_thread()) return app.backend().show_message(dialog);
  // Shown without a loop of its own; this thread waits for the answer.
  return wait_for_answer<bool>(app, false, [&](std::function<void(bool)> answer) {
    ask_message(app, dialog, std::move(answer));
  });
}

// A dialog that goes away unanswered counts as not confirmed.
void ask_message(App& app, MessageDialog dialog, std::function<void(bool)> answered) {
  auto once = std::make_shared<AnswerOnce<bool>>(std::move(answered), false);
  on_main(app, [&app, dialog = std::move(dialog), once] {
    app.backend().show_message_async(dialog, [once](bool confirmed) { (*once)(confirmed); });
  });
}

void ask_save_file(App& app, FileDialog dialog, std::function<void(std::optional<std::string>)> answered) {
  ask_file(app, std::move(dialog), true, [answered = std::move(answered)](Paths chosen) {
    // The wrapper handed to ask_file is never empty itself, so AnswerOnce cannot see that the
    // caller gave no callback; calling an empty std::function would throw.
    if (!answered) return;
    // An empty list counts as no choice, like nullopt; otherwise the first path is the answer.
    answered(chosen && !chosen->empty() ? std::optional<std::string>(chosen->front()) : std::nullopt);
  });
}

void ask_open_file(App& app, FileDialog dialog, std::function<void(Paths)> answered) {
  ask_file(app, std::move(dialog), false, std::move(answered));
}

std::optional<std::string> save_file_dialog(App& app, const FileDialog& dialog) {
  // The dialog may be captured by reference: the lambda runs before wait_for_answer returns, and
  // ask_save_file takes its own copy.
  return wait_for_answer<std::optional<std::string>>(
      app, std::nullopt, [&](std::function<void(std::optional<std::string>)> answer) {
        ask_save_file(app, dialog, std::move(answer));
      });
}

std::optional<std::vector<std::string>> open_file_dialog(App& app, const FileDialog& dialog) {
  return wait_for_answer<Paths>(app, std::nullopt, [&](std::function<void(Paths)> answer) {
    ask_open_file(app, dialog, std::move(answer));
  });
}

std::string file_uri_from_path(const std::string& absolute_path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned, so that the shift below gives 0 to 15 for bytes above 127 too and stays inside the
  // hex table.
  for (unsigned char c : absolute_path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Offers the same files in the form each kind of reader asks for. Two URIs A and B give
// "A\r\nB\r\n" as the URI list, "copy\nA\nB" for GNOME's file manager, where the first line says
// to copy and not move, and "A\nB" as plain text.
Result<void> clipboard_set_file_uris(App& app, const std::vector<std::string>& uris) {
  std::string list, gnome = "copy", text;
  for (const auto& u : uris) {
    list += u + "\r\n";
    gnome += "\n" + u;
    text += (text.empty() ? "" : "\n") + u;
  }
  // Stays the result if the lambda below is not run.
  Result<void> r = Error{"the clipboard was not reached"};
  app.run_on_main([&] {
    r = app.backend().set_clipboard({{"text/uri-list", ready_clipboard_bytes(list)},
                                     {"x-special/gnome-copied-files", ready_clipboard_bytes(gnome)},
                                     {"text/plain;charset=utf-8", ready_clipboard_bytes(text)},
                                     {"UTF8_STRING", ready_clipboard_bytes(text)}});
  });
  return r;
}

// The clipboard is taken at once; the PNG is encoded on a thread of its own
// (light compression: the copy is pasted at once, and the time goes to the
// user's wait), and a paste that comes before it is done waits for it.
Result<void> clipboard_set_image(App& app, std::uint32_t width, std::uint32_t height,
                                 std::vector<std::uint8_t> rgba) {
  return clipboard_set_shared_image(app, width, height,
                                    std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba)));
}

Result<void> clipboard_set_shared_image(App& app, std::uint32_t width, std::uint32_t height,
                                        std::shared_ptr<const std::vector<std::uint8_t>> rgba) {
  if (!rgba || width == 0 || height == 0) return fail("the image is empty");
  // At this limit a picture takes 4 GiB, so the products below fit a 64-bit size.
  if (width > 32768 || height > 32768) return fail("the image is too large");
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // The encoder gets only a pointer and the two sides, so the buffer must hold exactly four bytes
  // a pixel with no row padding: 2x3 needs 24 bytes.
  if (rgba->size() != stride * height) {
    return fail("the image has " + std::to_string(rgba->size()) + " bytes, not " +
                std::to_string(stride * height) + " for " + std::to_string(width) + "x" +
                std::to_string(height) + " RGBA");
  }
  // The task holds its own share of the pixels, so the caller may let go of them at once. A failed
  // encoding is logged and gives an empty string, so a waiting paste still gets an end to its
  // wait.
  auto encode = std::make_shared<std::packaged_task<std::string()>>([rgba = std::move(rgba), width, height] {
    auto png = encode_png_rgba(rgba->data(), width, height, 1);
    if (!png) LOG_ERROR("the clipboard's picture cannot be encoded: ", png.error());
    return png ? std::move(*png) : std::string();
  });
  // A shared future can be read more than once, as several pastes need. It is taken before the
  // thread starts.
  ClipboardBytes png = encode->get_future().share();
  // The thread's copy of the pointer keeps the task alive after this function has returned.
  std::thread([encode] { (*encode)(); }).detach();
  Result<void> r = Error{"the clipboard was not reached"};
  app.run_on_main([&] { r = app.backend().set_clipboard({{"image/png", png}}); });
  return r;
}

Result<void> clipboard_set_png(App& app, std::string png) {
  // Checked before the clipboard is touched, so refused bytes leave its present content in place.
  if (auto checked = detail::check_png(png); !checked) return checked;
  Result<void> r = Error{"the clipboard was not reached"};
  app.run_on_main([&] { r = app.backend().set_clipboard({{"image/png", ready_clipboard_bytes(std::move(png))}}); });
  return r;
}

Result<void> clipboard_set_text(App& app, const std::string& text) {
  Result<void> r = Error{"the clipboard was not reached"};
  app.run_on_main([&] {
    r = app.backend().set_clipboard(
        {{"text/plain;charset=utf-8", ready_clipboard_bytes(text)}, {"UTF8_STRING", ready_clipboard_bytes(text)}});
  });
  return r;
}

Result<void> Backend::open_file(const std::string& path) { return spawn_detached({"xdg-open", path}); }

// Starts the opener on the calling thread, without the trip to the main thread that
// open_file_with_default makes.
Result<void> open_with_default(App& app, const std::string& target) {
  return app.backend().spawn_detached({"xdg-open", target});
}

Result<void> open_file_with_default(App& app, const std::string& path) {
  Result<void> r = Error{"the desktop's opener was not reached"};
  app.run_on_main([&] { r = app.backend().open_file(path); });
  return r;
}

Result<void> Backend::open_uri(const std::string& uri) { return spawn_detached({"xdg-open", uri}); }

Result<void> open_url(App& app, const std::string& url) {
  return app.call_on_main([&] { return app.backend().open_uri(url); });
}

Result<void> run_detached(App& app, const std::vector<std::string>& argv) {
  return app.backend().spawn_detached(argv);
}

// Encoding the path matters to dbus-send too: it splits an array at commas, and a comma in the
// path becomes %2C, so the path stays one item.
Result<void> reveal_in_file_manager(App& app, const std::string& path) {
  // The file manager's D-Bus interface shows the file itself; xdg-open of the
  // folder is the fallback every desktop has.
  auto r = app.backend().spawn_detached({"dbus-send", "--session", "--dest=org.freedesktop.FileManager1",
                                         "--type=method_call", "/org/freedesktop/FileManager1",
                                         "org.freedesktop.FileManager1.ShowItems",
                                         "array:string:" + file_uri_from_path(path), "string:"});
  if (r) return r;
  // The folder is what precedes the last slash: "/a/b.txt" opens "/a", while "/b.txt" and a name
  // without a slash open "/".
  auto slash = path.find_last_of('/');
  return open_with_default(app, slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace fw

#include "framework/capture.h"

namespace fw {
bool screen_capture_allowed(App&) { return true; }
}  // namespace fw
