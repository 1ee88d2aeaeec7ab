// A GStreamer source element for asset addresses, loaded by the web process's
// media stack (found through GST_PLUGIN_PATH). WebKit plays <video> and
// <audio> of schemes it does not load itself through GStreamer's URI
// handlers, past the scheme handler of the asset protocol; so this element
// applies the same scope check: the address's path, its symlinks resolved,
// must lie inside the scope the application handed down (FW_ASSET_SCOPE).
// It reads the file at any offset, so players can seek.
// The plugin description names the package it comes from.
#define PACKAGE "tovik-screenshot"
#include <fcntl.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/asset_protocol.h"
#include "framework/paths.h"
#include "framework/scope.h"

// Turns an asset address into a stream of file bytes for a GStreamer pipeline. The address comes
// in through the URI handler interface before playback and is only parsed and stored; the scope
// check and the open wait until the base class calls start. From then on, the descriptor and the
// size taken at that moment serve the size queries and reads, until stop closes the file. The
// address outlives a stop, so the element can be started again.
GST_DEBUG_CATEGORY_STATIC(fw_asset_src_debug);
#define GST_CAT_DEFAULT fw_asset_src_debug

namespace {

constexpr guint kBlockSize = 64 * 1024;

// GObject allocates this as zeroed memory and runs no C++ constructor, so the fields are plain C
// types that init sets and finalize frees. The parent must stay first, because the casts between
// the two types rely on a shared address.
struct FwAssetSrc {
  GstBaseSrc parent;
  gchar* uri;
  gchar* path;  // the address's path, not yet checked
  // -1 whenever no file is open.
  int fd;
  // Taken once at start; bytes appended to the file later are not served.
  guint64 size;
};

struct FwAssetSrcClass {
  GstBaseSrcClass parent_class;
};

// Declared ahead because the type macro below names it.
void fw_asset_src_uri_handler_init(gpointer iface, gpointer);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(FwAssetSrc, fw_asset_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, fw_asset_src_uri_handler_init))

namespace {

FwAssetSrc* self_of(gpointer p) { return reinterpret_cast<FwAssetSrc*>(p); }

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

gboolean set_uri(FwAssetSrc* src, const gchar* uri, GError** error) {
  GstState state = GST_STATE(src);
  // A started element already holds an open file, which a new address would not replace.
  if (state != GST_STATE_READY && state != GST_STATE_NULL) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "the address can only change before playing");
    return FALSE;
  }
  auto path = fw::asset_address_path(uri ? uri : "");
  if (!path) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "%s", path.error().c_str());
    return FALSE;
  }
  // Parsing came first, so a rejected address leaves the old pair in place. The lock makes both
  // strings change together for a reader on another thread.
  GST_OBJECT_LOCK(src);
  g_free(src->uri);
  g_free(src->path);
  src->uri = g_strdup(uri);
  src->path = g_strdup(path->c_str());
  GST_OBJECT_UNLOCK(src);
  return TRUE;
}

GstURIType uri_get_type(GType) { return GST_URI_SRC; }

const gchar* const* uri_get_protocols(GType) {
  // Static because the caller gets the bare pointer and does not free it; the null ends the list.
  static const gchar* const protocols[] = {fw::kAssetScheme, nullptr};
  return protocols;
}

gchar* uri_get_uri(GstURIHandler* handler) {
  FwAssetSrc* src = self_of(handler);
  GST_OBJECT_LOCK(src);
  // A copy the caller must free, since set_uri may free the stored string once the lock is
  // dropped; null when no address was set.
  gchar* uri = g_strdup(src->uri);
  GST_OBJECT_UNLOCK(src);
  return uri;
}

gboolean uri_set_uri(GstURIHandler* handler, const gchar* uri, GError** error) {
  return set_uri(self_of(handler), uri, error);
}

void fw_asset_src_uri_handler_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<GstURIHandlerInterface*>(g_iface);
  iface->get_type = uri_get_type;
  iface->get_protocols = uri_get_protocols;
  iface->get_uri = uri_get_uri;
  iface->set_uri = uri_set_uri;
}

gboolean src_start(GstBaseSrc* base) {
  FwAssetSrc* src = self_of(base);
  if (!src->path) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("No address was given."), (nullptr));
    return FALSE;
  }
  // The backend expands path variables before handing the patterns down, so empty AppPaths are
  // enough here.
  fw::PathScope scope(fw::parse_asset_scope(std::getenv(fw::kAssetScopeEnv)), {}, fw::AppPaths{});
  auto allowed = scope.check(src->path);
  if (!allowed) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Access to %s is outside the asset scope.", src->path),
                      ("%s", allowed.error().c_str()));
    return FALSE;
  }
  // Non-blocking so a named pipe cannot stall the player; no symlink at the
  // last step (the check resolved them already).
  int fd = ::open(allowed->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, since later calls may overwrite errno.
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) {
      GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("No such file: %s", src->path), (nullptr));
    } else {
      GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Cannot open %s: %s", src->path, std::strerror(e)), (nullptr));
    }
    return FALSE;
  }
  struct stat st {};
  // Asks about the opened descriptor, not the path, so the answer holds for the very file that
  // will be read. A directory also opens read-only and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Not a file: %s", src->path), (nullptr));
    return FALSE;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Stored only after every check has passed, so a failed start leaves no descriptor behind in the
  // element.
  src->fd = fd;
  src->size = static_cast<guint64>(st.st_size);
  return TRUE;
}

gboolean src_stop(GstBaseSrc* base) {
  FwAssetSrc* src = self_of(base);
  if (src->fd >= 0) ::close(src->fd);
  src->fd = -1;
  src->size = 0;
  return TRUE;
}

gboolean src_get_size(GstBaseSrc* base, guint64* size) {
  FwAssetSrc* src = self_of(base);
  // Without an open file the size is unknown, which is not the same as zero.
  if (src->fd < 0) return FALSE;
  *size = src->size;
  return TRUE;
}

gboolean src_is_seekable(GstBaseSrc*) { return TRUE; }

GstFlowReturn src_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buf) {
  FwAssetSrc* src = self_of(base);
  if (offset >= src->size) return GST_FLOW_EOS;
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_WRITE)) {
    GST_ELEMENT_ERROR(src, RESOURCE, READ, (nullptr), ("cannot map the buffer"));
    return GST_FLOW_ERROR;
  }
  gsize want = std::min<gsize>(length, map.size);
  gsize got = 0;
  while (got < want) {
    // pread takes its own offset and leaves the file position alone, so a seek needs no extra
    // work: the next call just brings another offset.
    ssize_t n = ::pread(src->fd, map.data + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      gst_buffer_unmap(buf, &map);
      GST_ELEMENT_ERROR(src, RESOURCE, READ, ("Cannot read %s: %s", src->path, std::strerror(e)), (nullptr));
      return GST_FLOW_ERROR;
    }
    // The file became shorter after start; what was read so far is still delivered.
    if (n == 0) break;
    got += static_cast<gsize>(n);
  }
  gst_buffer_unmap(buf, &map);
  if (got == 0) return GST_FLOW_EOS;
  // Trims the buffer to the bytes read. With a size of 150000, an offset of 131072 and a length of
  // 65536, got is 18928 and the end offset is 150000.
  gst_buffer_resize(buf, 0, static_cast<gssize>(got));
  GST_BUFFER_OFFSET(buf) = offset;
  GST_BUFFER_OFFSET_END(buf) = offset + got;
  return GST_FLOW_OK;
}

void src_finalize(GObject* object) {
  FwAssetSrc* src = self_of(object);
  g_free(src->uri);
  g_free(src->path);
  // Chaining up must come last, as the parent releases the rest of the object.
  G_OBJECT_CLASS(fw_asset_src_parent_class)->finalize(object);
}

gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "fwassetsrc", GST_RANK_PRIMARY, fw_asset_src_get_type());
}

}  // namespace

static void fw_asset_src_class_init(FwAssetSrcClass* klass) {
  GST_DEBUG_CATEGORY_INIT(fw_asset_src_debug, "fwassetsrc", 0, "asset address source");
  G_OBJECT_CLASS(klass)->finalize = src_finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Asset source", "Source/File",
                                        "Reads the application's local files named by asset addresses",
                                        "TovikAI");
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->start = src_start;
  base->stop = src_stop;
  base->get_size = src_get_size;
  base->is_seekable = src_is_seekable;
  base->fill = src_fill;
}

static void fw_asset_src_init(FwAssetSrc* src) {
  src->uri = nullptr;
  src->path = nullptr;
  // Zeroed memory would read as descriptor 0, a valid one that stop would close.
  src->fd = -1;
  src->size = 0;
  gst_base_src_set_blocksize(GST_BASE_SRC(src), kBlockSize);
}

// GStreamer derives the entry symbol from the library's file name, so the name fwasset must match
// it.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, fwasset, "Local files of the application's asset scope",
                  plugin_init, "1.0", "Proprietary", "tovik-screenshot", "TovikAI")
