// What the GTK backend hands back after a quiet spell (Backend::release_memory).
#include <cairo.h>
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <system_error>

#include "framework/log.h"
#include "framework/memory.h"
#include "gtk/gtk_backend.h"
#include "gtk/gtk_memory.h"
#include "gtk/web_process.h"

namespace fw {

namespace {

constexpr const char* kLogTarget = "framework::gtk";

// The extension's folder: beside the executable.
std::string web_process_extension_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(web_process::kExtensionFolder)
            : (exe.parent_path() / web_process::kExtensionFolder).string();
}

}  // namespace

// cairo draws every big picture onto an X window through shared memory: it
// copies the picture into a pool that it shares with the X server and has the
// server read it from there. A full-screen picture makes a pool of 64 MiB
// whose touched pages stay in memory, ours and the server's, for as long as
// the pool lives, and cairo destroys a pool only when it is all free at the
// moment it makes or finishes another shared image. Once the server has read
// every upload, one small shared image made and finished lets cairo destroy
// every pool that nothing holds any more.
void release_upload_pools(GdkDisplay* display) {
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  if (!root) return;
  gdk_display_sync(display);
  cairo_surface_t* probe = gdk_window_create_similar_image_surface(root, CAIRO_FORMAT_ARGB32, 64, 64, 1);
  if (probe) cairo_surface_destroy(probe);
}

void GtkBackend::load_web_process_extension() {
  webkit_web_context_set_web_extensions_directory(context_, web_process_extension_dir().c_str());
}

void GtkBackend::release_memory() {
  // The screen's shared images stay: made afresh, their pages are faulted in
  // on both sides by the next grab, some 50 ms at 1920×1080 and 160 ms at
  // 3840×2160 on the first capture after a rest (capture_bench).
  if (GdkDisplay* display = gdk_display_get_default()) release_upload_pools(display);
  // Every view shares the one web process: one page's word reaches it all.
  WebKitWebView* view = related_view();
  if (!view) return;
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(web_process::kReleaseMemory, nullptr), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* backend = static_cast<GtkBackend*>(data);
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!reply) {
          // Our extension is not there, or the page went meanwhile.
          LOG_DEBUG("the web process did not answer the memory release");
          return;
        }
        GVariant* answer = webkit_user_message_get_parameters(reply);
        gboolean ran = FALSE;
        guint64 pss_kib = 0, pid = 0;
        if (answer && g_variant_is_of_type(answer, G_VARIANT_TYPE(web_process::kReleaseReplyType)))
          g_variant_get(answer, web_process::kReleaseReplyType, &ran, &pss_kib, &pid);
        if (!ran) LOG_DEBUG("the web engine has no memory relief to run; only its heaps were trimmed");
        backend->web_memory_relieved_ = ran;
        ++backend->web_memory_answers_;
        g_object_unref(reply);
        if (pss_kib > 0) backend->web_process_measured(pss_kib, pid);
      },
      this);
}

void GtkBackend::web_process_measured(std::uint64_t pss_kib, std::uint64_t pid) {
  // A process that has been replaced since (or has crashed) says nothing of
  // the growth of the one after it.
  if (pid != web_process_id_) {
    web_growth_.restarted();
    web_process_id_ = pid;
  }
  // The relief began at rest, but the user may have come back meanwhile (a
  // shortcut pressed, a recording started): a fresh process would reload the
  // pages under their hands.
  const bool fresh_due = web_growth_.note(pss_kib, app_ ? user_at_work(*app_) : anything_on_screen());
  LOG_INFO("the web process holds ", pss_kib / 1024, " MiB at rest, ", web_growth_.growth_kib() / 1024,
           " MiB over the least since it started");
  if (!fresh_due || replacing_web_process_ || recover_pending_) return;
  LOG_INFO("the web process has grown by ", web_growth_.growth_kib() / 1024, " MiB to ", pss_kib / 1024,
           " MiB at rest: its pages start afresh in a new one");
  replace_web_process();
}

bool GtkBackend::anything_on_screen() const {
  for (const GtkWindowImpl* w : windows_)
    if (w->on_screen()) return true;
  return false;
}

void GtkBackend::replace_web_process() {
  WebKitWebView* view = related_view();
  if (!view) return;
  // Every view reports the end (web_process_lost): they are rebuilt together
  // in one new process, which loads the pages a start loads.
  replacing_web_process_ = true;
  for (GtkWindowImpl* w : windows_) w->web_process_replacing();
  ++web_process_replacements_;
  webkit_web_view_terminate_web_process(view);
}

}  // namespace fw
