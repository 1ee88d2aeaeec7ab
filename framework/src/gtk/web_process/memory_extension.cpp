// Our extension of the web process: on the backend's word after a quiet
// spell, the one web process lets go of what its pages no longer reach.
//
// The web process keeps what the pages dropped until its own memory monitor
// finds it too big: decoded pictures in the memory cache, the pages'
// JavaScript garbage until the collector's next turn, compiled code, font
// and drawing caches, and the free pages of its heaps. None of that has a
// call in WebKit's public interface; the engine's relief for memory pressure
// (the one its monitor runs) does it all, and its library exports it. It is
// looked up by name, so an engine without it loses only the relief, and our
// own heaps are trimmed either way. The answer gives the process's size
// afterwards: what the engine keeps beyond that, only a fresh process sheds
// (the backend's web_process_measured).
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gtk/web_process.h"

namespace {

// WTF::MemoryPressureHandler::singleton() and
// WTF::MemoryPressureHandler::releaseMemory(Critical, Synchronous), both of
// whose arguments are one-byte enumerations of No and Yes.
using Singleton = void* (*)();
using ReleaseMemory = void (*)(void* handler, bool critical, bool synchronous);

bool run_engine_relief() {
  static const auto singleton =
      reinterpret_cast<Singleton>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
  static const auto release = reinterpret_cast<ReleaseMemory>(
      dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
  if (!singleton || !release) return false;
  // Critical: live pictures' decoded copies and compiled code go too;
  // synchronous: the collection runs now, so its pages are free for the
  // trim below.
  release(singleton(), true, true);
  return true;
}

// This process's proportional memory (KiB) from the kernel's summary of its
// mappings; 0 when it cannot be read.
std::uint64_t own_pss_kib() {
  std::FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "Pss:", 4) == 0 && std::sscanf(line + 4, "%llu", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), fw::web_process::kReleaseMemory) != 0) return FALSE;
  const bool relieved = run_engine_relief();
  malloc_trim(0);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(fw::web_process::kReleaseMemory,
                                       g_variant_new(fw::web_process::kReleaseReplyType, relieved,
                                                     static_cast<guint64>(own_pss_kib()),
                                                     static_cast<guint64>(getpid()))));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
