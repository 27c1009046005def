// Merge 2DA Tables: the 2DA tables that several packs of Merge Packs' stack hold, merged three-way
// against a base chosen here, each conflict shown with its copies side by side and a pick of the
// copy to take; where packs hold talk tables beside their 2DA tables, their merge too. A face over
// merge::TTableMerging.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <vector>

#include "merge/Merger.h"
#include "merge/Tables.h"
#include "prompt/Prompter.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace tarnwick::ui {

inline constexpr char kMergeTablesCaption[] = "Merge 2DA Tables";

class TfmMergeTables : public QDialog {
  Q_OBJECT
 public:
  TfmMergeTables(QWidget* owner, std::shared_ptr<const merge::TStack> stack, IPrompter& prompter);

  // The merged tables to put into the merged pack, once accepted.
  std::vector<merge::TMergedTable> Result() const;
  // Picks offer `offer` of conflict row `row`, as its Use box does.
  void PickOffer(int row, int offer);
  // Keeps every row of conflict row `row`, a row two packs add at one place, as its "keep both" does.
  void KeepBoth(int row);

  QLabel* BaseLabel;
  QComboBox* BaseBox;  // the lowest pack's copy, a 2DA file, the base game's folder
  QLabel* BasePathLabel;
  QCheckBox* TalkBox;  // shown when two packs or more hold a talk table
  QLabel* ConflictLabel;
  QTableWidget* ConflictTable;  // Table, Where, the copies side by side, Use
  QLabel* SummaryLabel;
  QPlainTextEdit* SummaryField;
  QDialogButtonBox* Buttons;
  QPushButton* UseButton;

 private:
  void BaseChange(int index);
  void TalkBoxClick(bool checked);
  // Merges against `base`; a base that cannot be read is told and the merge stays as it was.
  void Run(const merge::TTableBase& base);
  void Show();

  std::shared_ptr<const merge::TStack> stack_;
  IPrompter& prompter_;
  std::optional<merge::TTableMerging> merging_;
  int baseIndex_ = 0;
  bool showing_ = false;
};

}  // namespace tarnwick::ui
