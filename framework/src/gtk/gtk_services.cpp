// Native dialogs and the clipboard of the GTK backend. Everything here runs on
// the main thread. A message box asked with show_message_async is answered
// from its response signal; the blocking forms run modally in a nested loop,
// so the app's main queue keeps being served while they are up.
#include <filesystem>
#include <memory>
#include <set>

#include "framework/log.h"
#include "gtk/gtk_backend.h"
#include "gtk/clipboard_mirror.h"

namespace fw {

namespace {

constexpr const char* kLogTarget = "framework::gtk";

// A caller's button text is shown as written: underscores are no mnemonics.
std::string literal_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

std::string button_text(const std::string& custom, const char* fallback) {
  return custom.empty() ? std::string(fallback) : literal_label(custom);
}

// Offered formats, owned by the clipboard until it calls clear_clipboard.
struct ClipboardData {
  ClipboardFormats formats;
};

void provide_clipboard(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  auto* d = static_cast<ClipboardData*>(data);
  if (info >= d->formats.size()) return;
  // A format still being made is waited for: the reader asked for it, and
  // the work was started when the clipboard was taken.
  const std::string& bytes = d->formats[info].second.get();
  if (bytes.empty()) return;  // it could not be made: the reader is refused
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

// The entry being handed to GTK right now (main thread only).
ClipboardData* t_being_set = nullptr;

void clear_clipboard(GtkClipboard*, gpointer data) {
  auto* d = static_cast<ClipboardData*>(data);
  if (d == t_being_set) t_being_set = nullptr;
  delete d;
}

// The desktop's default application for the address's scheme or file type, by
// GIO's application database. The error is GIO's own text.
Result<void> launch_default_for_uri(const std::string& uri) {
  GError* err = nullptr;
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch), &err);
  g_object_unref(launch);
  if (!ok) {
    std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail(why);
  }
  return {};
}

}  // namespace

GtkWindow* GtkBackend::parent_window(const std::string& label) const {
  if (label.empty() || !app_) return nullptr;
  auto w = std::dynamic_pointer_cast<GtkWindowImpl>(app_->get_window(label));
  if (!w || !w->widget()) {
    LOG_WARN("dialog parent ", label, " is no open window; shown on its own");
    return nullptr;
  }
  return GTK_WINDOW(w->widget());
}

GtkWidget* GtkBackend::message_dialog(const MessageDialog& d, gint* confirm) const {
  GtkMessageType type = d.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                        : d.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                       : GTK_MESSAGE_INFO;
  GtkWindow* parent = parent_window(d.parent_label);
  // With a title, the title is the bold text and the message stands below it;
  // without one, the message is the bold text under the product name.
  const std::string& head = d.title.empty() ? d.message : d.title;
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", head.c_str());
  if (!d.title.empty() && !d.message.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", d.message.c_str());
  std::string title = d.title.empty() && app_ ? app_->context().product_name : d.title;
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Our overlays and panels float above everything; a dialog of its own must
  // not end up behind them.
  if (!parent) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);

  *confirm = GTK_RESPONSE_OK;
  switch (d.buttons) {
    case MessageButtons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(d.ok_label, "_OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(d.cancel_label, "_Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(d.ok_label, "_OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::YesNo:
      gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(d.cancel_label, "_No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(d.ok_label, "_Yes").c_str(), GTK_RESPONSE_YES);
      *confirm = GTK_RESPONSE_YES;
      break;
  }
  // The confirming button is the default: Return takes it (the dialog moves
  // the focus to it when it is mapped); Escape answers the delete response.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), *confirm);
  return dialog;
}

bool GtkBackend::show_message(const MessageDialog& d) {
  gint confirm = GTK_RESPONSE_OK;
  GtkWidget* dialog = message_dialog(d, &confirm);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == confirm;
}

void GtkBackend::show_message_async(const MessageDialog& d, std::function<void(bool)> answered) {
  struct Pending {
    gint confirm = GTK_RESPONSE_OK;
    std::function<void(bool)> answered;
    void answer(bool v) {
      if (!answered) return;
      auto fn = std::move(answered);
      answered = nullptr;
      fn(v);
    }
  };
  auto* pending = new Pending{};
  pending->answered = std::move(answered);
  GtkWidget* dialog = message_dialog(d, &pending->confirm);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer p) {
                     auto* pd = static_cast<Pending*>(p);
                     pd->answer(response == pd->confirm);
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   pending);
  // Destroyed without an answer (its parent went first): a refusal.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* pd = static_cast<Pending*>(p);
                     pd->answer(false);
                     delete pd;
                   }),
                   pending);
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkBackend::file_dialog_async(const FileDialog& d, bool save,
                                   std::function<void(std::optional<std::vector<std::string>>)> answered) {
  namespace fs = std::filesystem;
  GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWindow* parent = parent_window(d.parent_label);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      d.title.empty() ? nullptr : d.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  if (!d.default_path.empty()) {
    std::error_code ec;
    fs::path p(d.default_path);
    bool is_dir = fs::is_directory(p, ec);
    if (save && !is_dir) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (is_dir) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (fs::exists(p, ec)) {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    } else if (p.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
  }
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!save && d.multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (!d.directory || save) {
    for (const FileFilter& f : d.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions) {
        // Patterns match case-sensitively: "shot.PNG" is a PNG too.
        std::set<std::string> patterns;
        std::string as_given = "*." + ext, lower = as_given, upper = as_given;
        for (char& c : lower) c = g_ascii_tolower(c);
        for (char& c : upper) c = g_ascii_toupper(c);
        for (const std::string* p : {&as_given, &lower, &upper}) {
          if (patterns.insert(*p).second) gtk_file_filter_add_pattern(filter, p->c_str());
        }
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }

  // The dialog holds the answer until the user responds; "response" comes
  // once, the dialog already hidden, and our reference goes after it.
  using Answer = std::function<void(std::optional<std::vector<std::string>>)>;
  g_object_set_data_full(G_OBJECT(native), "fw-answer", new Answer(std::move(answered)),
                         +[](gpointer p) { delete static_cast<Answer*>(p); });
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer) {
                     std::optional<std::vector<std::string>> out;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       std::vector<std::string> paths;
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                       for (GSList* it = files; it; it = it->next) {
                         paths.emplace_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // A choice that is no local file (a remote location) is no answer either.
                       if (!paths.empty()) out = std::move(paths);
                     }
                     auto* answer = static_cast<Answer*>(g_object_get_data(G_OBJECT(self), "fw-answer"));
                     if (answer && *answer) {
                       Answer fn = std::move(*answer);
                       *answer = nullptr;
                       fn(std::move(out));
                     }
                     // Let go once the emission is over: the chooser may still be in its own.
                     g_idle_add(+[](gpointer p) {
                       gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(p));
                       g_object_unref(p);
                       return G_SOURCE_REMOVE;
                     }, self);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

Result<void> GtkBackend::set_clipboard(ClipboardFormats formats) {
  if (formats.empty()) return fail("nothing to put on the clipboard");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fail("the clipboard is not available");
  auto* data = new ClipboardData{std::move(formats)};
  std::vector<GtkTargetEntry> targets;
  targets.reserve(data->formats.size());
  for (std::size_t i = 0; i < data->formats.size(); ++i) {
    targets.push_back(GtkTargetEntry{const_cast<gchar*>(data->formats[i].first.c_str()), 0,
                                     static_cast<guint>(i)});
  }
  // From here GTK owns `data` and hands it to clear_clipboard once another
  // program takes the clipboard or we set it again; a failed take-over may or
  // may not have done so already.
  t_being_set = data;
  bool taken = gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()),
                                           &provide_clipboard, &clear_clipboard, data);
  if (!taken) {
    if (t_being_set == data) delete data;
    t_being_set = nullptr;
    return fail("the clipboard could not be taken over");
  }
  t_being_set = nullptr;
  // GTK holds the entry only until another program takes the clipboard, which
  // the mirror's hand-over may be: it gets formats of its own.
  if (clipboard_mirror_) clipboard_mirror_->offer(data->formats);
  // A clipboard manager may keep every format once we exit.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  clipboard_owned_ = true;
  return {};
}

Result<void> GtkBackend::open_file(const std::string& target) {
  if (target.empty() || target[0] != '/') return fail("cannot open " + target + ": not an absolute path");
  GError* err = nullptr;
  gchar* u = g_filename_to_uri(target.c_str(), nullptr, &err);
  if (!u) {
    std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail("cannot open " + target + ": " + why);
  }
  std::string uri = u;
  g_free(u);
  if (auto r = launch_default_for_uri(uri); !r) return fail("cannot open " + target + ": " + r.error());
  return {};
}

Result<void> GtkBackend::open_uri(const std::string& uri) { return launch_default_for_uri(uri); }

void GtkBackend::store_clipboard() {
  // Returns at once without a clipboard manager or when another program owns it.
  if (clipboard_owned_) gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

}  // namespace fw
