// The one way the logic asks or tells the user something. The windows answer it with dialogs,
// the tests from a script, the command line from its flags.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

enum class TMessageKind { Warning, Error, Information, Confirmation };
enum class TButtons { Ok, YesNo, YesNoCancel };
enum class TAnswer { Ok, Yes, No, Cancel };  // Cancel also for Escape or the close box

// A file dialog as the window owns it. `Name` tells which of the window's dialogs it is
// ("OpenHAKDialog", "SaveHAKDialog", "InjectionDialog"), so each can keep the path last chosen.
struct TFileDialog {
  std::string Name;
  std::string Title;       // empty: the platform's
  std::string Filter;      // "HAK Pack|*.HAK|All Files|*.*"
  std::string DefaultExt;  // "HAK" or empty
  bool ConfirmOverwrite = false;
  std::string StartFolder;  // where the dialog opens; empty: where the path last chosen in it lies
};

// A message that the logic hands back in an outcome, for the window to show with an OK button.
struct TMessage {
  TMessageKind Kind = TMessageKind::Information;
  std::string Text;

  friend bool operator==(const TMessage&, const TMessage&) = default;
};

// Every text is UTF-8; the logic converts single-byte names and descriptions at this boundary.
class IPrompter {
 public:
  virtual ~IPrompter() = default;

  virtual TAnswer Message(TMessageKind kind, const std::string& text, TButtons buttons = TButtons::Ok) = 0;
  // The input box; nothing when cancelled.
  virtual std::optional<std::string> InputText(const std::string& caption, const std::string& prompt,
                                               const std::string& initial) = 0;
  virtual std::optional<std::string> OpenFile(const TFileDialog& dialog) = 0;
  virtual std::vector<std::string> OpenFiles(const TFileDialog& dialog) = 0;  // empty when cancelled
  virtual std::optional<std::string> SaveFile(const TFileDialog& dialog) = 0;
  virtual std::optional<std::string> PickDirectory(const std::string& caption) = 0;
  // The description dialog: the accepted text (lines joined by CR LF), or nothing when cancelled.
  virtual std::optional<std::string> Description(const std::string& preset) = 0;
};

// Shows an outcome's message, when it has one.
inline void Tell(IPrompter& prompter, const std::optional<TMessage>& message) {
  if (message) prompter.Message(message->Kind, message->Text);
}

}  // namespace tarnwick
