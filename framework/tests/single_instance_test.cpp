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
#include <mutex>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;
using Outcome = fw::SingleInstance::Outcome;

namespace {

int bind_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> calls;

  fw::SingleInstance::OnSecondLaunch callback() {
    return [this](std::vector<std::string> args) {
      std::lock_guard<std::mutex> lk(mu);
      calls.push_back(std::move(args));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return calls.size() >= n; });
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fwtest::make_temp_dir("fwsitest");
    path_ = (dir_ / "app_si.sock").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::string path_;
};

}  // namespace

TEST(SingleInstancePath, Rule) {
  EXPECT_EQ(fw::single_instance_socket_path("ziv.ivorivuzovizoza.vez"),
            "/tmp/ziv_ivorivuzovizoza_vez_si.sock");
  EXPECT_EQ(fw::single_instance_socket_path("com.tovik-screenshot.app"),
            "/tmp/com_tovik_screenshot_app_si.sock");
}

TEST_F(SingleInstanceTest, PrimaryThenSecondaryHandsOverArgs) {
  Received rx;
  Outcome o1 = Outcome::Unguarded;
  auto primary = fw::SingleInstance::acquire(path_, {"first"}, rx.callback(), &o1);
  ASSERT_EQ(o1, Outcome::Primary);
  ASSERT_NE(primary, nullptr);
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Outcome o2 = Outcome::Unguarded;
  auto second = fw::SingleInstance::acquire(
      path_, {"/usr/bin/tovik-screenshot", "--flag", "", "中文 arg"}, nullptr, &o2);
  EXPECT_EQ(o2, Outcome::Secondary);
  EXPECT_EQ(second, nullptr);
  ASSERT_TRUE(rx.wait_for(1));
  {
    std::lock_guard<std::mutex> lk(rx.mu);
    EXPECT_EQ(rx.calls[0],
              (std::vector<std::string>{"/usr/bin/tovik-screenshot", "--flag", "", "中文 arg"}));
  }

  Outcome o3 = Outcome::Unguarded;
  fw::SingleInstance::acquire(path_, {}, nullptr, &o3);
  EXPECT_EQ(o3, Outcome::Secondary);
  ASSERT_TRUE(rx.wait_for(2));
  {
    std::lock_guard<std::mutex> lk(rx.mu);
    EXPECT_TRUE(rx.calls[1].empty());
  }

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
  fw::SingleInstance::acquire(path_, {"x"}, nullptr, &o2);
  EXPECT_EQ(o2, Outcome::Secondary);
  EXPECT_TRUE(rx.wait_for(1));
}

TEST_F(SingleInstanceTest, NonSocketFileIsLeftAlone) {
  { std::ofstream(path_) << "precious"; }
  Outcome o = Outcome::Primary;
  auto si = fw::SingleInstance::acquire(path_, {}, nullptr, &o);
  EXPECT_EQ(o, Outcome::Unguarded);
  EXPECT_EQ(si, nullptr);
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
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(10);  // never hang the suite
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    Outcome o = Outcome::Primary;
    auto si = fw::SingleInstance::acquire(path_, {"secret"}, nullptr, &o);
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
    EXPECT_LE(::recv(conn, buf, sizeof(buf), 0), 0);
    ::close(conn);
  }
  ::close(fd);
  EXPECT_TRUE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(SingleInstanceTest, TooLongPathIsUnguarded) {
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
  si.reset();
  EXPECT_TRUE(fs::exists(path_));
}
