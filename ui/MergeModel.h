// The models of the Merge Packs window: the stack of packs in load order, and the table of the
// merged result, each a view of the merger. The table filters and sorts native arrays of key numbers, with no object per row,
// so a stack of hundreds of thousands of resources answers a keystroke at once.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "format/ResTypes.h"
#include "format/Text.h"
#include "merge/Merger.h"

namespace tarnwick::ui {

// The packs of the merger's stack in load order, the top one first. Lines read "NAME.hak (1,234
// resources, 5.6 MiB)", a line's tool tip gives the full path and the description. Lines are
// reordered by dragging them within the list (moveRows); every change of the stack is told by
// StackChanged.
class TStackListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  TStackListModel(QObject* parent, merge::TMerger& merger) : QAbstractListModel(parent), merger_(merger) {}

  // Adds the files that can be read at `row` (-1: at the bottom); the refusals of the others.
  std::vector<merge::TAddRefusal> Add(std::span<const std::string> files, int row);
  void Remove(std::vector<int> rows);
  // Reads a module and, when it could be read, puts its haks and itself in the place of the stack.
  merge::TModuleRead OpenModule(const std::filesystem::path& module);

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
  merge::TMerger& merger_;
};

// The merged result, one row per (name, type) of the merger's stack: NAME.EXT, type, size, the
// pack its copy comes from, the packs it shadows, and a status. Rows whose copies differ are marked
// as the main window marks names on both sides. NAME.EXT is named, filtered and sorted by one type
// table. The merger decides; the model shows it and tells the view what changed.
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

  TMergeModel(QObject* parent, merge::TMerger& merger, const TTypeTable& types)
      : QAbstractTableModel(parent), merger_(merger), types_(types) {}

  const TTypeTable& Types() const { return types_; }
  // Names the rows by `types`, then filters and sorts them again as they were.
  void SetTypeTable(const TTypeTable& types);

  // Shows the merger's stack as it was built last.
  void StackBuilt();
  bool Any() const { return merger_.Stack() != nullptr; }
  // The file name of the stack's pack at place `pack`, as the Source and Shadows cells show it.
  const QString& PackName(std::uint32_t pack) const { return packNames_[pack]; }

  // Shows only the rows whose NAME.EXT holds `pattern`, letter case ignored; a pattern with `*` or
  // `?` must match the whole NAME.EXT. With `onlyClashes`, only keys that more than one copy holds.
  void SetFilter(const QString& pattern, bool onlyClashes);
  int SortColumn() const { return sortColumn_; }

  std::size_t KeyAt(int row) const { return visible_[static_cast<std::size_t>(row)]; }
  int RowOf(std::size_t key) const { return rowOf_[key]; }  // -1 when the filter hides it

  // Takes the check's news from the merger and shows them.
  merge::TCheckNews TakeCheckNews();
  bool Checking() const { return merger_.Checking(); }
  bool Complete() const { return merger_.Complete(); }

  // The merger's choices, shown.
  void Choose(std::span<const std::size_t> keys, std::uint32_t pack, std::uint32_t occurrence);
  void UseMergedTables(std::vector<merge::TMergedTable> tables);
  void Exclude(std::span<const std::size_t> keys);
  void Reset(std::span<const std::size_t> keys);
  // The merger's left-out pack (TMerger::SetLeftOut), shown.
  void SetLeftOut(std::optional<std::uint64_t> packId);

  // What the merged pack will hold: "12,431 resources, 318 clashes, 41 differ", while the check runs
  // how far it is, then ", 2 chosen, 5 excluded" when the user chose or excluded any, and ", 50
  // shown" when the filter hides rows. Excluded keys are counted only as excluded.
  QString CountText() const;
  // The row's cells as the table shows them, separated by tabs; the size in bytes.
  QString RowText(int row) const;
  // Texts as wide as the widest that the column shows, for a column of a fixed width: Type, Size and
  // Status. None for the others.
  static std::vector<QString> Samples(int column);
  // The longest texts Source and Shadows show now: the names of the packs copies come from, the
  // longest list of shadowed packs (by letters). None for the others.
  std::vector<QString> LongestTexts(int column) const;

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
  QString CellText(std::size_t key, int column) const;
  // The bytes the key's resource takes in the merged pack: its merged table's, or its copy's.
  std::uint64_t WrittenSize(std::size_t key) const;
  // Fills names_ from the stack's keys, named by types_.
  void NameKeys();
  std::string_view UpperName(std::size_t key) const;
  void SortKeys();
  void FilterKeys();
  // Sorts and filters again, between a begin and an end of a model reset.
  void Arrange(bool resort);
  void KeysChanged(std::span<const std::size_t> keys);
  void ChoicesChanged(std::span<const std::size_t> keys);

  merge::TMerger& merger_;
  TTypeTable types_;
  std::vector<QString> packNames_;        // file names of the packs, by place in the stack
  std::string names_;                     // every key's NAME.EXT in capitals, back to back
  std::vector<std::uint32_t> nameStart_;  // key k's NAME.EXT is names_[nameStart_[k], nameStart_[k + 1])

  std::vector<std::uint32_t> order_;    // every key, sorted
  std::vector<std::uint32_t> visible_;  // the keys order_ shows through the filter
  std::vector<int> rowOf_;              // by key: its row, or -1
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  TNamePattern pattern_{{}, TNamePattern::TScope::Part};
  bool onlyClashes_ = false;
  mutable std::optional<QString> longestShadows_;  // LongestTexts(kShadowsColumn), until a change
  mutable std::optional<std::vector<QString>> sourceNames_;  // LongestTexts(kSourceColumn), the same
};

}  // namespace tarnwick::ui
