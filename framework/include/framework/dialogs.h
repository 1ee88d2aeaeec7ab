#pragma once
// Native dialogs: message boxes, file save, folder and file pickers.
//
// A message box is modal for its parent window and transient for it; with a
// title, the title is its bold text and its window title and the message
// stands below it. The ask_* calls never block: the dialog is shown on the
// main thread and answered from its response, so the main loop runs on as
// usual (no nested loop). The other calls block their caller until the user
// answers: from another thread the dialog is shown on the main thread and the
// caller waits; on the main thread a message box runs modally there, and a
// file dialog, which cannot be waited for there, is not shown (nothing).
#include <functional>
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
// Any thread; returns at once. `answered` runs once, on the main thread, with
// true when the user confirmed (the OK / Yes button or Return); Escape, the
// other button and closing the box answer false.
void ask_message(App& app, MessageDialog dialog, std::function<void(bool confirmed)> answered);
// Any thread; return at once. `answered` runs once, on the main thread, with
// the chosen path (paths), or nothing when the user dismissed the dialog or it
// could not be shown.
void ask_save_file(App& app, FileDialog dialog, std::function<void(std::optional<std::string>)> answered);
void ask_open_file(App& app, FileDialog dialog,
                   std::function<void(std::optional<std::vector<std::string>>)> answered);
// The same for a thread other than the main one, which waits for the answer.
std::optional<std::string> save_file_dialog(App& app, const FileDialog& dialog);
std::optional<std::vector<std::string>> open_file_dialog(App& app, const FileDialog& dialog);

}  // namespace fw
