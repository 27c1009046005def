// The Merge Packs window: a stack of packs in load order, the merged result with the copy of each
// clashing name that wins, the choice of another copy or none, the merged pack and the report.
#pragma once

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/Progress.h"
#include "format/ResTypes.h"
#include "merge/Merger.h"
#include "prompt/Prompter.h"
#include "ui/MergeModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShortcut;
class QSplitter;
class QTableView;
class QTimer;

namespace tarnwick::ui {

class TColumnFit;
class TPreviewPane;
class TQtPrompter;

inline constexpr char kMergeCaption[] = "Merge Packs";
using merge::kMayNotOverwriteStacked;
using merge::kNothingToMerge;

// A window of its own beside the main window, which stays usable: a face over a TMerger, which
// compares the copies of each clash and writes the merged pack on workers of its own, so the window
// never waits for the disk. The write shows a progress bar and Cancel; the window refuses to close
// while it writes. Its size, splitters and columns are kept in the application's settings.
class TfmMerge : public QWidget {
  Q_OBJECT
 public:
  // Resources are named by `types`. A null `prompter` gives the window its own Qt prompter.
  TfmMerge(QWidget* owner, const TTypeTable& types, IPrompter* prompter = nullptr);
  ~TfmMerge() override;

  // Names the table's rows, and the report, by `types` from now on; selection and choices are kept.
  void SetTypeTable(const TTypeTable& types);

  // Adds the packs at the bottom of the stack as Add Packs... adds the chosen ones.
  void AddPacks(const std::vector<std::string>& files) { AddPacksAt(files, -1); }
  // Some clash of the stack is still being compared.
  bool Checking() const { return merger_.Checking(); }
  // The merged pack is being written (its overlay is up).
  bool Writing() const { return writing_; }
  // For tests and benchmarks: called on the writing thread with the bytes written so far, each time
  // before the write looks whether it has been cancelled.
  void WatchWrite(TProgress watch) { watch_ = std::move(watch); }
  // Fills ResourceMenu for the row at `row` of the table, as a right click there does.
  void PrepareResourceMenu(int row);

  TStackListModel* Stack;
  TMergeModel* Result;

  QSplitter* Splitter;
  QSplitter* StackSplitter;
  QLabel* StackLabel;
  QListView* StackList;
  QPushButton* AddPacksButton;
  QPushButton* OpenModuleButton;
  QPushButton* RemoveButton;
  QPushButton* MoveUpButton;
  QPushButton* MoveDownButton;
  // Shown while the module Open Module stacked is in the stack: its own resources go into the
  // merged pack too.
  QCheckBox* ModuleOwnCheck;
  QPushButton* EditHakListButton;  // the module last opened: its hak list and talk table
  QLabel* DescLabel;
  QPlainTextEdit* DescField;
  QLabel* FilterLabel;
  QLineEdit* FilterField;
  QCheckBox* OnlyClashesCheck;
  QLabel* ResourceLabel;
  QTableView* ResourceTable;
  QLabel* CountLabel;
  QPushButton* SaveReportButton;
  QPushButton* MergeTablesButton;
  QPushButton* CopyButton;
  QPushButton* MergeButton;
  QPushButton* CloseButton;
  QMenu* ResourceMenu;
  // Beside the table: the current row's copy that goes into the merged pack and, for a clash, the
  // copy chosen in CompareBox beside it.
  QLabel* PreviewLabel;
  QComboBox* CompareBox;
  TPreviewPane* PreviewPane;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildLayout();
  // Short of room, the table takes it from the preview, then from the stack, down to their
  // minimums, so that its names stay readable in a narrow window.
  void GiveTheTableRoom();
  void Connect();
  void RestoreLayout();
  void SaveLayout() const;

  void AddPacksButtonClick();
  void OpenModuleButtonClick();
  void ModuleOwnCheckClick(bool checked);
  // Puts the module's stack in the place of the stack; false when it could not be read (told).
  bool ShowModule(const std::filesystem::path& module);
  // Edit Hak List...: the dialog over the module last opened, which writes it; then the stack anew.
  void EditHakListButtonClick();
  void AddPacksAt(const std::vector<std::string>& files, int row);
  void RemoveButtonClick();
  void MoveButtonClick(int step);
  // Builds the stack anew when the list changed since it was last built, and shows it.
  void Rebuild();
  // The merger has news from a worker.
  void TakeNews();

  void FilterChange();
  // Shows the current row in the preview. CompareBox lists the copies of its key anew when the
  // key is another than before or `refill` (its copies changed).
  void ShowPreview(bool refill);
  void ShowResourceMenu(const QPoint& at);
  void ShowResourceMenuBelowCurrentRow();
  void Choose(std::uint32_t pack, std::uint32_t occurrence);
  void Exclude();
  void Reset();
  std::vector<std::size_t> SelectedKeys() const;
  std::vector<int> SelectedRows() const;
  void KeepSelection();
  void RestoreSelection();

  void DescFieldChange();
  void ShowDescription();
  void SaveReportButtonClick();
  // Merge 2DA Tables...: the tables several packs hold, merged, into the merged pack.
  void MergeTablesButtonClick();
  void CopyButtonClick();
  void MergeButtonClick();
  // Tells the user of a merge that did not start, or of how one ended.
  void TellOutcome(const merge::TMergeOutcome& outcome);
  void ShowButtons();
  void ShowCounts();

  // First, so that its workers are stopped and joined before anything else of the window goes.
  merge::TMerger merger_;
  std::unique_ptr<TQtPrompter> ownPrompter_;
  IPrompter* prompter_;
  bool newStack_ = false;  // a reset of the table that comes from a new stack
  std::vector<std::size_t> keptKeys_;
  std::optional<std::size_t> keptCurrent_;
  int keptColumn_ = 0;
  std::optional<std::size_t> previewKey_;  // the key CompareBox lists the copies of
  std::vector<analysis::TCopy> compareCopies_;
  bool previewMerged_ = false;  // the preview shows the key's merged table
  std::optional<std::uint64_t> modulePack_;  // the id of the module pack Open Module stacked

  std::filesystem::path module_;  // the module last opened, and the version of it read then
  TFileStamp moduleVersion_;

  bool settingDescription_ = false;
  bool descriptionEdited_ = false;
  bool unmerged_ = false;  // a choice or the description changed since the last merge

  bool placed_ = false;  // the window has its place on the screen
  TColumnFit* columnFit_ = nullptr;
  bool writing_ = false;
  TProgress watch_;
};

}  // namespace tarnwick::ui
