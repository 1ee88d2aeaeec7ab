#pragma once
// Native dialogs: message boxes, file save, folder and file pickers. Each call
// blocks its caller until the user answers. On the main thread the dialog runs
// modally there; from another thread it is shown on the main thread and the
// caller waits.
#include <optional>
#include <string>
#include <vector>

namespace fw {

class App;

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialog {
  std::string title;  // empty: the product name
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  std::string ok_label;      // empty: the default text of the kind of buttons
  std::string cancel_label;
  std::string parent_label;  // window to attach to; empty: none
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  std::string title;
  std::string default_path;  // folder, or folder + file name for save
  std::vector<FileFilter> filters;
  bool multiple = false;     // open only
  bool directory = false;    // open only: pick folders
  std::string parent_label;
};

// True when the user confirmed (OK / Yes).
bool show_message(App& app, const MessageDialog& dialog);
// The chosen path, or nothing when dismissed.
std::optional<std::string> save_file_dialog(App& app, const FileDialog& dialog);
std::optional<std::vector<std::string>> open_file_dialog(App& app, const FileDialog& dialog);

}  // namespace fw
