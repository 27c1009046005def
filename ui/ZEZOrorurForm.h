// The editor window: one pack opened, its description, injection, extraction, rename, delete, apply.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "archive/Editor.h"
#include "prompt/Prompter.h"
#include "prompt/WriteWindow.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tarnwick::ui {

class TfmPreview;
class TfmProgress;
class TLinesModel;
class TQtPrompter;

inline constexpr char kInjectWarning[] =
    "WARNING: when injecting files, don't move or delete the injected file's source file until after clicking the "
    "apply button. When Apply is clicked it will go back to the source file for the information.";

// Modal over the hidden main window, whose last outer rectangle `mainFrame` places the overlay of a
// save. Its result is Accepted when its "&Cancel" button closed it, Rejected for the close box.
// Every close goes through the editor's close query; Escape does nothing.
class TfmZEZOrorur : public QDialog, public IWriteWindow {
  Q_OBJECT
 public:
  // The window names the records and judges injected files by `types`. A null `prompter` gives the
  // window its own Qt prompter.
  TfmZEZOrorur(QWidget* owner, const QRect& mainFrame, const TTypeTable& types, IPrompter* prompter = nullptr);
  ~TfmZEZOrorur() override;

  archive::TEditor& Editor() { return *editor_; }
  // Opens the pack as Browse opens a chosen one, and shows it.
  void OpenPack(const std::string& fileName);
  // Names the list anew by `types`, the selection kept, and judges later injections by it.
  void SetTypeTable(const TTypeTable& types);

  // The Preview window, opened by a double click or Space on a resource of the list and following
  // the list's selection while it is open; null until first opened.
  TfmPreview* Preview() const;
  void OpenPreview();

  // Browse Pack on the open pack as it is on disk (or, with none open, asking for one), in a window
  // of its own beside the editor: Ctrl+B, or the list's context menu. It adds no control to the
  // window's fixed layout.
  QAction* BrowsePackAction;
  void BrowsePackClick();

  void BeginWrite() override;
  void EndWrite() override;
  // The work runs on a worker while the window repaints; the overlay shows its progress and Cancel.
  void RunJob(const TJobWork& work) override;
  // For tests and benchmarks: called on the worker with each report of a job's progress, before the
  // job looks whether it has been cancelled.
  void WatchJobs(TProgress watch) { jobWatch_ = std::move(watch); }
  void reject() override;

  QFrame* Bevel1;
  QFrame* Bevel4;
  QFrame* Bevel2;
  QFrame* Bevel3;
  QLabel* Label1;
  QLabel* PackKindLabel;  // "MOD V1.0": the FileType and version of the open pack
  QLineEdit* FileField;
  QToolButton* BrowseButton;
  QLabel* Label4;
  QPlainTextEdit* DescField;
  QPushButton* EditDescButton;
  QLabel* Label2;
  QListView* FileListBox;
  QPushButton* InjectButton;
  QPushButton* ExtractButton;
  QPushButton* DeleteButton;
  QPushButton* RenameButton;
  QLabel* Label3;
  QPushButton* ApplyButton;
  QPushButton* CancelButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Runs a handler, then shows the pack's fields, the list update and the button states, also when
  // the handler failed part-way (the list is then refilled from what the archive holds).
  void Run(const std::function<archive::TListUpdate()>& handler);
  void ShowList(const archive::TListUpdate& update);
  void ShowFields();
  void ShowButtons();
  std::vector<std::size_t> SelectedLines() const;
  void FileListBoxClick();
  // Shows the current resource of the list in the Preview window when it is open.
  void FollowPreview();
  // Shows in `preview` the selected resource (or the line the keyboard is on), or that there is none.
  void ShowPreviewed(TfmPreview& preview);
  // A pack dropped anywhere on the window opens as Browse opens it; loose files dropped on the list
  // are injected as Inject injects them. Neither while a save writes.
  void AcceptDrops();
  bool Idle() const;
  void CancelButtonClick();

  std::unique_ptr<TQtPrompter> ownPrompter_;
  IPrompter* prompter_;
  std::unique_ptr<archive::TEditor> editor_;
  TLinesModel* model_ = nullptr;
  QRect mainFrame_;
  QPointer<TfmProgress> overlay_;
  TProgress jobWatch_;
  QPointer<TfmPreview> preview_;
  bool writing_ = false;
  bool refilling_ = false;
};

}  // namespace tarnwick::ui
