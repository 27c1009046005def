// The prompter of the windows: message boxes, the input box, file and directory dialogs and the
// description dialog.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>

#include "prompt/Prompter.h"

class QFileDialog;

namespace tarnwick::ui {

// Dialogs open over `parent`, which is their parent also while it is hidden. Each file dialog (by its name) and the directory picker offer the
// path last chosen in them, and open at the size they last had; both are kept in the application's
// settings from one run to the next, under `settingsGroup` (the window's name), so that two windows'
// dialogs of one name keep their own. A dialog opened for the first time is wide enough to show
// every column of its file list.
class TQtPrompter : public IPrompter {
 public:
  explicit TQtPrompter(QWidget* parent, QString settingsGroup = QStringLiteral("Dialogs"));

  TAnswer Message(TMessageKind kind, const std::string& text, TButtons buttons = TButtons::Ok) override;
  std::optional<std::string> InputText(const std::string& caption, const std::string& prompt,
                                       const std::string& initial) override;
  std::optional<std::string> OpenFile(const TFileDialog& dialog) override;
  std::vector<std::string> OpenFiles(const TFileDialog& dialog) override;
  std::optional<std::string> SaveFile(const TFileDialog& dialog) override;
  std::optional<std::string> PickDirectory(const std::string& caption) override;
  std::optional<std::string> Description(const std::string& preset) override;

 private:
  enum class TMode { Open, OpenMany, Save };
  std::vector<std::string> RunFileDialog(const TFileDialog& dialog, TMode mode);
  // "fmMain/OpenHAKDialog/Path" and the like, in the application's settings.
  QString SettingsKey(const std::string& dialog, const char* what) const;
  QString LastPath(const std::string& dialog) const;
  void KeepPath(const std::string& dialog, const QString& path);
  QWidget* Parent() const;

  QPointer<QWidget> parent_;
  QString group_;
};

// The title of a message box of that kind: "Warning", "Error", "Information", "Confirm".
QString MessageTitle(TMessageKind kind);

}  // namespace tarnwick::ui
