/*
 * Fetches one https address with a blocking libcurl transfer and holds the body in memory. get
 * checks the scheme, configures a handle and starts the transfer; libcurl then passes the body
 * piece by piece to on_write through a Transfer on get's stack. The flags left there and curl's
 * result code decide between a Response and an error text.
 */
#include "utils/download.h"

#include <curl/curl.h>

#include <mutex>

namespace vr_screenshot_lib::utils::download {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const Options* options = nullptr;
  Response* out = nullptr;
  bool status_seen = false;
  bool keep = false;
  bool over_cap = false;
};

size_t on_write(char* data, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t n = size * count;
  if (!t->status_seen) {
    t->status_seen = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->keep = status == 200;
  }
  // Claiming the whole piece drops it quietly. A smaller count would make curl end a 404 as a
  // write error, while callers expect a response with that status.
  if (!t->keep) return n;
  // With a cap of 10 and 8 bytes held, a piece of 2 still fits and one of 3 stops the transfer.
  if (t->out->body.size() + n > t->options->max_bytes) {
    t->over_cap = true;
    return 0;
  }
  t->out->body.append(data, n);
  return n;
}

bool is_https(const std::string& url) {
  if (url.size() < 8) return false;
  std::string scheme = url.substr(0, 8);
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme == "https://";
}

}  // namespace

fw::Result<Response> get(const std::string& url, const Options& options) {
  if (!is_https(url)) return fw::fail("refused " + url + ": only https addresses are fetched");
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return fw::fail("cannot start a transfer of " + url);
  Response out;
  Transfer t{curl, &options, &out};
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  // This refuses a declared length over the cap early; on_write covers answers that declare none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.total_timeout_s);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tovik-screenshot");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  char* effective = nullptr;
  // The effective address belongs to the handle, so it is copied before the cleanup.
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) out.url = effective;
  else out.url = url;
  curl_easy_cleanup(curl);
  if (rc == CURLE_OK) {
    if (out.status != 200) out.body.clear();
    return out;
  }
  const std::string why = error[0] ? error : curl_easy_strerror(rc);
  // Stopping in on_write reaches this point as a plain write error, so over_cap is needed to name
  // the real cause.
  if (t.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
    return fw::fail("fetching " + url + " stopped: the answer is larger than " + std::to_string(options.max_bytes) +
                    " bytes");
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return fw::fail("refused a redirect of " + url + " away from https: " + why);
  return fw::fail("fetching " + url + " failed: " + why);
}

}  // namespace vr_screenshot_lib::utils::download
