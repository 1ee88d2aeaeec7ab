// Global shortcuts on a real (virtual) X display: a combination another client
// holds is refused and leaves none of its lock states grabbed; a held one is
// ours alone; xdotool's key presses reach the handler once per press, with
// Caps Lock on, and when the modifiers are let go first.
//
// Usage: gtk_shortcuts PATH-TO-x11_key_holder. Needs DISPLAY and xdotool on
// PATH; run it through run-under-xvfb.sh. Exits 0 when every check passed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/shortcuts.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {
using namespace gtk_test;
using Clock = std::chrono::steady_clock;

// Set once from argv[1] before the test thread starts; Holder::start uses it both as the program
// to run and as its argv[0].
std::string holder_path;

// Another client holding a key: its process id and its pipes.
struct Holder {
  // Stays -1 when a pipe or the fork fails, and stop() does nothing for it.
  pid_t pid = -1;
  int in = -1, out = -1;
  // Trailing newlines are cut. Empty when the child could not be started or ended without a word,
  // so a comparison with either word then fails.
  std::string said;  // "held" or "taken"

  // Blocks until the child first writes or closes its output, so the caller knows the outcome of
  // the grab without having to sleep.
  static Holder start(const std::string& mods, const std::string& states) {
    Holder h;
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return h;
    h.pid = fork();
    if (h.pid == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execl(holder_path.c_str(), holder_path.c_str(), "z", mods.c_str(), states.c_str(), nullptr);
      // Reached only when execl fails. _exit skips the exit handlers and the stdio buffers copied
      // from the parent, which would otherwise run or print twice.
      _exit(127);
    }
    // The parent drops the child's ends. If it kept from_child[1] open, the read below would never
    // see the end of the stream when the child dies silently.
    close(to_child[0]);
    close(from_child[1]);
    h.in = to_child[1];
    h.out = from_child[0];
    char buf[32] = {};
    ssize_t n = read(h.out, buf, sizeof buf - 1);
    if (n > 0) h.said.assign(buf, static_cast<size_t>(n));
    while (!h.said.empty() && (h.said.back() == '\n')) h.said.pop_back();
    return h;
  }
  void stop() {
    if (pid <= 0) return;
    close(in);
    close(out);
    kill(pid, SIGTERM);
    int status = 0;
    // Returns once the child has ended. Its X connection closes with it, and the server then drops
    // its key grabs, which the next step relies on.
    waitpid(pid, &status, 0);
    pid = -1;
  }
};

// Filled by the shortcut handler and emptied by the test thread, so the mutex guards every use of
// the events.
struct Seen {
  std::mutex mu;
  std::vector<std::string> events;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(e);
  }
  // Waits until `n` events are in (or 2 s), then a little longer for strays.
  std::vector<std::string> wait_for(std::size_t n) {
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
      {
        // Held for the look only, so that the handler can add events while this thread sleeps.
        std::lock_guard<std::mutex> g(mu);
        if (events.size() >= n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> g(mu);
    auto out = events;
    // Each wait starts from an empty list, so one check's events never count for the next.
    events.clear();
    return out;
  }
};

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += (s.empty() ? "" : ", ") + e;
  return "[" + s + "]";
}

// Returns after xdotool has exited. A failure is only printed here and is not itself counted as a
// failed check.
void xdotool(const std::string& args) {
  const std::string cmd = "xdotool " + args;
  if (std::system(cmd.c_str()) != 0) std::printf("xdotool failed: %s\n", cmd.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-x11_key_holder\n", argv[0]);
    return 2;
  }
  holder_path = argv[1];
  auto desk = Desk::open("shortcuts");
  if (!desk) return 2;

  fw::Context ctx;
  ctx.product_name = "ShortcutsApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-shortcuts";

  Desk::watch(40);

  fw::Builder b;
  b.paths(desk->paths);
  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(built.value());
  Checks checks;
  Seen seen;
  // A call on the wrong thread adds one more event, which makes the comparison with the expected
  // list fail.
  auto handler = [&seen](fw::App& a, const std::string& text, const fw::ShortcutEvent& e) {
    if (!a.on_main_thread()) seen.add("off the main thread");
    seen.add(text + (e.state == fw::ShortcutState::Pressed ? " down" : " up"));
  };
  // The handler is expected to get this spelling although the registration below says
  // "shift+cmd+z", so the text must come out in one fixed form.
  const std::vector<std::string> one_press = {"Shift+Cmd+Z down", "Shift+Cmd+Z up"};

  // The checks sleep and wait for child processes, so they run beside the event loop, which needs
  // the main thread. The lambda uses main's locals by reference; main stays in run() until the
  // exit requested at its end.
  std::thread([&] {
    fw::App& a = *app;
    {
      Holder other = Holder::start("super+shift", "all");
      checks.check(other.said == "held", "the other client holds Super+Shift+Z: " + other.said);
      auto r = fw::register_shortcut(a, "Cmd+Shift+Z", handler);
      checks.check(!r && r.error().find("already held by another program") != std::string::npos,
                   "a combination another client holds is refused: " + (r ? "registered" : r.error()));
      checks.check(!*fw::is_shortcut_registered(a, "Cmd+Shift+Z"), "and it is not registered");
      other.stop();
    }
    {
      // The other client holds only the Caps Lock state: the states grabbed
      // before it are let go again.
      Holder caps = Holder::start("super+shift", "caps");
      checks.check(caps.said == "held", "the other client holds Super+Shift+Z with Caps Lock: " + caps.said);
      auto r = fw::register_shortcut(a, "Cmd+Shift+Z", handler);
      checks.check(!r, "a combination held in one lock state is refused");
      // A third client serves as the probe: X gives a key with a given modifier state to one
      // client only, so "held" proves that our grab of the plain state is gone.
      Holder plain = Holder::start("super+shift", "plain");
      checks.check(plain.said == "held", "the state grabbed before the refusal was let go: " + plain.said);
      plain.stop();
      caps.stop();
    }
    {
      // Lower case and another order on purpose: the later calls with "Cmd+Shift+Z" must find this
      // same registration.
      auto r = fw::register_shortcut(a, "shift+cmd+z", handler);
      checks.check(r.ok(), "a free combination is registered: " + (r ? std::string("ok") : r.error()));
      Holder late = Holder::start("super+shift", "plain");
      checks.check(late.said == "taken", "then no other client can have it: " + late.said);
      late.stop();
      auto again = fw::register_shortcut(a, "Cmd+Shift+Z");
      checks.check(!again && again.error().find("already registered") != std::string::npos,
                   "nor this program a second time: " + (again ? "registered" : again.error()));
    }

    xdotool("key super+shift+z");
    auto got = seen.wait_for(2);
    checks.check(got == one_press, "one key stroke gives one press and one release: " + joined(got));

    xdotool("keydown super+shift+z");
    // Long enough for the key's auto-repeat to set in; repeats passed on to the handler would show
    // as further events.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    xdotool("keyup z keyup shift keyup super");
    got = seen.wait_for(2);
    checks.check(got == one_press, "a key held for a second gives one press and one release: " + joined(got));

    xdotool("key Caps_Lock");
    xdotool("key super+shift+z");
    // Turns the lock off again, so that the next strokes start from the plain state.
    xdotool("key Caps_Lock");
    got = seen.wait_for(2);
    checks.check(got == one_press, "Caps Lock on changes nothing: " + joined(got));

    // By the time z comes up, its release no longer carries Super or Shift, so looking for the
    // full combination would miss the "up".
    xdotool("keydown super+shift+z keyup super keyup shift keyup z");
    got = seen.wait_for(2);
    checks.check(got == one_press, "letting the modifiers go first still ends the press: " + joined(got));

    xdotool("key super+z");
    // With 0 the first look ends the loop at once, leaving the fixed 300 ms for an unwanted event
    // to turn up.
    got = seen.wait_for(0);
    checks.check(got.empty(), "other modifiers do not fire it: " + joined(got));

    checks.check(fw::unregister_shortcut(a, "Cmd+Shift+Z").ok(), "it is unregistered");
    Holder after = Holder::start("super+shift", "all");
    checks.check(after.said == "held", "and every lock state is free for others again: " + after.said);
    // The holder must go before the next stroke: its grab would take the key, and our silence
    // would prove nothing.
    after.stop();
    xdotool("key super+shift+z");
    got = seen.wait_for(0);
    checks.check(got.empty(), "an unregistered combination fires nothing: " + joined(got));

    checks.done("all");
    a.request_exit(checks.failed() ? 1 : 0);
  }).detach();

  int code = app->run([](fw::App&, fw::RunEvent&) {});
  return desk->finish("GTK SHORTCUTS", code == 0 && !checks.failed(), code);
}
