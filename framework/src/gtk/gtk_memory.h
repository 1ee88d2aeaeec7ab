#pragma once
// Parts of the GTK backend's quiet-time release (gtk_memory.cpp).
#include <gdk/gdk.h>

namespace fw {

// Has cairo destroy the shared-memory pools it drew big pictures onto X
// windows through, once the server has read them all: each holds the
// touched pages of a full-screen picture or more, in our memory and the
// server's. The next big picture makes its pool again. Main thread.
void release_upload_pools(GdkDisplay* display);

}  // namespace fw
