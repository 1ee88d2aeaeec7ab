// Native dialogs for the pages ("plugin:dialog|...") and the clipboard
// commands they are granted ("plugin:clipboard-manager|...").
#include "common/plugin_args.h"
#include "framework/app.h"
#include "framework/clipboard.h"
#include "framework/files.h"
#include "framework/dialogs.h"
#include "framework/plugin.h"

namespace fw {

namespace {

// An optional string argument (or option); false, with the call answered, for
// a value of another kind.
bool optional_string(Invocation& call, const Json* v, const char* name, std::string* out) {
  // Absent and null both count as not given, and *out keeps what the caller put there. That is how
  // the message kind stays "info" by default.
  if (!v || v->is_null()) return true;
  if (!v->is_string()) {
    call.responder->reject(std::string("argument ") + name + " must be a string");
    return false;
  }
  *out = v->get<std::string>();
  return true;
}

// Accepts a list such as [{"name": "Images", "extensions": [".png", "jpg"]}] and yields the
// extensions png and jpg. The name may be left out, the extensions list may not. After a failure
// *out can hold the filters read so far, so the caller must drop it.
bool read_filters(Invocation& call, const Json* v, std::vector<FileFilter>* out) {
  if (!v || v->is_null()) return true;
  // Rejects the call and yields false, so each check can answer and leave in one return.
  auto bad = [&] {
    call.responder->reject("option filters must be a list of {name, extensions}");
    return false;
  };
  if (!v->is_array()) return bad();
  for (const auto& f : *v) {
    if (!f.is_object()) return bad();
    FileFilter filter;
    if (f.contains("name")) {
      if (!f["name"].is_string()) return bad();
      filter.name = f["name"].get<std::string>();
    }
    if (!f.contains("extensions") || !f["extensions"].is_array()) return bad();
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) return bad();
      std::string ext = e.get<std::string>();
      // Takes off a single leading dot: ".tar.gz" becomes "tar.gz".
      if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
      filter.extensions.push_back(std::move(ext));
    }
    out->push_back(std::move(filter));
  }
  return true;
}

// Reads all arguments first, then starts the dialog and returns at once. The page's answer comes
// later, from the callback given to the dialog.
class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }

  bool handle(App& app, const std::string& command, Invocation& call) override {
    if (command == "message" || command == "ask" || command == "confirm") {
      MessageDialog d;
      d.parent_label = call.window_label;
      d.buttons = command == "ask" ? MessageButtons::YesNo
                  : command == "confirm" ? MessageButtons::OkCancel
                                         : MessageButtons::Ok;
      std::string kind = "info";
      // The chain stops at the first bad argument, so the call is rejected just once.
      if (!optional_string(call, detail::find_arg(call, "message"), "message", &d.message) ||
          !optional_string(call, detail::find_arg(call, "title"), "title", &d.title) ||
          !optional_string(call, detail::find_arg(call, "kind"), "kind", &kind) ||
          !optional_string(call, detail::find_arg(call, "okLabel"), "okLabel", &d.ok_label) ||
          !optional_string(call, detail::find_arg(call, "cancelLabel"), "cancelLabel", &d.cancel_label))
        return true;
      // optional_string lets an absent message pass, so the one required argument is checked
      // separately.
      if (!detail::find_arg(call, "message")) {
        call.responder->reject("missing argument message");
        return true;
      }
      if (kind == "info") {
        d.kind = MessageKind::Info;
      } else if (kind == "warning") {
        d.kind = MessageKind::Warning;
      } else if (kind == "error") {
        d.kind = MessageKind::Error;
      } else {
        call.responder->reject("unknown message kind " + kind + " (info, warning or error)");
        return true;
      }
      // A cancel label needs a second button, so it turns a plain message into an OK and Cancel
      // box. The buttons of ask and confirm stay as they are.
      if (command == "message" && !d.cancel_label.empty()) d.buttons = MessageButtons::OkCancel;
      // Answered from the box's response; the main loop runs on meanwhile.
      std::shared_ptr<Responder> responder = call.responder;
      ask_message(app, std::move(d), [responder](bool confirmed) { responder->resolve(confirmed); });
      return true;
    }
    if (command == "save" || command == "open") {
      FileDialog d;
      d.parent_label = call.window_label;
      const Json* opts = detail::find_arg(call, "options");
      // find_option treats options of another kind as absent. Without this check a wrong value
      // would silently open a dialog with default settings.
      if (opts && !opts->is_null() && !opts->is_object()) {
        call.responder->reject("argument options must be an object");
        return true;
      }
      auto opt = [&](const char* key) { return detail::find_option(call, "options", key); };
      if (!optional_string(call, opt("title"), "title", &d.title) ||
          !optional_string(call, opt("defaultPath"), "defaultPath", &d.default_path) ||
          !read_filters(call, opt("filters"), &d.filters))
        return true;
      // Answered from the dialog's response, like the message boxes.
      std::shared_ptr<Responder> responder = call.responder;
      if (command == "save") {
        ask_save_file(app, std::move(d), [responder](std::optional<std::string> chosen) {
          responder->resolve(chosen ? Json(*chosen) : Json());
        });
        return true;
      }
      // Read for open only; a save dialog ignores both.
      if (!detail::bool_option(call, "multiple", false, &d.multiple) ||
          !detail::bool_option(call, "directory", false, &d.directory))
        return true;
      // Copied out first because d is moved into the call below, while the callback still needs
      // the value.
      const bool multiple = d.multiple;
      ask_open_file(app, std::move(d), [responder, multiple](std::optional<std::vector<std::string>> chosen) {
        // Cancelling and an empty choice both answer null. With multiple set the page gets a list
        // even for one file, otherwise the first path as plain text.
        if (!chosen || chosen->empty()) {
          responder->resolve(Json());
        } else if (multiple) {
          Json out = Json::array();
          for (auto& p : *chosen) out.push_back(p);
          responder->resolve(out);
        } else {
          responder->resolve(chosen->front());
        }
      });
      return true;
    }
    return false;
  }
};

// "write_image": a PNG's bytes as one Base64 text, offered unchanged as
// "image/png" once they decode.
class ClipboardPlugin : public Plugin {
 public:
  std::string name() const override { return "clipboard-manager"; }
  bool handle(App& app, const std::string& command, Invocation& call) override {
    if (command != "write_image") return false;
    const Json* image = detail::find_arg(call, "image");
    if (!image || !image->is_string()) {
      call.responder->reject("argument image must be the PNG's bytes as Base64 text");
      return true;
    }
    // Decoded before the clipboard is touched, so text that is not Base64 leaves the clipboard's
    // content alone.
    auto png = base64_decode(image->get_ref<const std::string&>());
    if (!png) {
      call.responder->reject(png.error());
      return true;
    }
    detail::settle(call, clipboard_set_png(app, std::move(*png)));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace fw
