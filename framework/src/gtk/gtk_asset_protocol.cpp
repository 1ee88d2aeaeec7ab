// The "asset" URI scheme: local files for the pages' <img>, <video> and fetch(),
// addressed as asset://localhost/<percent-encoded absolute path>. Only files
// inside the asset scope are served; the scope check resolves symlinks and the
// file is opened without following one, so nothing outside is ever read.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "framework/asset_protocol.h"
#include "framework/assets.h"
#include "framework/files.h"
#include "framework/log.h"
#include "framework/scope.h"
#include "gtk/gtk_backend.h"

namespace fw {

namespace {

constexpr const char* kLogTarget = "framework::gtk";
// A bounded range is read into memory; larger ones are shortened to this (the
// Content-Range tells the player what it got, and it asks for the rest).
constexpr gsize kMaxRangeBytes = 8u << 20;

SoupMessageHeaders* base_headers() {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
  soup_message_headers_append(h, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
  soup_message_headers_append(h, "Cache-Control", "no-store");
  return h;
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
            const char* reason, const std::string& content_type, SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// An answer with a short text body that says why.
void finish_text(WebKitURISchemeRequest* request, guint status, const char* reason,
                 const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish(request, stream, static_cast<gint64>(text.size()), status, reason, "text/plain; charset=utf-8",
         base_headers());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void GtkBackend::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = asset_address_path(uri);
  if (!path) {
    finish_text(request, 400, "Bad Request", path.error());
    return;
  }
  if (!b->app_) {
    finish_text(request, 503, "Service Unavailable", "the application is not running");
    return;
  }

  PathScope scope(b->app_->context().scopes.asset_allow, {}, b->app_->paths());
  Result<std::filesystem::path> allowed = scope.check(*path);
  if (!allowed) {
    LOG_WARN("asset request for ", *path, " refused: ", allowed.error());
    finish_text(request, 403, "Forbidden", "access to " + *path + " is outside the asset scope");
    return;
  }
  const std::string file = allowed->string();

  // Non-blocking so a named pipe in the scope cannot stall the main thread; no
  // symlink at the last step (the scope check resolved them already).
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) {
      finish_text(request, 404, "Not Found", "no such file: " + *path);
    } else {
      LOG_WARN("asset ", file, " cannot be opened: ", errno_text(e));
      finish_text(request, 403, "Forbidden", "cannot open " + *path + ": " + errno_text(e));
    }
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    finish_text(request, 404, "Not Found", "not a file: " + *path);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const goffset total = st.st_size;
  const std::string type = mime_type_for(file);

  SoupMessageHeaders* headers = base_headers();
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");

  // One byte range (media elements ask for them); several or a malformed one
  // get the whole file, which the client must accept.
  SoupRange* ranges = nullptr;
  int count = 0;
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  if (total > 0 && asked && soup_message_headers_get_ranges(asked, total, &ranges, &count) && count == 1) {
    goffset start = ranges[0].start, end = ranges[0].end;
    soup_message_headers_free_ranges(asked, ranges);
    if (end >= total) end = total - 1;
    GInputStream* stream = nullptr;
    if (end == total - 1) {
      ::lseek(fd, start, SEEK_SET);
      stream = g_unix_input_stream_new(fd, TRUE);
      fd = -1;
    } else {
      if (static_cast<gsize>(end - start + 1) > kMaxRangeBytes) end = start + kMaxRangeBytes - 1;
      auto len = static_cast<gsize>(end - start + 1);
      auto* buf = static_cast<guint8*>(g_malloc(len));
      gsize got = 0;
      while (got < len) {
        ssize_t n = ::pread(fd, buf + got, len - got, start + static_cast<goffset>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<gsize>(n);
      }
      ::close(fd);
      fd = -1;
      if (got == 0) {
        g_free(buf);
        soup_message_headers_unref(headers);
        finish_text(request, 500, "Internal Server Error", "cannot read " + *path);
        return;
      }
      end = start + static_cast<goffset>(got) - 1;
      GBytes* bytes = g_bytes_new_take(buf, got);
      stream = g_memory_input_stream_new_from_bytes(bytes);
      g_bytes_unref(bytes);
    }
    soup_message_headers_set_content_range(headers, start, end, total);
    finish(request, stream, end - start + 1, 206, "Partial Content", type, headers);
    g_object_unref(stream);
    return;
  }
  if (ranges) soup_message_headers_free_ranges(asked, ranges);

  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  finish(request, stream, total, 200, "OK", type, headers);
  g_object_unref(stream);
}

}  // namespace fw
