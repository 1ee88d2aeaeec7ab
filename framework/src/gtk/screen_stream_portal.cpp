// Screen streams on a Wayland session: org.freedesktop.portal.ScreenCast
// through GIO's D-Bus (CreateSession, SelectSources, Start,
// OpenPipeWireRemote) and GStreamer's pipewiresrc on the node it hands over.
// The frames go to the recorder through a local socket (common/frame_server.h).
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/frame_server.h"
#include "common/screen_cast_rules.h"
#include "common/stream_end.h"
#include "framework/capture.h"
#include "framework/log.h"
#include "gtk/stream_service.h"

namespace fw {
namespace {
constexpr const char* kLogTarget = "framework::screen_stream";

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// CreateSession, SelectSources and Start answer twice: the method call returns the path of a
// request object at once, and the outcome comes later as that object's Response signal.
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

// The portal's own steps answer in well under a second; Start waits for the
// user when the desktop asks ("Screen Share"), and nobody waits forever.
constexpr auto kStepLimit = std::chrono::milliseconds(15000);
// Bounds the wait for the user in Start: 120000 ms is two minutes, after which the request is
// closed and the opening fails.
constexpr auto kChoiceLimit = std::chrono::milliseconds(120000);
// The first frame comes within a few frames' time of the start.
constexpr auto kFirstFrameLimit = std::chrono::milliseconds(5000);

// portal source types and cursor modes
constexpr guint32 kMonitorSource = 1;
constexpr guint32 kCursorEmbedded = 2;
// kept until the user revokes it
constexpr guint32 kPersistUntilRevoked = 2;

std::string gerror_text(GError* e) { return e && e->message ? e->message : "unknown error"; }

// The connection's unique name as it stands in a request's object path, where neither ':' nor '.'
// may appear: ":1.42" becomes "1_42". With it the path of a request is known before the request is
// made.
std::string sender_part(GDBusConnection* bus) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return sender;
}

// The window the user is working in (the one with the keyboard), named as
// the portal names a parent window ("x11:<XID>"), or empty when none of ours
// has the keyboard. The desktop's dialog is made that window's own: it
// stands above it and gets the keyboard rather than opening behind it.
// Asked of the main thread, which owns the windows; a main thread that does
// not answer soon costs only the parent.
std::string active_parent_window() {
  // Shared by the waiting thread and the main thread. Either may finish first, so it lives on the
  // heap until both have let go.
  struct Ask {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::string handle;
  };
  auto ask = std::make_shared<Ask>();
  // The callback's own reference, passed through GLib as a plain pointer and deleted by the
  // destroy notify. If the wait below gives up, a late callback still writes into a living Ask.
  auto* held = new std::shared_ptr<Ask>(ask);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& a = *static_cast<std::shared_ptr<Ask>*>(data);
        std::string handle;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
          GtkWindow* w = GTK_WINDOW(l->data);
          // An unrealized window has no GdkWindow to take an id from, and a window that is not an
          // X11 one has no XID, so both are passed over.
          if (!gtk_window_is_active(w) || !gtk_widget_get_realized(GTK_WIDGET(w))) continue;
          GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
          if (!gw || !GDK_IS_X11_WINDOW(gw)) continue;
          char text[32];
          // The id is written in hexadecimal without a leading "0x": window 0x3a00007 gives
          // "x11:3a00007".
          std::snprintf(text, sizeof text, "x11:%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(gw)));
          handle = text;
          break;
        }
        // Frees the list alone; the windows in it belong to GTK.
        g_list_free(all);
        std::lock_guard<std::mutex> g(a->mutex);
        a->handle = std::move(handle);
        a->done = true;
        a->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Ask>*>(data); });
  std::unique_lock<std::mutex> g(ask->mutex);
  // The predicate covers a callback that ran before the wait began, as its notify would otherwise
  // be missed. After two seconds the handle is still empty and the dialog gets no parent.
  ask->cv.wait_for(g, std::chrono::seconds(2), [&] { return ask->done; });
  return ask->handle;
}

// The outcome of one portal request, filled in by on_response. The response code means nothing
// until came is true, and results stays null until then.
struct Answer {
  bool came = false;
  guint32 response = 2;
  GVariant* results = nullptr;  // owned
  ~Answer() {
    if (results) g_variant_unref(results);
  }
};

// Runs while the conversation's context is iterated, on the thread that waits for the answer, so
// Answer needs no lock. The first well-formed Response counts; a second would overwrite results
// and leak the first dictionary. "@a{sv}" hands over a reference, which Answer's destructor drops.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (answer->came || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_variant_get(params, "(u@a{sv})", &answer->response, &answer->results);
  answer->came = true;
}

// One portal conversation on a main context of its own, which the opening
// thread runs while it waits and the stream's thread runs afterwards.
class Conversation {
 public:
  // GDBus delivers a signal to the context that was the thread's default when it was subscribed
  // to. With this one pushed first, the portal's signals come here and not to the application's
  // main loop.
  Conversation() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }
  // A context must be popped by the thread that pushed it. After hand_over() that has been done,
  // and the destructor may run on another thread; before it, a failed opening still has the pop to
  // do.
  ~Conversation() {
    if (pushed_) g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
    if (bus_) g_object_unref(bus_);
  }
  Result<void> connect() {
    GError* e = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus_) {
      std::string why = gerror_text(e);
      g_clear_error(&e);
      return Error{capture_unavailable_error("no session bus: " + why)};
    }
    return {};
  }
  GDBusConnection* bus() const { return bus_; }
  GMainContext* context() const { return ctx_; }
  // The stream's own thread runs the context from now on.
  void hand_over() {
    // Pushing also acquired the context for this thread. Until it is popped, no other thread can
    // run it, so this comes before the stream's thread starts.
    g_main_context_pop_thread_default(ctx_);
    pushed_ = false;
  }
  // A name no other request or session of this process has had: the counter is shared by all
  // conversations and atomic, as two may open at once. In process 4711 the second token, asked for
  // with "req", is "tovik_req4711_2". Only letters, digits and underscores may be used, since it
  // becomes part of an object path.
  std::string token(const char* what) {
    static std::atomic<unsigned> counter{0};
    return std::string("tovik_") + what + std::to_string(getpid()) + "_" + std::to_string(++counter);
  }

  // Calls `method` with `options` (which gets its handle_token) and waits for
  // the request's Response.
  Result<std::unique_ptr<Answer>> request(const char* method, GVariant* leading, GVariantBuilder* options,
                                          std::chrono::milliseconds limit) {
    // `options` must be an initialized vardict builder. Building the parameters consumes it, so
    // the caller has to initialize it again before the next request. A floating `leading` is
    // consumed in the same way.
    const std::string tok = token("req");
    std::string handle = std::string(kPath) + "/request/" + sender_part(bus_) + "/" + tok;
    auto answer = std::make_unique<Answer>();
    auto subscribe = [&](const std::string& path) {
      return g_dbus_connection_signal_subscribe(bus_, kBusName, kRequest, "Response", path.c_str(), nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE,
                                                &on_response, answer.get(), nullptr);
    };
    // Subscribed before the call is made: the portal may send the Response right after its reply,
    // and one sent before the subscription would be lost.
    guint sub = subscribe(handle);
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(tok.c_str()));
    GVariant* params = leading ? g_variant_new("(@oa{sv})", leading, options) : g_variant_new("(a{sv})", options);
    GError* e = nullptr;
    // Waits for the method's reply alone. The synchronous call does not run ctx_, so a Response
    // that arrives meanwhile stays queued until the loop below.
    GVariant* reply = g_dbus_connection_call_sync(bus_, kBusName, kPath, kScreenCast, method, params,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(kStepLimit.count()), nullptr, &e);
    if (!reply) {
      g_dbus_connection_signal_unsubscribe(bus_, sub);
      std::string why = gerror_text(e);
      g_clear_error(&e);
      return Error{capture_unavailable_error(std::string("the ScreenCast portal cannot be called (") + method +
                                             "): " + why)};
    }
    const gchar* made = nullptr;
    g_variant_get(reply, "(&o)", &made);
    // The reply has the last word on the request's path. Where it is not the predicted one, the
    // Response will come from there, so the subscription moves along.
    if (made && handle != made) {
      g_dbus_connection_signal_unsubscribe(bus_, sub);
      handle = made;
      sub = subscribe(handle);
    }
    g_variant_unref(reply);
    bool timed_out = false;
    // The timer sits on the same context as the signal, so that the blocking iteration below wakes
    // when time runs out and not only when something arrives.
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer, [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, ctx_);
    while (!answer->came && !timed_out) g_main_context_iteration(ctx_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    // Done before any return: the subscription holds a plain pointer to the answer, which is freed
    // on the failing paths and given to the caller on the good one.
    g_dbus_connection_signal_unsubscribe(bus_, sub);
    if (!answer->came) {
      // Withdraws the request, so that a dialog still open does not stay behind. Nobody waits for
      // the outcome of this call.
      g_dbus_connection_call(bus_, kBusName, handle.c_str(), kRequest, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      return Error{capture_unavailable_error(std::string("the ScreenCast portal did not answer ") + method +
                                             " within " + std::to_string(limit.count()) + " ms")};
    }
    switch (detail::portal_answer(answer->response)) {
      case detail::PortalAnswer::Granted: return answer;
      case detail::PortalAnswer::Cancelled:
        return Error{capture_denied_error(std::string("the screen share was cancelled (") + method + ")")};
      case detail::PortalAnswer::Refused:
        return Error{capture_denied_error(std::string("the desktop refused the screen share (") + method + ")")};
      case detail::PortalAnswer::Other: break;
    }
    return Error{capture_unavailable_error(std::string("the ScreenCast portal's ") + method +
                                           " ended with response " + std::to_string(answer->response))};
  }

 private:
  GMainContext* ctx_;
  GDBusConnection* bus_ = nullptr;
  bool pushed_ = true;
};

// One shared monitor, from the portal session to the frames on the local socket. open() builds it
// on the calling thread; then puller_ alone takes frames and runs the conversation's context,
// until the stream ends by itself or the destructor stops it.
class PortalStream : public ScreenStream {
 public:
  // Also cleans up after an opening that failed halfway, so each part is checked before it is
  // released. The thread goes first, because it uses the sink, the server and the conversation;
  // after the join nothing else touches them.
  ~PortalStream() override {
    stop_ = true;
    // Short, as the loop looks at stop_ on each turn and waits at most 100 ms for a sample.
    if (puller_.joinable()) puller_.join();
    if (server_) server_->finish();
    if (pipeline_) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
    if (sink_) gst_object_unref(sink_);
    // The pipeline was given this descriptor by number, so it is closed only after the pipeline
    // has been stopped.
    if (remote_fd_ >= 0) close(remote_fd_);
    close_session();
    // The callback holds a plain pointer to this object. Unsubscribing here, and unwatching the
    // name below, keeps either from being called on a destroyed stream.
    if (closed_sub_ && talk_) g_dbus_connection_signal_unsubscribe(talk_->bus(), closed_sub_);
    if (owner_watch_) g_bus_unwatch_name(owner_watch_);
    if (talk_) {
      // Signals already queued for this context must not run after it is gone.
      while (g_main_context_iteration(talk_->context(), FALSE)) {
      }
    }
    server_.reset();
    LOG_INFO("the screen stream of node ", node_, " has ended: ", counts_.fresh, " new frames served and ",
             counts_.fresh_refused, " left out, ", counts_.again, " repeats of the last served and ",
             counts_.again_refused, " left out");
  }

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  std::string address() const override { return server_ ? server_->address() : std::string(); }
  std::string restore_token() const override { return restore_token_; }
  std::optional<std::string> ended() const override { return end_.why(); }
  void on_end(std::function<void(const std::string&)> fn) override { end_.on_end(std::move(fn)); }

  static Result<std::shared_ptr<ScreenStream>> open(const Monitor& m, const std::string& token);

 private:
  // Tells the desktop that the sharing is over. The call may block for up to 2000 ms, and its
  // failure is ignored, since the session may already have been closed from the other side. A
  // second call finds session_ empty and does nothing.
  void close_session() {
    if (session_.empty() || !talk_) return;
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(talk_->bus(), kBusName, session_.c_str(), kSession, "Close",
                                              nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    if (r) g_variant_unref(r);
    g_clear_error(&e);
    session_.clear();
  }

  // The pull loop comes here when the stream ends for a reason of its own: an error, the end of
  // the stream, a closed session, a lost portal or a new size. A loop that leaves because stop_
  // was set does not, so dropping a stream reports no reason.
  void end_with(const std::string& why) {
    end_.end(why, [&] {
      LOG_WARN("the screen stream ended: ", why);
      if (server_) server_->finish();
    });
  }

  // The frame of `sample`, as the frames are served: rows of width * 4 bytes.
  bool serve(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    // A sample whose format cannot be read is skipped and the stream goes on; false is kept for
    // the change of size, which ends it.
    if (!caps || !gst_video_info_from_caps(&info, caps)) return true;
    // The server was started for frames of exactly width_ * height_ * 4 bytes, so a frame of
    // another size cannot be passed on. The caller has to open a new stream.
    if (static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info)) != width_ ||
        static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info)) != height_) {
      end_with("the monitor's size changed to " + std::to_string(GST_VIDEO_INFO_WIDTH(&info)) + "x" +
               std::to_string(GST_VIDEO_INFO_HEIGHT(&info)));
      return false;
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return true;
    const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    const std::size_t row = std::size_t{width_} * 4;
    // Rows may be padded in the buffer. At 1366 pixels a row has 5464 bytes; with a stride of 5632
    // each row is followed by 168 bytes that must not be served, so the rows are copied together
    // first. Without padding the mapped frame is pushed as it is.
    if (stride == row) {
      server_->push(data);
    } else {
      // Allocates for the first padded frame only, as the size stays the same for the life of the
      // stream.
      packed_.resize(row * height_);
      for (std::uint32_t y = 0; y < height_; ++y) std::memcpy(packed_.data() + y * row, data + y * stride, row);
      server_->push(packed_.data());
    }
    gst_video_frame_unmap(&frame);
    return true;
  }

  void pull_loop() {
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstSample* served = nullptr;  // the frame served last
    while (!stop_) {
      // Runs the callbacks for Closed and for the portal's name, which only set the flags looked
      // at below. It does not block, so frames are not held up.
      g_main_context_iteration(talk_->context(), FALSE);
      // Messages of other types are discarded by this call, which also keeps the bus from filling
      // up, as nothing else reads it while the loop runs.
      if (GstMessage* msg = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR |
                                                                                  GST_MESSAGE_EOS))) {
        std::string why = "the PipeWire stream ended";
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
          GError* e = nullptr;
          gst_message_parse_error(msg, &e, nullptr);
          why = "the PipeWire stream failed: " + gerror_text(e);
          g_clear_error(&e);
        }
        gst_message_unref(msg);
        end_with(why);
        break;
      }
      if (portal_gone_) {
        end_with("the desktop's portal went away");
        break;
      }
      if (session_closed_) {
        end_with("the desktop closed the screen share");
        break;
      }
      // The wait is bounded so that stop_, the bus and the portal's signals get their turn even
      // when the screen is still and no frame comes.
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 100 * GST_MSECOND);
      if (!sample) {
        // No sample means either that the 100 ms went by or that the stream is over; only the
        // second ends the loop.
        if (gst_app_sink_is_eos(GST_APP_SINK(sink_))) {
          end_with("the PipeWire stream ended");
          break;
        }
        continue;
      }
      const auto came = std::chrono::steady_clock::now().time_since_epoch();
      // Compared with the frame served last, not with the one that came last. If A was served and
      // B was left out, B coming again still counts as new, so the pace is not told that the
      // viewer already has it.
      const bool again = same_picture(served, sample);
      if (!pace_.take(std::chrono::duration_cast<std::chrono::nanoseconds>(came).count(), again)) {
        // A frame that is left out does not replace `served`, which must go on standing for what
        // the server was last given.
        ++(again ? counts_.again_refused : counts_.fresh_refused);
        gst_sample_unref(sample);
        continue;
      }
      ++(again ? counts_.again : counts_.fresh);
      const bool go_on = serve(sample);
      // Held until the next is served: its memory cannot come back from a
      // pool with another picture in it while it is what a repeat is told by.
      if (served) gst_sample_unref(served);
      // Takes over the sample's reference, even when serve() ended the stream; the release after
      // the loop covers that case too.
      served = sample;
      if (!go_on) break;
    }
    if (served) gst_sample_unref(served);
    gst_object_unref(bus);
  }

  // Whether `next` is `last`'s picture again: pipewiresrc's keepalive hands
  // on the buffer it last had, whose memory (passed through by videoconvert
  // where the compositor's format is already BGRx) is that of the frame
  // before. A new frame is always in other memory: `last` is held here, so
  // the compositor cannot fill its buffer again. A frame that videoconvert
  // converted is in memory of its own, and never told a repeat.
  static bool same_picture(GstSample* last, GstSample* next) {
    // Nothing has been served yet, so the first frame is new.
    if (!last) return false;
    GstBuffer* a = gst_sample_get_buffer(last);
    GstBuffer* b = gst_sample_get_buffer(next);
    if (!a || !b || gst_buffer_n_memory(a) == 0 || gst_buffer_n_memory(b) == 0) return false;
    // Compares which memory the buffers use, not the pixels, so it costs the same at any size. A
    // new frame that happens to look the same still counts as new.
    return gst_buffer_peek_memory(a, 0) == gst_buffer_peek_memory(b, 0);
  }

  std::unique_ptr<Conversation> talk_;
  std::string session_;
  std::string restore_token_;
  std::uint32_t node_ = 0;
  // Owned by this object. -1 stands for none, since 0 is a valid descriptor.
  int remote_fd_ = -1;
  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
  // Set in open() before the puller starts and not changed afterwards, so width() and height() can
  // be read from any thread without a lock.
  std::uint32_t width_ = 0, height_ = 0;
  std::unique_ptr<detail::FrameServer> server_;
  std::vector<std::uint8_t> packed_;
  detail::FramePace pace_;
  struct {
    std::uint64_t fresh = 0, fresh_refused = 0, again = 0, again_refused = 0;
  } counts_;  // the pull loop's, read once it has ended
  std::thread puller_;
  std::atomic<bool> stop_{false};
  // Set by the callbacks on whichever thread runs the context: the opening thread at first, the
  // puller after hand_over().
  std::atomic<bool> portal_gone_{false}, session_closed_{false};
  guint closed_sub_ = 0, owner_watch_ = 0;
  detail::StreamEnd end_;
};

// Walks through the portal's steps in their fixed order, starts the pipeline and waits for a first
// frame before anything is served. Each failure simply returns: dropping `s` runs the destructor,
// which closes the session and releases whatever was made so far. `e` is reused throughout and
// must be null again before each call that takes it.
Result<std::shared_ptr<ScreenStream>> PortalStream::open(const Monitor& m, const std::string& token) {
  GError* e = nullptr;
  if (!gst_init_check(nullptr, nullptr, &e)) {
    std::string why = gerror_text(e);
    g_clear_error(&e);
    return Error{capture_unavailable_error("GStreamer cannot start: " + why)};
  }
  auto s = std::shared_ptr<PortalStream>(new PortalStream());
  s->talk_ = std::make_unique<Conversation>();
  if (auto c = s->talk_->connect(); !c) return Error{c.error()};
  Conversation& talk = *s->talk_;

  // CreateSession
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  const std::string session_token = talk.token("session");
  g_variant_builder_add(&opts, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
  auto created = talk.request("CreateSession", nullptr, &opts, kStepLimit);
  if (!created) return Error{created.error()};
  const gchar* session = nullptr;
  // "&s" borrows the text from the results, which last as long as `created`; session_ takes a
  // copy.
  if (!(*created)->results || !g_variant_lookup((*created)->results, "session_handle", "&s", &session) || !session)
    return Error{capture_unavailable_error("the ScreenCast portal made a session without a handle")};
  s->session_ = session;
  // A session the desktop ends (the user stops the share) says so.
  s->closed_sub_ = g_dbus_connection_signal_subscribe(
      talk.bus(), kBusName, kSession, "Closed", s->session_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        // Only raises a flag. The server is finished and the reason reported by the pull loop, on
        // its own thread.
        static_cast<PortalStream*>(data)->session_closed_ = true;
      },
      s.get(), nullptr);
  s->owner_watch_ = g_bus_watch_name_on_connection(
      talk.bus(), kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<PortalStream*>(data)->portal_gone_ = true; },
      s.get(), nullptr);

  // SelectSources: one monitor, the pointer drawn in, remembered.
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&opts, "{sv}", "types", g_variant_new_uint32(kMonitorSource));
  g_variant_builder_add(&opts, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&opts, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorEmbedded));
  g_variant_builder_add(&opts, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
  // A token from an earlier share lets the portal restore that choice without asking the user. An
  // empty one is left out, and the desktop asks as for a first share.
  if (!token.empty()) g_variant_builder_add(&opts, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
  auto selected = talk.request("SelectSources", g_variant_new_object_path(s->session_.c_str()), &opts, kStepLimit);
  if (!selected) return Error{selected.error()};

  // Start: the desktop may ask the user which screen to share.
  GVariantBuilder start_opts;
  g_variant_builder_init(&start_opts, G_VARIANT_TYPE_VARDICT);
  // This step does not go through request(), so it makes its own handle token and subscribes under
  // the path that follows from it.
  const std::string start_tok = talk.token("req");
  g_variant_builder_add(&start_opts, "{sv}", "handle_token", g_variant_new_string(start_tok.c_str()));
  // Start takes a parent window before its options; asked through a call of its own.
  {
    const std::string parent = active_parent_window();
    LOG_DEBUG("the screen share is asked for over window '", parent, "'");
    std::string handle = std::string(kPath) + "/request/" + sender_part(talk.bus()) + "/" + start_tok;
    // Lives on the stack while the subscription points at it, so each way out of this block that
    // follows has to unsubscribe first.
    Answer answer;
    guint sub = g_dbus_connection_signal_subscribe(talk.bus(), kBusName, kRequest, "Response", handle.c_str(),
                                                   nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &answer,
                                                   nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        talk.bus(), kBusName, kPath, kScreenCast, "Start",
        g_variant_new("(osa{sv})", s->session_.c_str(), parent.c_str(), &start_opts), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kStepLimit.count()), nullptr, &e);
    if (!reply) {
      g_dbus_connection_signal_unsubscribe(talk.bus(), sub);
      std::string why = gerror_text(e);
      g_clear_error(&e);
      return Error{capture_unavailable_error("the ScreenCast portal cannot be called (Start): " + why)};
    }
    const gchar* made = nullptr;
    g_variant_get(reply, "(&o)", &made);
    if (made && handle != made) {
      g_dbus_connection_signal_unsubscribe(talk.bus(), sub);
      handle = made;
      sub = g_dbus_connection_signal_subscribe(talk.bus(), kBusName, kRequest, "Response", handle.c_str(), nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &answer, nullptr);
    }
    g_variant_unref(reply);
    const auto until = std::chrono::steady_clock::now() + kChoiceLimit;
    // Unlike request(), this loop also gives up when the portal leaves the bus, as waiting the
    // full two minutes for it would be pointless.
    while (!answer.came && !s->portal_gone_ && std::chrono::steady_clock::now() < until) {
      // Wakes the blocking iteration at least every 200 ms, so that the deadline is checked even
      // when no signal arrives.
      GSource* tick = g_timeout_source_new(200);
      g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, talk.context());
      g_main_context_iteration(talk.context(), TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    g_dbus_connection_signal_unsubscribe(talk.bus(), sub);
    if (!answer.came) {
      g_dbus_connection_call(talk.bus(), kBusName, handle.c_str(), kRequest, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      return Error{capture_unavailable_error(s->portal_gone_ ? "the desktop's portal went away"
                                                             : "nobody answered the screen share in time")};
    }
    switch (detail::portal_answer(answer.response)) {
      case detail::PortalAnswer::Granted: break;
      case detail::PortalAnswer::Cancelled: return Error{capture_denied_error("the screen share was cancelled")};
      case detail::PortalAnswer::Refused: return Error{capture_denied_error("the desktop refused the screen share")};
      case detail::PortalAnswer::Other:
        return Error{capture_unavailable_error("the ScreenCast portal's Start ended with response " +
                                               std::to_string(answer.response))};
    }
    const gchar* restore = nullptr;
    // A token may be good for one use only, so the one from this answer is kept for the next
    // opening. Without one in the answer, restore_token() stays empty.
    if (g_variant_lookup(answer.results, "restore_token", "&s", &restore) && restore) s->restore_token_ = restore;
    GVariant* streams = g_variant_lookup_value(answer.results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (!streams || g_variant_n_children(streams) == 0) {
      if (streams) g_variant_unref(streams);
      return Error{capture_unavailable_error("the ScreenCast portal started no stream")};
    }
    GVariant* props = nullptr;
    // Only the first stream is used; SelectSources asked for a single one. `props` comes with a
    // reference of its own, released below.
    g_variant_get_child(streams, 0, "(u@a{sv})", &s->node_, &props);
    gint32 px = 0, py = 0;
    // The user may have picked another screen than the one asked for: with the monitor at 1920,0
    // and the stream at 0,0 a warning is logged and the stream is used all the same. A portal that
    // gives no position is not checked.
    if (g_variant_lookup(props, "position", "(ii)", &px, &py) && (px != m.x || py != m.y))
      LOG_WARN("the shared screen lies at ", px, ",", py, " but monitor ", m.name, " at ", m.x, ",", m.y);
    g_variant_unref(props);
    g_variant_unref(streams);
  }

  // OpenPipeWireRemote: a descriptor of the PipeWire connection.
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  GVariant* remote = g_dbus_connection_call_with_unix_fd_list_sync(
      talk.bus(), kBusName, kPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", s->session_.c_str(), &none), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(kStepLimit.count()), nullptr, &fds, nullptr, &e);
  if (!remote) {
    std::string why = gerror_text(e);
    g_clear_error(&e);
    return Error{capture_unavailable_error("the PipeWire remote cannot be opened: " + why)};
  }
  gint32 index = -1;
  // The reply carries no descriptor but an index into the list that came with the message.
  g_variant_get(remote, "(h)", &index);
  g_variant_unref(remote);
  if (fds) {
    // Returns a duplicate, which stays open when the list is released and is closed by the
    // destructor.
    s->remote_fd_ = g_unix_fd_list_get(fds, index, &e);
    g_clear_error(&e);
    g_object_unref(fds);
  }
  if (s->remote_fd_ < 0) return Error{capture_unavailable_error("the portal handed no PipeWire descriptor")};

  const std::string description = detail::pipewire_pipeline(s->remote_fd_, s->node_);
  s->pipeline_ = gst_parse_launch(description.c_str(), &e);
  // GStreamer can return a pipeline and an error together, for instance when it could only build
  // part of the description, so both are checked.
  if (!s->pipeline_ || e) {
    std::string why = gerror_text(e);
    g_clear_error(&e);
    return Error{capture_unavailable_error("the PipeWire pipeline cannot be made (is gstreamer1.0-pipewire "
                                           "installed?): " + why)};
  }
  // The name has to match the one detail::pipewire_pipeline() gives its appsink. The lookup
  // returns a reference, which the destructor drops.
  s->sink_ = gst_bin_get_by_name(GST_BIN(s->pipeline_), "frames");
  if (!s->sink_) return Error{capture_unavailable_error("the PipeWire pipeline has no frame sink")};
  // Catches only an immediate failure. The change of state may go on in the background, and an
  // error in it shows up on the bus when no first frame comes.
  if (gst_element_set_state(s->pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return Error{capture_unavailable_error("the PipeWire pipeline does not start")};
  // The first frame tells the size every frame has.
  GstSample* first = gst_app_sink_try_pull_sample(GST_APP_SINK(s->sink_),
                                                  std::chrono::nanoseconds(kFirstFrameLimit).count());
  if (!first) {
    std::string why = "no frame came within " + std::to_string(kFirstFrameLimit.count()) + " ms";
    GstBus* bus = gst_element_get_bus(s->pipeline_);
    // An error from the pipeline says more than the plain timeout, so it takes its place in the
    // message.
    if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      GError* pe = nullptr;
      gst_message_parse_error(msg, &pe, nullptr);
      why = gerror_text(pe);
      g_clear_error(&pe);
      gst_message_unref(msg);
    }
    gst_object_unref(bus);
    return Error{capture_unavailable_error("the PipeWire stream gives no picture: " + why)};
  }
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(first);
  const bool sized = caps && gst_video_info_from_caps(&info, caps);
  // Used for its size only and not served; the pull loop starts with the sample after it.
  gst_sample_unref(first);
  if (!sized || GST_VIDEO_INFO_WIDTH(&info) <= 0 || GST_VIDEO_INFO_HEIGHT(&info) <= 0)
    return Error{capture_unavailable_error("the PipeWire stream's pictures have no size")};
  s->width_ = static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
  s->height_ = static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
  // Four bytes a pixel: 1920x1080 makes 8294400 bytes a frame. The braces make the whole product a
  // size_t rather than a 32-bit number.
  auto server = detail::FrameServer::start(std::size_t{s->width_} * s->height_ * 4);
  if (!server) return Error{capture_unavailable_error(server.error())};
  s->server_ = std::move(*server);
  talk.hand_over();
  // The thread gets a plain pointer on purpose: a shared one would keep the stream alive, and the
  // destructor, which is what tells the thread to stop, would never run. The join there keeps the
  // pointer valid.
  s->puller_ = std::thread([raw = s.get()] { raw->pull_loop(); });
  LOG_INFO("the screen stream of monitor ", m.name, " (node ", s->node_, ", ", s->width_, "x", s->height_,
           ") is served at ", s->server_->path());
  return std::shared_ptr<ScreenStream>(std::move(s));
}

// Opening blocks the calling thread until the first frame has come or a step has failed, which can
// take minutes while the user is being asked.
class PortalStreamService : public StreamService {
 public:
  Result<std::shared_ptr<ScreenStream>> open(const Monitor& m, const std::string& restore_token) override {
    return PortalStream::open(m, restore_token);
  }
};

}  // namespace

std::unique_ptr<StreamService> make_portal_stream() { return std::make_unique<PortalStreamService>(); }

}  // namespace fw
