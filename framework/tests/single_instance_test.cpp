/*
 * Checks that the first launch on a desk listens on a Unix socket and that later launches send it
 * their request and step aside. A path is made in two steps: single_instance_socket_place names
 * candidates from the environment, and prepare_single_instance_socket settles on one in a private
 * folder. acquire then ends as Primary, Secondary or, where the path cannot be used, Unguarded.
 * Requests reach the primary's callback at a time the test does not control, so tests wait on
 * Received and read it under its mutex.
 */
#include "framework/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;
using Outcome = fw::SingleInstance::Outcome;

namespace {

// Binds but does not listen. The socket file appears at bind, and closing the descriptor leaves it
// on disk, which is how the tests make a stale socket. The caller owns the descriptor; -1 means
// that the bind failed.
int bind_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the zeroed struct then supplies the closing
  // zero.
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Collects what a primary receives. The callback keeps a pointer to this object, so it must
// outlive the SingleInstance it is given to; the tests declare it first, and it is therefore
// destroyed last.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  // The arguments alone, in order of arrival; requests holds the whole request at the same index.
  std::vector<std::vector<std::string>> calls;

  std::vector<fw::LaunchRequest> requests;

  fw::SingleInstance::OnSecondLaunch callback() {
    return [this](fw::LaunchRequest request) {
      std::lock_guard<std::mutex> lk(mu);
      // Copied before the next line moves the request away.
      calls.push_back(request.args);
      requests.push_back(std::move(request));
      cv.notify_all();
    };
  }
  // True once at least n requests have arrived in all, false after 20 seconds. The predicate looks
  // at the stored count, so a request that came before the wait is not missed.
  bool wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return calls.size() >= n; });
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fwtest::make_temp_dir("fwsitest");
    // Nothing lies at this path until a test puts it there, and the fresh folder keeps tests from
    // meeting on one socket.
    path_ = (dir_ / "app_si.sock").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::string path_;
};

fw::LaunchRequest args_only(std::vector<std::string> args) {
  fw::LaunchRequest r;
  r.args = std::move(args);
  return r;
}

// Sends raw bytes to a listening socket as a peer of our own user would.
void send_raw(const std::string& path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  // MSG_NOSIGNAL turns a peer that has already closed into a failed send; without it SIGPIPE would
  // end the whole test program.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

}  // namespace

// Where the socket goes for each kind of session: per desk, in the runtime
// folder when there is one.
TEST(SingleInstancePath, ByEnvironment) {
  // The dots of the identifier become underscores in file names, as base spells out.
  const std::string id = "ziv.ivorivuzovizoza.vez";
  const std::string base = "ziv_ivorivuzovizoza_vez";
  struct Case {
    const char* what;
    // The fields are, in order, the runtime folder, the Wayland display, the X display and the
    // user id.
    fw::DeskEnvironment env;
    std::string runtime_path;
    std::string fallback_path;
  };
  const std::string fb = "/tmp/" + base + "_1000/" + base;
  // The X screen number is dropped, so ":0.1" and ":0" name one desk. A colon, slash or underscore
  // inside a display name becomes "_" and its hex code: "box:10.0" gives "x11-box_3a10", and
  // "/srv/wl_0" gives "wl-_2fsrv_2fwl_5f0". Escaping the underscore too keeps a real one from
  // being read as the start of an escape.
  const Case cases[] = {
      {"X11", {"/run/user/1000", "", ":0", 1000}, "/run/user/1000/" + base + "_x11-0_si.sock", fb + "_x11-0_si.sock"},
      {"X11, a screen named", {"/run/user/1000", "", ":0.1", 1000}, "/run/user/1000/" + base + "_x11-0_si.sock",
       fb + "_x11-0_si.sock"},
      {"X11, unix: host", {"/run/user/1000", "", "unix:0", 1000}, "/run/user/1000/" + base + "_x11-0_si.sock",
       fb + "_x11-0_si.sock"},
      {"X11, another display", {"/run/user/1000", "", ":10", 1000}, "/run/user/1000/" + base + "_x11-10_si.sock",
       fb + "_x11-10_si.sock"},
      {"X11, remote host", {"/run/user/1000", "", "box:10.0", 1000},
       "/run/user/1000/" + base + "_x11-box_3a10_si.sock", fb + "_x11-box_3a10_si.sock"},
      {"Wayland names the desk though XWayland's DISPLAY is set", {"/run/user/1000", "wayland-1", ":0", 1000},
       "/run/user/1000/" + base + "_wl-wayland-1_si.sock", fb + "_wl-wayland-1_si.sock"},
      {"Wayland by its full path in the runtime folder", {"/run/user/1000/", "/run/user/1000/wayland-1", "", 1000},
       "/run/user/1000/" + base + "_wl-wayland-1_si.sock", fb + "_wl-wayland-1_si.sock"},
      {"Wayland by a path elsewhere", {"/run/user/1000", "/srv/wl_0", "", 1000},
       "/run/user/1000/" + base + "_wl-_2fsrv_2fwl_5f0_si.sock", fb + "_wl-_2fsrv_2fwl_5f0_si.sock"},
      {"no runtime folder", {"", "", ":0", 1000}, "", fb + "_x11-0_si.sock"},
      {"a relative runtime folder is none", {"run", "", ":0", 1000}, "", fb + "_x11-0_si.sock"},
      {"another user", {"/run/user/1001", "", ":0", 1001}, "/run/user/1001/" + base + "_x11-0_si.sock",
       "/tmp/" + base + "_1001/" + base + "_x11-0_si.sock"},
      {"no display at all", {"/run/user/1000", "", "", 1000}, "/run/user/1000/" + base + "_none_si.sock",
       fb + "_none_si.sock"},
  };
  for (const auto& c : cases) {
    const auto place = fw::single_instance_socket_place(id, c.env);
    EXPECT_EQ(place.runtime_path, c.runtime_path) << c.what;
    EXPECT_EQ(place.fallback_path, c.fallback_path) << c.what;
    // The fallback folder carries the user id and is named even when a runtime path exists,
    // because the choice between them is made later.
    EXPECT_EQ(place.fallback_dir, "/tmp/" + base + "_" + std::to_string(c.env.uid)) << c.what;
  }
}

TEST(SingleInstancePath, DesksNeverShareASocket) {
  // Names that a plain character swap would make equal stay apart.
  const std::vector<fw::DeskEnvironment> desks = {
      {"/r", "", ":1", 0},          {"/r", "", ":10", 0},       {"/r", "", ":1.0", 0} /* same as :1 */,
      {"/r", "wayland-0", "", 0},   {"/r", "wayland_0", "", 0}, {"/r", "wayland-0_", "", 0},
      {"/r", "", "wl-wayland-0", 0}, {"/r", "", "", 0},
  };
  std::vector<std::string> paths;
  for (const auto& d : desks) paths.push_back(fw::single_instance_socket_place("a.b", d).runtime_path);
  EXPECT_EQ(paths[0], paths[2]);
  // Compares each pair once, leaving out 0 and 2, which differ only in the screen number. The X
  // display called "wl-wayland-0" stays apart from the Wayland one because the kind of display is
  // part of the name.
  for (std::size_t i = 0; i < paths.size(); ++i)
    for (std::size_t j = i + 1; j < paths.size(); ++j)
      if (!(i == 0 && j == 2)) EXPECT_NE(paths[i], paths[j]) << i << " " << j;
}

TEST(SingleInstancePath, ALongNameStillFitsASocketAddress) {
  // Written out in full, the first path would take 121 bytes: 45 for the folder, 1 for the slash
  // and 75 for the name. A Linux socket address has room for 107 and the closing zero, so the name
  // has to be shortened.
  const std::string dir = "/run/user/1000/" + std::string(30, 'd');
  const auto a = fw::single_instance_socket_place("ziv.ivorivuzovizoza.vez", {dir, std::string(40, 'w'), "", 1000});
  const auto b = fw::single_instance_socket_place("ziv.ivorivuzovizoza.vez", {dir, std::string(41, 'w'), "", 1000});
  EXPECT_LE(a.runtime_path.size(), sizeof(sockaddr_un::sun_path) - 1);
  // Shortening may touch the file name only; the folder must stay whole.
  EXPECT_EQ(a.runtime_path.rfind(dir + "/", 0), 0u);
  // The displays differ by a single "w" at the end, so merely cutting both names to one length
  // would make two desks share a socket.
  EXPECT_NE(a.runtime_path, b.runtime_path);
}

// What a second launch sends reads back as it was; what no launch of ours
// sends is refused whole.
TEST(LaunchRequest, RoundTripAndBadBytes) {
  // Covers what a careless encoding would lose: a request with nothing in it, an empty argument
  // before others, text beyond ASCII, and a token without arguments.
  const std::vector<fw::LaunchRequest> good = {
      {},
      {{"--screenshot"}, "", ""},
      {{"--record"}, "a1b2-c3", "gnome-shell-12-host-tovik-1_TIME4711"},
      {{"", "中文 arg", std::string("x")}, "t", ""},
      {{}, "", "s"},
  };
  for (const auto& r : good) {
    auto back = fw::decode_launch_request(fw::encode_launch_request(r));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
  }
  using namespace std::string_literals;
  // A request is a row of records parted by zero bytes, each opened by a letter: "a" for an
  // argument, "t" and "s" for the tokens. bytes is a std::string and the rows use the s suffix
  // because a plain C string would end at the first zero.
  struct Bad {
    std::string bytes;
    const char* why;
  };
  const Bad bad[] = {
      {"x--screenshot"s, "unknown record"},
      {"a--record\0\0a--x"s, "empty record"},
      {"a--record\0"s, "empty record at the end"},
      {"tone\0ttwo"s, "the same token twice"},
      {"twith blank"s, "a blank in a token"},
      {"s\x01"s, "a control character in a token"},
      {"t"s, "an empty token"},
      {"t" + std::string(1025, 'k'), "a token too long"},
      {"a" + std::string(16 * 1024 + 1, 'x'), "an argument too long"},
  };
  for (const auto& b : bad) EXPECT_FALSE(fw::decode_launch_request(b.bytes)) << b.why;
  std::string many;
  // Builds 257 empty arguments. Each record is tiny and well formed, so their number is what the
  // decoder has to refuse.
  for (int i = 0; i < 257; ++i) many += (i ? "\0a"s : "a"s);
  EXPECT_FALSE(fw::decode_launch_request(many)) << "too many arguments";
}

class SocketPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fwtest::make_temp_dir("fwsiplace"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Names the candidates without creating anything, so a test can see whether the fallback folder
  // gets made.
  fw::SocketPlace place(const fs::path& runtime) const {
    // An empty runtime must stay empty: joined with the file name it would become the relative
    // path "app_si.sock".
    return {runtime.empty() ? "" : (runtime / "app_si.sock").string(), (dir_ / "fallback").string(),
            (dir_ / "fallback" / "app_si.sock").string()};
  }
  fs::path dir_;
};

TEST_F(SocketPlaceTest, RuntimeFolderWhenPrivateElseOwnFallback) {
  const unsigned me = ::geteuid();
  // The mode of a new folder depends on the umask, so the chmod after it sets the exact rights
  // that the test is about.
  fs::create_directory(dir_ / "run");
  ::chmod((dir_ / "run").c_str(), 0700);
  auto p = fw::prepare_single_instance_socket(place(dir_ / "run"), me);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (dir_ / "run" / "app_si.sock").string());
  // With a usable runtime folder the fallback must not even be created.
  EXPECT_FALSE(fs::exists(dir_ / "fallback"));

  // Open to others, missing, or no folder named: the fallback, made private.
  ::chmod((dir_ / "run").c_str(), 0755);
  // The first round finds no fallback folder and has it made; the later rounds must accept the one
  // already there.
  for (const fs::path& runtime : {dir_ / "run", dir_ / "missing", fs::path()}) {
    p = fw::prepare_single_instance_socket(place(runtime), me);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, (dir_ / "fallback" / "app_si.sock").string()) << runtime;
    struct stat st {};
    // lstat looks at the entry itself, so a link to a private folder would not pass for one.
    ASSERT_EQ(::lstat((dir_ / "fallback").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A runtime folder too deep for a socket address: the fallback too.
  ::chmod((dir_ / "run").c_str(), 0700);
  // The runtime folder is private again, so only the length of the path can send the choice to the
  // fallback: the file name alone is 120 bytes.
  fw::SocketPlace deep = place(dir_ / "run");
  deep.runtime_path = (dir_ / "run" / std::string(120, 's')).string();
  p = fw::prepare_single_instance_socket(deep, me);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (dir_ / "fallback" / "app_si.sock").string());

  // A fallback of ours left open is closed again.
  ::chmod((dir_ / "fallback").c_str(), 0777);
  ASSERT_TRUE(fw::prepare_single_instance_socket(place({}), me));
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "fallback").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SocketPlaceTest, FallbackThatIsNoFolderOfOursIsRefused) {
  fs::create_directory(dir_ / "elsewhere");
  // The link leads to a real folder of the same user and is still refused; following it would put
  // the socket wherever the link points.
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "fallback");
  auto p = fw::prepare_single_instance_socket(place({}), ::geteuid());
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("not a folder"), std::string::npos) << p.error();
  // Removes the link and not the folder behind it, making room for a plain file under the same
  // name.
  fs::remove(dir_ / "fallback");
  { std::ofstream(dir_ / "fallback") << "x"; }
  EXPECT_FALSE(fw::prepare_single_instance_socket(place({}), ::geteuid()));
}

TEST_F(SocketPlaceTest, FoldersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  fs::create_directory(dir_ / "run");
  ::chmod((dir_ / "run").c_str(), 0700);
  // Both folders have mode 0700, so the owner is the only thing wrong with them. 65534 is the id
  // commonly used for nobody.
  ASSERT_EQ(::chown((dir_ / "run").c_str(), 65534, 65534), 0);
  fs::create_directory(dir_ / "fallback");
  ::chmod((dir_ / "fallback").c_str(), 0700);
  ASSERT_EQ(::chown((dir_ / "fallback").c_str(), 65534, 65534), 0);
  auto p = fw::prepare_single_instance_socket(place(dir_ / "run"), 0);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("another user"), std::string::npos) << p.error();
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "fallback").c_str(), &st), 0);
  // Root could take the folder over by changing its owner; it must refuse instead.
  EXPECT_EQ(st.st_uid, 65534u) << "left as it was";
}

TEST_F(SingleInstanceTest, TwoDesksApartTheSameDeskReached) {
  fs::create_directory(dir_ / "run");
  ::chmod((dir_ / "run").c_str(), 0700);
  // Runs both steps, naming and choosing, as a launch on that desk would. On failure it records
  // the error and gives an empty path.
  auto at = [&](const char* wayland, const char* display) {
    auto p = fw::prepare_single_instance_socket(
        fw::single_instance_socket_place("ziv.ivorivuzovizoza.vez", {(dir_ / "run").string(), wayland, display, 0}),
        ::geteuid());
    EXPECT_TRUE(p);
    return p ? *p : std::string();
  };
  Received x11, wayland;
  Outcome o = Outcome::Unguarded;
  auto on_x11 = fw::SingleInstance::acquire(at("", ":5"), {}, x11.callback(), &o);
  ASSERT_EQ(o, Outcome::Primary);
  auto on_wayland = fw::SingleInstance::acquire(at("wayland-5", ":5"), {}, wayland.callback(), &o);
  EXPECT_EQ(o, Outcome::Primary) << "a Wayland desk is its own, though XWayland's display has the same number";
  auto on_x11_6 = fw::SingleInstance::acquire(at("", ":6"), {}, nullptr, &o);
  EXPECT_EQ(o, Outcome::Primary) << "another X display is another desk";

  fw::LaunchRequest asked{{"--screenshot"}, "wl-token", ""};
  // The returned pointer is dropped, since a secondary launch gets none. The primary objects above
  // must stay alive meanwhile, or there would be no one to take the request.
  fw::SingleInstance::acquire(at("wayland-5", ":5"), asked, nullptr, &o);
  EXPECT_EQ(o, Outcome::Secondary);
  ASSERT_TRUE(wayland.wait_for(1));
  // ":5.0" names the same desk as ":5", so this must reach the listener opened for the first.
  fw::SingleInstance::acquire(at("", ":5.0"), {{"--record"}, "", "id_TIME9"}, nullptr, &o);
  EXPECT_EQ(o, Outcome::Secondary);
  ASSERT_TRUE(x11.wait_for(1));
  // The callbacks write these lists under the same mutexes. Comparing whole lists also shows that
  // neither desk got the other's request.
  std::lock_guard<std::mutex> lk1(wayland.mu), lk2(x11.mu);
  EXPECT_EQ(wayland.requests, std::vector<fw::LaunchRequest>{asked});
  EXPECT_EQ(x11.requests, (std::vector<fw::LaunchRequest>{{{"--record"}, "", "id_TIME9"}}));
}

TEST_F(SingleInstanceTest, ARequestThatDoesNotReadIsDropped) {
  Received rx;
  Outcome o = Outcome::Unguarded;
  auto primary = fw::SingleInstance::acquire(path_, {}, rx.callback(), &o);
  ASSERT_EQ(o, Outcome::Primary);
  // The length is given because the text holds a zero byte: 13 bytes of a good record, the zero,
  // and 5 bytes of an unknown one. Without it the string would end after 13 bytes and read as a
  // good request.
  send_raw(path_, std::string("a--screenshot\0zjunk", 19));
  // Sent second, so its arrival shows that the listener goes on after a bad request.
  send_raw(path_, "a--record");
  ASSERT_TRUE(rx.wait_for(1));
  std::lock_guard<std::mutex> lk(rx.mu);
  EXPECT_EQ(rx.calls, std::vector<std::vector<std::string>>{{"--record"}}) << "only the request that reads well";
}

TEST_F(SingleInstanceTest, PrimaryThenSecondaryHandsOverArgs) {
  Received rx;
  Outcome o1 = Outcome::Unguarded;
  auto primary = fw::SingleInstance::acquire(path_, args_only({"first"}), rx.callback(), &o1);
  ASSERT_EQ(o1, Outcome::Primary);
  ASSERT_NE(primary, nullptr);
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may connect: no rights for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Outcome o2 = Outcome::Unguarded;
  auto second = fw::SingleInstance::acquire(
      path_, args_only({"/usr/bin/tovik-screenshot", "--flag", "", "中文 arg"}), nullptr, &o2);
  EXPECT_EQ(o2, Outcome::Secondary);
  EXPECT_EQ(second, nullptr);
  // acquire may return before the callback has run, so the list is read only after this wait.
  ASSERT_TRUE(rx.wait_for(1));
  {
    // The lock ends with the block; held any longer, it would keep the callback from storing the
    // next request.
    std::lock_guard<std::mutex> lk(rx.mu);
    EXPECT_EQ(rx.calls[0],
              (std::vector<std::string>{"/usr/bin/tovik-screenshot", "--flag", "", "中文 arg"}));
  }

  Outcome o3 = Outcome::Unguarded;
  // A launch without arguments or tokens must still be delivered, as an empty request.
  fw::SingleInstance::acquire(path_, {}, nullptr, &o3);
  EXPECT_EQ(o3, Outcome::Secondary);
  ASSERT_TRUE(rx.wait_for(2));
  {
    std::lock_guard<std::mutex> lk(rx.mu);
    EXPECT_TRUE(rx.calls[1].empty());
  }

  // Destroying the primary ends the guard, after which the path must be free again.
  primary.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));  // our socket is removed at the end
}

TEST_F(SingleInstanceTest, StaleSocketOfOursIsReplaced) {
  int fd = bind_socket(path_);
  ASSERT_GE(fd, 0);
  ::close(fd);  // the file stays, nothing listens: ECONNREFUSED
  ASSERT_TRUE(fs::exists(fs::symlink_status(path_)));
  Outcome o = Outcome::Unguarded;
  Received rx;
  auto si = fw::SingleInstance::acquire(path_, {}, rx.callback(), &o);
  EXPECT_EQ(o, Outcome::Primary);
  ASSERT_NE(si, nullptr);
  Outcome o2 = Outcome::Unguarded;
  // The outcome alone could be reported without a working socket; a second launch that gets
  // through proves that the new one listens.
  fw::SingleInstance::acquire(path_, args_only({"x"}), nullptr, &o2);
  EXPECT_EQ(o2, Outcome::Secondary);
  EXPECT_TRUE(rx.wait_for(1));
}

// A launcher that only hands over: a listener takes the request whole; with
// none it says so and never listens itself, leaving what lies there alone.
TEST_F(SingleInstanceTest, HandOverReachesAListenerAndNeverListensItself) {
  Received rx;
  Outcome o = Outcome::Unguarded;
  auto primary = fw::SingleInstance::acquire(path_, {}, rx.callback(), &o);
  ASSERT_EQ(o, Outcome::Primary);
  const fw::LaunchRequest asked{{"--screenshot"}, "token-1", "id_TIME5"};
  auto handed = fw::SingleInstance::hand_over(path_, asked);
  ASSERT_TRUE(handed) << handed.error();
  // The result tells whether the attempt went without error, the value inside whether a listener
  // took the request.
  EXPECT_TRUE(*handed);
  ASSERT_TRUE(rx.wait_for(1));
  {
    std::lock_guard<std::mutex> lk(rx.mu);
    EXPECT_EQ(rx.requests, std::vector<fw::LaunchRequest>{asked});
  }
  // Frees the path, so that the cases below decide what lies there.
  primary.reset();

  struct Case {
    const char* what;
    std::function<void()> lay;  // what lies at the path
  } cases[] = {
      {"nothing", [] {}},
      {"a stale socket", [this] { ::close(bind_socket(path_)); }},
      {"a plain file", [this] { std::ofstream(path_) << "precious"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the round before left behind; when nothing is there, remove just returns false.
    fs::remove(path_);
    c.lay();
    // Comparing before and after lets one check cover both rules: nothing is created, and what was
    // there is not removed.
    const bool was_there = fs::exists(fs::symlink_status(path_));
    auto none = fw::SingleInstance::hand_over(path_, asked);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_EQ(fs::exists(fs::symlink_status(path_)), was_there);
    // Nobody listens there now: a launch after it is the instance.
    Outcome after = Outcome::Unguarded;
    // The plain file is left out because acquire does not become the primary on it, as the test
    // after this one shows.
    if (c.what != std::string("a plain file")) {
      auto si = fw::SingleInstance::acquire(path_, {}, nullptr, &after);
      EXPECT_EQ(after, Outcome::Primary);
    }
  }
  EXPECT_FALSE(fw::SingleInstance::hand_over(std::string(200, 'x'), asked)) << "a path no socket address holds";
}

TEST_F(SingleInstanceTest, NonSocketFileIsLeftAlone) {
  { std::ofstream(path_) << "precious"; }
  // Starts at the value that would be wrong, so the check passes only if acquire really writes
  // Unguarded.
  Outcome o = Outcome::Primary;
  auto si = fw::SingleInstance::acquire(path_, {}, nullptr, &o);
  EXPECT_EQ(o, Outcome::Unguarded);
  EXPECT_EQ(si, nullptr);
  // Reading the content back also catches a file that was emptied or replaced under the same name.
  std::ifstream in(path_);
  std::string s;
  in >> s;
  EXPECT_EQ(s, "precious");
}

TEST_F(SingleInstanceTest, StaleSocketOfAnotherUserIsNotRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  int fd = bind_socket(path_);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The socket is as stale as in the test above; only its owner differs, so the owner alone must
  // stop the removal.
  ASSERT_EQ(::lchown(path_.c_str(), 65534, 65534), 0);
  Outcome o = Outcome::Primary;
  auto si = fw::SingleInstance::acquire(path_, {}, nullptr, &o);
  EXPECT_EQ(o, Outcome::Unguarded);
  EXPECT_EQ(si, nullptr);
  EXPECT_TRUE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(SingleInstanceTest, ListenerOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  // We (root) listen; a child running as nobody acquires: its peer is not its user.
  int fd = bind_socket(path_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ::chmod(path_.c_str(), 0777);
  ::chmod(dir_.c_str(), 0755);
  // The change of user needs a process of its own, since the child cannot become root again
  // afterwards.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, which skips destructors and the test framework, so it neither
  // removes the shared folder nor reports results of its own. Its status is 0 for the expected
  // outcome, 1 for another and 10 if the user could not be changed.
  if (pid == 0) {
    ::alarm(10);  // never hang the suite
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    Outcome o = Outcome::Primary;
    auto si = fw::SingleInstance::acquire(path_, args_only({"secret"}), nullptr, &o);
    ::_exit(o == Outcome::Unguarded && !si ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The connection (if queued) carries no bytes.
  int conn = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
  if (conn >= 0) {
    char buf[16];
    // Either 0 for a closed peer or -1 for an error will do; a positive count would mean that data
    // was sent. The child has already ended, so whatever it sent would be waiting here.
    EXPECT_LE(::recv(conn, buf, sizeof(buf), 0), 0);
    ::close(conn);
  }
  ::close(fd);
  EXPECT_TRUE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(SingleInstanceTest, TooLongPathIsUnguarded) {
  // The name alone is 200 bytes, more than a socket address can hold, so a cut path must not be
  // used in its place.
  std::string longp = (dir_ / std::string(200, 'a')).string();
  Outcome o = Outcome::Primary;
  EXPECT_EQ(fw::SingleInstance::acquire(longp, {}, nullptr, &o), nullptr);
  EXPECT_EQ(o, Outcome::Unguarded);
}

TEST_F(SingleInstanceTest, MissingFolderIsUnguarded) {
  std::string p = (dir_ / "no" / "such" / "x.sock").string();
  Outcome o = Outcome::Primary;
  // ENOENT from connect, then bind fails: the launch carries on without the guard.
  EXPECT_EQ(fw::SingleInstance::acquire(p, {}, nullptr, &o), nullptr);
  EXPECT_EQ(o, Outcome::Unguarded);
}

TEST_F(SingleInstanceTest, DestructorLeavesAReplacedFileAlone) {
  Outcome o = Outcome::Unguarded;
  auto si = fw::SingleInstance::acquire(path_, {}, nullptr, &o);
  ASSERT_EQ(o, Outcome::Primary);
  ::unlink(path_.c_str());
  { std::ofstream(path_) << "other"; }
  // The destructor has to tell its own socket from whatever now lies under the same name; removing
  // by name alone would delete the other file.
  si.reset();
  EXPECT_TRUE(fs::exists(path_));
}
