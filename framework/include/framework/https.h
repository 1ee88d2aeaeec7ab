#pragma once
// The one HTTPS client setup the core uses for every download: HTTPS only,
// redirects included; certificate and host name checked; the CA file of the
// build (empty: the system's store); a cap on the bytes received; a connect
// time-out and a stall time-out, so no transfer hangs (and, where asked, a
// time-out for the whole transfer). Blocking: call it from
// a task, never from the main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.h"

namespace fw {

class App;

namespace https {

struct Options {
  std::string ca_file;                 // empty: the system's certificate store
  std::uint64_t max_bytes = 1 << 20;   // more than this ends the transfer with an error
  long connect_timeout_s = 30;
  long stall_timeout_s = 60;           // under one byte a second for this long
  long total_timeout_s = 0;            // the whole transfer at most this long; 0: no limit
  // Set: the transfer ends (the program is ending).
  std::shared_ptr<const std::atomic<bool>> stop;
};

// The options of the build (its CA file) with the given cap; transfers end
// when the application's loop ends.
Options options_for(const App& app, std::uint64_t max_bytes);

struct Response {
  long status = 0;
  std::string body;
};

// GET into memory. Fails on a transport or TLS error, a non-HTTPS address or
// redirect, and a body over the cap; any status is a response.
Result<Response> get(const std::string& url, const Options& options);

// GET streamed to `on_data` (chunk bytes, chunk size, the expected total when
// the server sent one); on_data answers false to stop with `stop_reason`.
// Answers the status. A status other than 200 delivers no chunk.
using DataSink = std::function<bool(const char* data, std::size_t size, std::optional<std::uint64_t> total,
                                    std::string* stop_reason)>;
Result<long> download(const std::string& url, const Options& options, const DataSink& on_data);

// Whether a failed transfer's error says it ended at `options.max_bytes`.
bool over_cap(const std::string& error, const Options& options);

}  // namespace https
}  // namespace fw
