// The models of the Merge Packs window: the stack of packs in load order, and the table of the
// merged result. The table filters and sorts native arrays of key numbers, with no object per row,
// so a stack of hundreds of thousands of resources answers a keystroke at once.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/Merge.h"
#include "analysis/Stack.h"
#include "format/ResTypes.h"

namespace tarnwick::ui {

// `number` with a comma between each group of three digits: "12,431".
QString Grouped(std::uint64_t number);
// `count` grouped, a space, and `one` when it is 1 or `many` otherwise: "1 resource", "1,024 copies".
QString Counted(std::uint64_t count, const char* one, const char* many);

// A pack of the stack as it was read when it was added. The id stays with the pack when the stack
// is reordered, so what the user chose of it can be found again.
struct TStackedPack {
  std::uint64_t Id = 0;
  analysis::TStackPack Pack;
};

// The packs in load order, the top one first. Lines read "NAME.hak — 1,234 resources, 5.6 MiB", a
// line's tool tip gives the full path and the description. Lines are reordered by dragging them
// within the list (moveRows); every change of the stack is told by StackChanged.
class TStackListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  std::span<const TStackedPack> Packs() const { return packs_; }
  // Goes up by one with every change.
  std::uint64_t Version() const { return version_; }

  void Insert(int row, std::vector<TStackedPack> packs);
  void Remove(std::vector<int> rows);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count, const QModelIndex& destinationParent,
                int destinationChild) override;
  // A drag within the list moves its lines through moveRows; nothing is ever dropped as data.
  bool dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) override { return false; }

 signals:
  void StackChanged();

 private:
  void Changed();

  std::vector<TStackedPack> packs_;
  std::uint64_t version_ = 0;
};

// What the background check found for one clash: SameAsWinner's answer.
struct TCheckResult {
  std::size_t Key = 0;
  std::vector<bool> SameAsWinner;
};

// The merged result, one row per (name, type) of the stack: NAME.EXT, type, size, the pack its copy
// comes from, the packs it shadows, and a status. Rows whose copies differ are marked as the main
// window marks names on both sides. The model holds the merge plan: a copy chosen for a key, or the
// key left out, until the key is reset to the load order. NAME.EXT is named, filtered and sorted by
// one type table.
class TMergeModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn : int {
    kNameColumn,
    kTypeColumn,
    kSizeColumn,
    kSourceColumn,
    kShadowsColumn,
    kStatusColumn,
    kColumnCount
  };

  // A choice kept across a change of the stack: the key and, unless it is left out, its copy by
  // the pack's place in the stack and the resource's index in that pack.
  struct TKeptChoice {
    analysis::TResourceKey Key;
    bool Excluded = false;
    std::uint32_t Pack = 0, Index = 0;
  };

  TMergeModel(QObject* parent, const TTypeTable& types) : QAbstractTableModel(parent), types_(types) {}

  const TTypeTable& Types() const { return types_; }
  // Names the rows by `types`, then filters and sorts them again as they were.
  void SetTypeTable(const TTypeTable& types);

  // Replaces the rows by the stack's keys, each from the load order but for the choices that still
  // find their key and copy. Clashes start as "checking..." until AddResults tells of them.
  void SetStack(std::shared_ptr<const analysis::TStack> stack, std::span<const TKeptChoice> choices);
  const std::shared_ptr<const analysis::TStack>& Stack() const { return stack_; }
  const analysis::TMergePlan& Plan() const { return plan_; }
  // The file name of the stack's pack at place `pack`, as the Source and Shadows cells show it.
  const QString& PackName(std::uint32_t pack) const { return packNames_[pack]; }
  std::vector<TKeptChoice> Choices() const;
  bool HasChoices() const;

  // Shows only the rows whose NAME.EXT holds `pattern`, letter case ignored; a pattern with `*` or
  // `?` must match the whole NAME.EXT. With `onlyClashes`, only keys that more than one copy holds.
  void SetFilter(const QString& pattern, bool onlyClashes);
  // Sorts again by the column last sorted by (after a change of what it shows).
  void Resort();
  int SortColumn() const { return sortColumn_; }

  std::size_t KeyAt(int row) const { return visible_[static_cast<std::size_t>(row)]; }
  int RowOf(std::size_t key) const { return rowOf_[key]; }  // -1 when the filter hides it

  void AddResults(std::span<const TCheckResult> results);
  // The check ended before every clash was known: those left show "not checked".
  void CheckFailed();
  bool Checking() const { return checking_ > 0; }
  // Every clash of a stack is known.
  bool Complete() const { return stack_ && checking_ == 0 && unchecked_ == 0; }
  // SameAsWinner's answer for every clash in Clashes() order, once every one is known.
  std::optional<std::vector<std::vector<bool>>> Answers() const;

  // Takes the `occurrence`-th copy (0 for the first) that pack `pack` holds of each of `keys`, for
  // those keys that have it. "Use the copy from PACK".
  void Choose(std::span<const std::size_t> keys, std::uint32_t pack, std::uint32_t occurrence);
  void Exclude(std::span<const std::size_t> keys);
  void Reset(std::span<const std::size_t> keys);

  // The copy that goes into the merged pack, or the winner of an excluded key.
  analysis::TCopy SourceOf(std::size_t key) const;
  std::size_t ShownCount() const { return visible_.size(); }
  // "12,431 resources, 318 clashes, 41 differ", and while the check runs how far it is; ", 50 shown"
  // when the filter hides rows.
  QString CountText() const;
  // The row's cells as the table shows them, separated by tabs.
  QString RowText(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Names sort by their characters (letter case ignored), then by extension; Source by the pack's
  // place in the stack; Shadows by how many copies there are; Status as unique, identical copies,
  // differs, checking..., not checked, chosen, excluded. Equal rows keep the stack's order, which
  // column -1 gives: the top pack's keys in its order, then the keys each next pack adds.
  void sort(int column, Qt::SortOrder order) override;

 private:
  enum class TIdentity : std::uint8_t { Unique, Checking, Identical, Differs, NotChecked };

  QString CellText(std::size_t key, int column) const;
  // Fills names_ from the stack's keys, named by types_.
  void NameKeys();
  std::string_view UpperName(std::size_t key) const;
  int StatusRank(std::size_t key) const;
  void SortKeys();
  void FilterKeys();
  // Sorts and filters again, between a begin and an end of a model reset.
  void Arrange(bool resort);
  void ChoicesChanged(std::span<const std::size_t> keys);

  TTypeTable types_;
  std::shared_ptr<const analysis::TStack> stack_;
  std::vector<QString> packNames_;          // file names of the packs, by place in the stack
  std::string names_;                       // every key's NAME.EXT in capitals, back to back
  std::vector<std::uint32_t> nameStart_;    // key k's NAME.EXT is names_[nameStart_[k], nameStart_[k + 1])
  std::vector<TIdentity> identity_;         // by key
  std::vector<std::uint32_t> clashOf_;      // by key: its place in Clashes(), or kNoClash
  std::vector<std::vector<bool>> answers_;  // by place in Clashes()
  std::size_t checking_ = 0, differing_ = 0, unchecked_ = 0;
  analysis::TMergePlan plan_;
  std::vector<bool> chosen_;  // by key: a copy was chosen by the user

  std::vector<std::uint32_t> order_;    // every key, sorted
  std::vector<std::uint32_t> visible_;  // the keys order_ shows through the filter
  std::vector<int> rowOf_;              // by key: its row, or -1
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  std::string pattern_;  // windows-1252, in capitals
  bool glob_ = false, unmatchable_ = false, onlyClashes_ = false;
};

}  // namespace tarnwick::ui
