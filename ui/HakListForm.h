// Edit Hak List: a module's haks in priority order and its custom talk table, changed here and
// written into the module by OK. A face over analysis::ModuleEdit, opened from Merge Packs.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ModuleEdit.h"
#include "format/Progress.h"
#include "prompt/Prompter.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tarnwick::ui {

class TQtPrompter;

inline constexpr char kHakListCaption[] = "Edit Hak List";

// Modal over Merge Packs. The list starts as `before` gives it, for the version `version` of the
// module at `module`; OK writes the module through analysis::EditModule on a worker (the overlay
// shows its progress and Cancel) and closes the dialog only once it is written. A module that is no
// longer that version is refused, and the dialog stays open with everything entered. Haks are added
// from the hak folder beside the modules folder, as the game looks for them. A null `prompter`
// gives the dialog its own Qt prompter.
class TfmHakList : public QDialog {
  Q_OBJECT
 public:
  TfmHakList(QWidget* owner, std::filesystem::path module, const analysis::TModuleSummary& before,
             const TFileStamp& version, IPrompter* prompter = nullptr);
  ~TfmHakList() override;

  // The haks as the list shows them now, top first, and the talk table's name as entered.
  std::vector<std::string> Haks() const;
  std::string Tlk() const;
  // The module was written by OK.
  bool Written() const { return written_; }
  // For tests: hears of the bytes written on the writing thread.
  void WatchWrite(TProgress watch) { watch_ = std::move(watch); }

  QLabel* ModuleLabel;
  QLabel* HakLabel;
  QListWidget* HakList;
  QPushButton* AddHaksButton;
  QPushButton* RemoveButton;
  QPushButton* MoveUpButton;
  QPushButton* MoveDownButton;
  QLabel* FolderLabel;
  QLabel* TlkLabel;
  QLineEdit* TlkField;
  QPushButton* ChooseTlkButton;
  QPushButton* ClearTlkButton;
  QDialogButtonBox* Buttons;
  QPushButton* OkButton;

 public slots:
  // OK: the list and the talk table written into the module, or the dialog stays open with them.
  void accept() override;
  // Escape or the close box while the module is written: the overlay's Cancel stops the write first.
  void reject() override;

 private:
  void BuildLayout();
  void AddHaksButtonClick();
  void RemoveButtonClick();
  void MoveButtonClick(int step);
  void ChooseTlkButtonClick();
  void ShowButtons();
  // Where the game looks for the module's haks and talk table: hak/ and tlk/ beside its folder.
  std::filesystem::path FolderOf(const char* sub) const;

  std::filesystem::path module_;
  analysis::TModuleSummary before_;
  TFileStamp version_;
  std::unique_ptr<TQtPrompter> ownPrompter_;
  IPrompter* prompter_;
  bool written_ = false;
  bool writing_ = false;
  TProgress watch_;
};

}  // namespace tarnwick::ui
