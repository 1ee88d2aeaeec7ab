// The shared HTTPS client over libcurl: one setup for every transfer.
#include "framework/https.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include "framework/app.h"

namespace fw::https {

namespace {

// Fetches https addresses through libcurl, with get and download both going through run. It
// refuses other schemes and unresolvable names before any transfer, then gives curl two callbacks
// that share one Transfer: the write callback enforces the size cap and feeds the caller's sink,
// and the progress callback watches the stop flag. get keeps the body whatever the status, while
// download delivers that of a 200 answer only; both return the status for the caller to judge.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_https(const std::string& url) {
  if (url.size() < 8) return false;
  std::string scheme = url.substr(0, 8);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https://";
}

// Names under ".invalid" never resolve (RFC 6761): no lookup is sent for them.
bool invalid_host(CURLU* u) {
  char* host = nullptr;
  // An address without a readable host counts as invalid, so run refuses it.
  if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return true;
  std::string h = host;
  curl_free(host);
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A final dot only marks a full name, so "a.invalid." is treated as "a.invalid".
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h == "invalid" || (h.size() > 8 && h.compare(h.size() - 8, 8, ".invalid") == 0);
}

// over_cap recognises this text at the end of an error, so messages that use it must put it last.
std::string over_cap_reason(std::uint64_t max_bytes) {
  return "the answer is larger than " + std::to_string(max_bytes) + " bytes";
}

// Holds borrowed pointers to run's arguments and lives on its stack, so it is valid only while the
// transfer runs.
struct Transfer {
  const Options* options = nullptr;
  const DataSink* sink = nullptr;
  CURL* curl = nullptr;
  std::uint64_t received = 0;
  std::string stop_reason;
  bool status_checked = false;
  bool only_ok = false;  // deliver the body of a 200 answer only
  bool deliver = true;
};

// Returning anything but the number of bytes given makes curl stop the transfer.
size_t on_write(char* data, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t n = size * count;
  if (!t->status_checked) {
    // Checked once: curl drops the bodies of redirects it follows, so the first data belongs to
    // the final answer.
    t->status_checked = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->deliver = !t->only_ok || status == 200;
  }
  // Counted here as well because an answer may announce no length. With a cap of 100 and blocks of
  // 60, the second makes 120 and is refused before the sink sees it.
  t->received += n;
  if (t->received > t->options->max_bytes) {
    t->stop_reason = over_cap_reason(t->options->max_bytes);
    return 0;
  }
  // The body of another status is read and dropped, so the transfer still succeeds and the caller
  // gets the status.
  if (!t->deliver) return n;
  std::optional<std::uint64_t> total;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    total = static_cast<std::uint64_t>(length);
  if (!(*t->sink)(data, n, total, &t->stop_reason)) {
    // run tells a deliberate stop from other write errors by this text, so it must not stay empty.
    if (t->stop_reason.empty()) t->stop_reason = "the transfer was stopped";
    return 0;
  }
  return n;
}

int on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(p);
  // A non-zero return aborts the transfer. curl also calls this while no data arrives, so a
  // stalled transfer can be stopped.
  return t->options->stop && t->options->stop->load() ? 1 : 0;
}

Result<long> run(const std::string& url, const Options& options, const DataSink& sink, bool only_ok) {
  if (!is_https(url)) return fail("refused " + url + ": only https addresses are fetched");
  if (options.stop && options.stop->load()) return fail("the program is ending: " + url + " was not fetched");
  init_once();
  CURLU* u = curl_url();
  if (!u) return fail("out of memory");
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(u);
    return fail("not a valid address: " + url);
  }
  const bool invalid = invalid_host(u);
  curl_url_cleanup(u);
  if (invalid) return fail("could not resolve the host of " + url);

  CURL* curl = curl_easy_init();
  if (!curl) return fail("cannot start an HTTPS transfer");
  Transfer t;
  t.options = &options;
  t.sink = &sink;
  t.curl = curl;
  t.only_ok = only_ok;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so they need the same limit as the first address.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  // Refuses an answer whose announced length is over the cap before its body is read; on_write
  // handles the others.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // Less than one byte a second for the whole stall time ends the transfer, while a slow one that
  // keeps moving goes on.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  if (options.total_timeout_s > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.total_timeout_s);
  // Keeps curl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tovik-screenshot");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Must be read before the cleanup frees the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // An answer such as 404 is also CURLE_OK and comes back as a status, not an error.
  if (rc == CURLE_OK) return status;
  // Comes before curl's own codes, which would report a stop by on_write as a mere write error.
  if (!t.stop_reason.empty()) return fail("fetching " + url + " stopped: " + t.stop_reason);
  if (rc == CURLE_FILESIZE_EXCEEDED)
    return fail("fetching " + url + " stopped: " + over_cap_reason(options.max_bytes));
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("the program is ending: fetching " + url + " stopped");
  if (rc == CURLE_UNSUPPORTED_PROTOCOL)
    return fail("refused a redirect of " + url + " away from https: " + (error[0] ? error : curl_easy_strerror(rc)));
  return fail("fetching " + url + " failed: " + (error[0] ? error : curl_easy_strerror(rc)));
}

}  // namespace

Options options_for(const App& app, std::uint64_t max_bytes) {
  Options o;
  o.ca_file = app.context().https_ca_file;
  o.max_bytes = max_bytes;
  o.stop = app.ending();
  return o;
}

Result<Response> get(const std::string& url, const Options& options) {
  Response out;
  DataSink keep = [&out](const char* data, std::size_t size, std::optional<std::uint64_t>, std::string*) {
    out.body.append(data, size);
    return true;
  };
  auto status = run(url, options, keep, false);
  if (!status) return fail(status.error());
  out.status = *status;
  return out;
}

Result<long> download(const std::string& url, const Options& options, const DataSink& on_data) {
  return run(url, options, on_data, true);
}

// Needs the same max_bytes as the failed transfer, since the number is part of the text compared.
bool over_cap(const std::string& error, const Options& options) {
  const std::string reason = over_cap_reason(options.max_bytes);
  return error.size() >= reason.size() && error.compare(error.size() - reason.size(), reason.size(), reason) == 0;
}

}  // namespace fw::https
