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
  std::string Title;          // empty: the platform's
  std::string Filter;         // "HAK Pack|*.HAK|All Files|*.*"
  std::string DefaultExt;     // "HAK" or empty
  bool ConfirmOverwrite = false;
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

// A window that a long write locks: BeginWrite disables what could start a second operation, shows
// the "Please Wait..." overlay and lets it paint once; EndWrite undoes all of it. The logic keeps its
// own Busy flag beside it. The writers call EndWrite on every path out, through TWriteGuard.
class IWriteWindow {
 public:
  virtual ~IWriteWindow() = default;
  virtual void BeginWrite() = 0;
  virtual void EndWrite() = 0;
};

// Sets a flag (a window's Busy) for its lifetime and clears it on every path out, exceptions included.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagGuard() { flag_ = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& flag_;
};

class TWriteGuard {
 public:
  explicit TWriteGuard(IWriteWindow* window) : window_(window) {
    if (window_) window_->BeginWrite();
  }
  ~TWriteGuard() {
    if (window_) window_->EndWrite();
  }
  TWriteGuard(const TWriteGuard&) = delete;
  TWriteGuard& operator=(const TWriteGuard&) = delete;

 private:
  IWriteWindow* window_;
};

}  // namespace tarnwick
