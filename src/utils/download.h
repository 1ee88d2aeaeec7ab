#pragma once
// One HTTPS GET into memory, for the device-frame pictures: HTTPS only, also
// for redirects; certificate and host name checked against the build's CA
// file (the system's store when it is empty); a connect and a total time-out;
// a cap on the body, also when the server sends no length. Blocking: call it
// from a task, never from the main thread.
#include <cstdint>
#include <string>

#include "framework/result.h"

namespace vr_screenshot_lib::utils::download {

struct Options {
  std::string ca_file;
  long connect_timeout_s = 10;
  long total_timeout_s = 60;
  std::uint64_t max_bytes = 32ull << 20;
};

struct Response {
  long status = 0;
  std::string url;   // the address the answer came from, after redirects
  std::string body;  // the body of a 200 answer only
};

// Any status is a response; a transport or TLS failure, a refused address or
// redirect, a body cut short or over the cap is an error naming `url`.
fw::Result<Response> get(const std::string& url, const Options& options);

}  // namespace vr_screenshot_lib::utils::download
