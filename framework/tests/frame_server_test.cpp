// The screen streams' frame server: whole frames to every reader from the
// one after it connected, a reader that went away or takes nothing dropped
// without holding up the others, and nothing left of the socket at the end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/frame_server.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

int connect_to(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool wait_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// Reads until the end: every byte the reader got.
std::vector<std::uint8_t> read_all(int fd) {
  std::vector<std::uint8_t> out;
  std::uint8_t buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

TEST(FrameServer, ReadersGetWholeFramesAndAStalledOneIsDroppedAlone) {
  // Larger than a socket's buffers, so a reader that reads nothing stalls a send.
  constexpr std::size_t kBytes = 4 << 20;
  auto server = fw::detail::FrameServer::start(kBytes);
  ASSERT_TRUE(server) << server.error();
  auto& s = **server;
  EXPECT_EQ(s.address(), "unix:" + s.path());
  const std::string path = s.path();
  EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  const int stalled = connect_to(path);
  const int reader = connect_to(path);
  ASSERT_GE(stalled, 0);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(wait_until([&] { return s.connections() == 2; }));
  std::vector<std::uint8_t> got;
  std::thread drain([&] { got = read_all(reader); });

  std::vector<std::uint8_t> frame(kBytes);
  for (int n = 0; n < 3; ++n) {
    std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(n + 1));
    const auto t = std::chrono::steady_clock::now();
    s.push(frame.data());
    // The stalled reader costs a send's limit once, never every frame.
    if (n > 0) EXPECT_LT(std::chrono::steady_clock::now() - t, 900ms) << "frame " << n;
  }
  EXPECT_EQ(s.connections(), 1u) << "the stalled reader is still served";
  s.finish();
  drain.join();
  ASSERT_EQ(got.size(), 3 * kBytes) << "the reader got part of a frame";
  for (int n = 0; n < 3; ++n) EXPECT_EQ(got[n * kBytes], n + 1) << "frame " << n;
  EXPECT_EQ(got.back(), 3);

  // After the end a new reader reads its end at once.
  const int late = connect_to(path);
  if (late >= 0) {
    EXPECT_TRUE(read_all(late).empty());
    close(late);
  }
  close(stalled);
  close(reader);
  server->reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
}

}  // namespace
