#pragma once
// Raw pictures served on a local socket to whoever connects, for the screen
// streams (framework/screen_stream.h). The socket lives in a folder of its own
// (mode 0700) under the user's runtime folder, else the temporary folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/result.h"

namespace fw::detail {

class FrameServer {
 public:
  // Listens for readers of frames of `frame_bytes` bytes.
  static Result<std::unique_ptr<FrameServer>> start(std::size_t frame_bytes);
  // Ends every connection, stops listening, removes the socket and its folder.
  ~FrameServer();
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

  // "unix:" and the socket's path.
  std::string address() const { return "unix:" + path_; }
  const std::string& path() const { return path_; }
  // Hands one frame (`frame_bytes` bytes) to every connection. A connection
  // whose reader has gone, or that takes nothing for a second, is dropped; no
  // connection ever gets part of a frame without the rest.
  void push(const std::uint8_t* frame);
  // Ends every connection (each reads its end) and takes no new ones.
  void finish();
  std::size_t connections();

 private:
  FrameServer() = default;
  void accept_loop();

  std::size_t frame_bytes_ = 0;
  std::string folder_, path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a byte here stops the accepting thread
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> clients_;
  bool finished_ = false;
};

}  // namespace fw::detail
