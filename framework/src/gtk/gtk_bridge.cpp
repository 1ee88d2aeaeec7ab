// The page bridge of a GTK window: the start-up script that gives the page its
// metadata and event dispatch, the calls the page posts (answered exactly once,
// on the main thread) and the events sent to it.
#include <algorithm>

#include "framework/bridge.h"
#include "framework/os.h"
#include "gtk/gtk_backend.h"

namespace fw {

namespace {

constexpr const char* kMessageHandler = "fw";
// The page's one-way ready signal (no answer): window.webkit.messageHandlers.fw_ready.
constexpr const char* kReadyHandler = "fw_ready";
// Runs in the page's main world; the name and payload arrive as arguments.
constexpr const char* kEventCall = "if (window.__FW_EVENT__) window.__FW_EVENT__(name, payload);";
// The page's one-way answer to a paint probe: the probe's number.
constexpr const char* kPaintedHandler = "fw_painted";
// Answers `probe` once the page is visible and has painted a whole frame (the
// callback of the second animation frame runs after the first has gone out):
// a hidden page paints nothing, and one that becomes visible paints anew.
constexpr const char* kPaintProbe =
    "var post = function () {"
    "  try { window.webkit.messageHandlers.fw_painted.postMessage(probe); } catch (e) {}"
    "};"
    "var frames = function () { requestAnimationFrame(function () { requestAnimationFrame(post); }); };"
    "if (document.visibilityState === 'visible') { frames(); return; }"
    "var shown = function () {"
    "  if (document.visibilityState !== 'visible') return;"
    "  document.removeEventListener('visibilitychange', shown);"
    "  frames();"
    "};"
    "document.addEventListener('visibilitychange', shown);";

std::string dump(const Json& j, bool ascii = false) {
  return j.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

// `s` as valid UTF-8: invalid bytes become U+FFFD.
std::string made_valid_utf8(const std::string& s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

// The answer of one page call. The reply object is WebKit's; it is only touched on
// the main thread and released once the answer is out.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)),
        ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~PendingReply() { release(); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& text) {
    if (!reply_) return;
    JSCValue* v = jsc_value_new_string(ctx_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
    release();
  }

 private:
  void release() {
    if (reply_) webkit_script_message_reply_unref(reply_);
    if (ctx_) g_object_unref(ctx_);
    reply_ = nullptr;
    ctx_ = nullptr;
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

std::string answer_text(bool ok, const Json& value) {
  Json out = Json::object();
  out["ok"] = ok;
  out[ok ? "value" : "error"] = value;
  return dump(out);
}

}  // namespace

Result<void> GtkWindowImpl::attach_bridge() {
  ucm_ = webkit_user_content_manager_new();
  std::string script_source = init_script();
  WebKitUserScript* script = webkit_user_script_new(
      script_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm_, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm_, "script-message-with-reply-received::fw", G_CALLBACK(on_script_message),
                   this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          ucm_, kMessageHandler, nullptr)) {
    return fail("cannot register the page message handler of window " + label());
  }
  g_signal_connect(ucm_, "script-message-received::fw_ready", G_CALLBACK(on_ready_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(ucm_, kReadyHandler)) {
    return fail("cannot register the page ready handler of window " + label());
  }
  g_signal_connect(ucm_, "script-message-received::fw_painted", G_CALLBACK(on_painted_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(ucm_, kPaintedHandler)) {
    return fail("cannot register the page paint handler of window " + label());
  }
  return {};
}

void GtkWindowImpl::send_paint_probe(std::uint64_t probe) {
  if (!view_) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "probe", g_variant_new_double(static_cast<double>(probe)));
  webkit_web_view_call_async_javascript_function(view_, kPaintProbe, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void GtkWindowImpl::on_painted_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
  if (!value || !jsc_value_is_number(value)) return;
  const double n = jsc_value_to_double(value);
  if (!(n >= 1)) return;
  static_cast<GtkWindowImpl*>(self)->page_painted(static_cast<std::uint64_t>(n));
}

void GtkWindowImpl::on_ready_message(WebKitUserContentManager*, gpointer, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->page_said_ready();
}

void GtkWindowImpl::page_said_ready() {
  // A signal from the document a new load is replacing is not this page's.
  if (!page_committed_ || page_ready()) return;
  stop_waiting_for_ready();
  note_page_ready();
  backend_.page_said_ready(view_);
}

void GtkWindowImpl::release_bridge(WebKitUserContentManager* ucm, void* owner) {
  g_signal_handlers_disconnect_by_data(ucm, owner);
  webkit_user_content_manager_unregister_script_message_handler(ucm, kMessageHandler);
  webkit_user_content_manager_unregister_script_message_handler(ucm, kReadyHandler);
  webkit_user_content_manager_unregister_script_message_handler(ucm, kPaintedHandler);
  g_object_unref(ucm);
}

std::string GtkWindowImpl::init_script() const {
  const OsInfo& os = app_.os();
  Json meta = Json::object();
  meta["label"] = label();
  Json o = Json::object();
  o["platform"] = os.platform;
  o["os_type"] = os.os_type;
  o["family"] = os.family;
  o["version"] = os.version;
  o["arch"] = os.arch;
  o["exe_extension"] = os.exe_extension;
  o["locale"] = os.locale ? Json(*os.locale) : Json(nullptr);
  meta["os"] = std::move(o);
  Json a = Json::object();
  a["name"] = app_.context().product_name;
  a["version"] = app_.context().version;
  meta["app"] = std::move(a);
  // ensure_ascii: the text is script source, so nothing in it may need escaping.
  return "(function () {\n"
         "  'use strict';\n"
         "  var listeners = new Map();\n"
         "  window.__FW_META__ = " + dump(meta, true) + ";\n"
         "  window.__FW_LISTENERS__ = listeners;\n"
         "  window.__FW_EVENT__ = function (name, payloadText) {\n"
         "    var payload = null;\n"
         "    try { payload = JSON.parse(payloadText); } catch (e) { payload = null; }\n"
         "    var set = listeners.get(name);\n"
         "    if (!set) return;\n"
         "    Array.from(set).forEach(function (cb) {\n"
         "      try { cb({event: name, payload: payload}); } catch (e) { console.error(e); }\n"
         "    });\n"
         "  };\n"
         "})();\n";
}

std::string GtkWindowImpl::page_origin() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri) return "";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return "";
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme && host && *host) {
    origin = std::string(scheme) + "://" + host;
    if (int port = g_uri_get_port(parsed); port > 0) origin += ":" + std::to_string(port);
  }
  g_uri_unref(parsed);
  return origin;
}

gboolean GtkWindowImpl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->on_message(value, reply);
  return TRUE;  // answered now or later, always exactly once
}

void GtkWindowImpl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  App* app = &app_;
  auto responder = std::make_shared<Responder>([app, pending](bool ok, const Json& v) {
    std::string text = answer_text(ok, v);
    if (app->on_main_thread()) {
      pending->send(text);
    } else {
      app->post([pending, text = std::move(text)] { pending->send(text); });
    }
  });

  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  } else {
    // Tolerated: a page that posts the object itself instead of its JSON text.
    gchar* s = jsc_value_to_json(value, 0);
    text = s ? s : "";
    g_free(s);
  }

  Invocation call;
  std::string error;
  if (!parse_message(text, &call, &error)) {
    responder->reject(error);
    return;
  }
  call.window_label = label();
  call.origin = page_origin();
  call.responder = std::move(responder);
  auto keep = weak_from_this().lock();
  app_.handle_invocation(std::move(call));
}

void GtkWindowImpl::deliver_event_impl(const std::string& event, const Json& payload) {
  if (!view_) return;  // none while the view is rebuilt
  const std::string name = made_valid_utf8(event);
  const std::string text = dump(payload);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view_, kEventCall, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace fw
