// The Merge Packs window: a stack of packs in load order, the merged result with the copy of each
// clashing name that wins, the choice of another copy or none, the merged pack and the report.
#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "analysis/Stack.h"
#include "format/Progress.h"
#include "format/ResTypes.h"
#include "prompt/Prompter.h"
#include "ui/MergeModel.h"

class QCheckBox;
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

class TQtPrompter;

inline constexpr char kMergeCaption[] = "Merge Packs";
inline constexpr char kMayNotOverwriteStacked[] = "You may not overwrite one of the packs being merged.";
inline constexpr char kNothingToMerge[] = "Every resource is excluded: there is nothing to merge.";

// A window of its own beside the main window, which stays usable. The top pack of the stack wins a
// name. Whether the copies of a clash hold the same bytes is found on a worker thread with its own
// open packs, so the window never waits for the disk; a change of the stack stops that worker and
// starts another on the new stack, which is never changed while a worker reads it. The merged pack
// is written on a worker too, with a progress bar and Cancel; the window refuses to close while it
// writes. Its size, splitters and columns are kept in the application's settings.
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
  bool Checking() const { return Result->Checking(); }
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
  QPushButton* RemoveButton;
  QPushButton* MoveUpButton;
  QPushButton* MoveDownButton;
  QLabel* DescLabel;
  QPlainTextEdit* DescField;
  QLabel* FilterLabel;
  QLineEdit* FilterField;
  QCheckBox* OnlyClashesCheck;
  QLabel* ResourceLabel;
  QTableView* ResourceTable;
  QLabel* CountLabel;
  QPushButton* SaveReportButton;
  QPushButton* CopyButton;
  QProgressBar* MergeProgress;
  QPushButton* CancelButton;
  QPushButton* MergeButton;
  QPushButton* CloseButton;
  QMenu* ResourceMenu;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // How a write ended, for the window thread.
  struct TWriteOutcome {
    enum class TKind { Written, Cancelled, Failed } Kind = TKind::Failed;
    std::string Text;  // the failure's message
  };

  void BuildLayout();
  void Connect();
  void RestoreLayout();
  void SaveLayout() const;

  void AddPacksButtonClick();
  void AddPacksAt(const std::vector<std::string>& files, int row);
  void RemoveButtonClick();
  void MoveButtonClick(int step);
  // Builds the stack anew from the list when the list changed since it was last built.
  void Rebuild();
  void StartCheck();
  void StopCheck();
  void RunCheck(std::stop_token stop, std::shared_ptr<const analysis::TStack> stack, std::uint64_t generation);
  void CheckResults(std::uint64_t generation, const std::vector<TCheckResult>& results, bool done);
  void CheckFailed(std::uint64_t generation, const std::string& text);

  void FilterChange();
  void ShowResourceMenu(const QPoint& at);
  void Choose(std::uint32_t pack, std::uint32_t occurrence);
  void Exclude();
  void Reset();
  std::vector<std::size_t> SelectedKeys() const;
  std::vector<int> SelectedRows() const;
  void KeepSelection();
  void RestoreSelection();

  void DescFieldChange();
  void ShowDescription();
  bool RefusedAsStacked(const analysis::TStack& stack, const std::string& target);
  void SaveReportButtonClick();
  void CopyButtonClick();
  void MergeButtonClick();
  void StartWrite(const std::string& target, std::string description, std::vector<TOutputResource> resources,
                  std::size_t dropped);
  void WriteEnded(const TWriteOutcome& outcome, const std::string& target, std::size_t written, std::size_t dropped);
  void CancelButtonClick();
  void ShowProgress();
  void ShowButtons();
  void ShowCounts();

  std::unique_ptr<TQtPrompter> ownPrompter_;
  IPrompter* prompter_;
  std::uint64_t nextPackId_ = 1;
  std::uint64_t builtVersion_ = 0;
  std::vector<std::uint64_t> builtIds_;  // the pack ids of the stack the table shows, in its order
  bool newStack_ = false;                // a reset of the table that comes from a new stack
  std::vector<std::size_t> keptKeys_;
  std::optional<std::size_t> keptCurrent_;
  int keptColumn_ = 0;

  std::uint64_t checkGeneration_ = 0;  // results of an older check are not shown

  bool settingDescription_ = false;
  bool descriptionEdited_ = false;
  bool unmerged_ = false;  // a choice or the description changed since the last merge

  bool placed_ = false;  // the window has its place on the screen
  bool writing_ = false;
  bool cancelled_ = false;
  TProgress watch_;
  std::atomic<std::uint64_t> writeDone_{0}, writeTotal_{0};
  QTimer* progressTimer_ = nullptr;
  QShortcut* cancelShortcut_ = nullptr;

  // Last, so that they are stopped and joined before anything they reach goes away.
  std::jthread check_;
  std::jthread write_;
};

}  // namespace tarnwick::ui
