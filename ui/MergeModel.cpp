// The stack list and the merged table: lines, cells, marks, filter and sort, over the merger.
#include "ui/MergeModel.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "format/ResTypes.h"
#include "format/Text.h"
#include "merge/Report.h"
#include "ui/ListModels.h"
#include "ui/UiText.h"

namespace tarnwick::ui {

namespace {

QString PackFileName(const std::filesystem::path& path) { return FromFsPath(path.filename()); }

}  // namespace

// ---- the stack ---------------------------------------------------------------------------------

std::vector<merge::TAddRefusal> TStackListModel::Add(std::span<const std::string> files, int row) {
  merge::TReadPacks read = merger_.Read(files);
  if (!read.Packs.empty()) {
    const int size = static_cast<int>(merger_.Packs().size());
    row = row < 0 ? size : std::min(row, size);
    beginInsertRows({}, row, row + static_cast<int>(read.Packs.size()) - 1);
    merger_.Insert(static_cast<std::size_t>(row), std::move(read.Packs));
    endInsertRows();
    emit StackChanged();
  }
  return std::move(read.Refusals);
}

merge::TModuleRead TStackListModel::OpenModule(const std::filesystem::path& module) {
  merge::TModuleRead read = merger_.ReadModule(module);
  if (read.Failure) return read;
  beginResetModel();
  merger_.Replace(std::move(read.Packs));
  endResetModel();
  emit StackChanged();
  return read;
}

void TStackListModel::Remove(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end(), std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  bool removed = false;
  for (int row : rows) {
    if (row < 0 || row >= rowCount()) continue;
    beginRemoveRows({}, row, row);
    merger_.Remove({static_cast<std::size_t>(row)});
    endRemoveRows();
    removed = true;
  }
  if (removed) emit StackChanged();
}

int TStackListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(merger_.Packs().size());
}

QVariant TStackListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const merge::TStackPack& pack = merger_.Packs()[static_cast<std::size_t>(index.row())].Pack;
  switch (role) {
    case Qt::DisplayRole:
      return QStringLiteral("%1 (%2, %3, %4)")
          .arg(PackFileName(pack.Path), PackKindText(pack.Contents.Format),
               Counted(pack.Contents.Entries.size(), "resource", "resources"),
               ShortSize(pack.Contents.Stamp.Size));
    case Qt::ToolTipRole: {
      QString tip =
          QStringLiteral("<p style='white-space:pre'>%1</p>").arg(FromFsPath(pack.Path).toHtmlEscaped());
      const QString description = DescriptionForDisplay(pack.Contents.StoredDescription);
      if (!description.isEmpty())
        tip += QStringLiteral("<p>%1</p>")
                   .arg(description.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
      return tip;
    }
    default:
      return {};
  }
}

Qt::ItemFlags TStackListModel::flags(const QModelIndex& index) const {
  // Lines are dropped between lines, never onto one.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

bool TStackListModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                               const QModelIndex& destinationParent, int destinationChild) {
  const int size = rowCount();
  if (sourceParent.isValid() || destinationParent.isValid() || count <= 0 || sourceRow < 0 ||
      sourceRow + count > size || destinationChild < 0 || destinationChild > size)
    return false;
  if (!beginMoveRows({}, sourceRow, sourceRow + count - 1, {}, destinationChild)) return false;
  merger_.Move(static_cast<std::size_t>(sourceRow), static_cast<std::size_t>(count),
               static_cast<std::size_t>(destinationChild));
  endMoveRows();
  emit StackChanged();
  return true;
}

// ---- the merged table --------------------------------------------------------------------------

void TMergeModel::StackBuilt() {
  beginResetModel();
  packNames_.clear();
  if (const auto& stack = merger_.Stack())
    for (const merge::TStackPack& pack : stack->Packs()) packNames_.push_back(PackFileName(pack.Path));
  NameKeys();
  SortKeys();
  FilterKeys();
  longestShadows_.reset();
  sourceNames_.reset();
  endResetModel();
}

std::uint64_t TMergeModel::WrittenSize(std::size_t key) const {
  if (const std::string* merged = merger_.MergedTable(key)) return merged->size();
  return merger_.Stack()->Entry(merger_.SourceOf(key)).ResourceSize;
}

std::vector<QString> TMergeModel::LongestTexts(int column) const {
  if ((column != kSourceColumn && column != kShadowsColumn) || !merger_.Stack()) return {};
  if (column == kSourceColumn) {
    if (!sourceNames_) {
      // The packs some copy comes from.
      std::vector<bool> source(packNames_.size(), false);
      for (std::size_t key = 0; key < merger_.KeyCount(); ++key) source[merger_.SourceOf(key).Pack] = true;
      sourceNames_.emplace();
      for (std::size_t pack = 0; pack < source.size(); ++pack)
        if (source[pack]) sourceNames_->push_back(packNames_[pack]);
    }
    return *sourceNames_;
  }
  if (!longestShadows_) {
    // By letters, the names and their commas: one pass over the copies, no text made but the last.
    const merge::TStack& stack = *merger_.Stack();
    std::size_t longest = 0, letters = 0;
    std::optional<std::size_t> at;
    for (std::size_t key = 0; key < merger_.KeyCount(); ++key) {
      const std::span<const merge::TCopy> copies = stack.Copies(key);
      if (copies.size() < 2) continue;
      letters = 0;
      for (const merge::TCopy& copy : copies) letters += static_cast<std::size_t>(packNames_[copy.Pack].size()) + 2;
      if (letters > longest) longest = letters, at = key;
    }
    longestShadows_ = at ? CellText(*at, kShadowsColumn) : QString();
  }
  return {*longestShadows_};
}

void TMergeModel::NameKeys() {
  const std::shared_ptr<const merge::TStack>& stack = merger_.Stack();
  const std::size_t keys = merger_.KeyCount();
  names_.clear();
  nameStart_.assign(1, 0);
  nameStart_.reserve(keys + 1);
  for (std::size_t key = 0; key < keys; ++key) {
    const TPackEntry& entry = stack->Entry(stack->Copies(key).front());
    names_ += ToUpperAscii(ResourceFileName(entry.ResRef, entry.ResType, types_));
    nameStart_.push_back(static_cast<std::uint32_t>(names_.size()));
  }
}

void TMergeModel::SetTypeTable(const TTypeTable& types) {
  if (types == types_) return;
  beginResetModel();
  types_ = types;
  NameKeys();
  SortKeys();
  FilterKeys();
  endResetModel();
}

std::string_view TMergeModel::UpperName(std::size_t key) const {
  return std::string_view(names_).substr(nameStart_[key], nameStart_[key + 1] - nameStart_[key]);
}

void TMergeModel::SortKeys() {
  order_.resize(merger_.KeyCount());
  std::iota(order_.begin(), order_.end(), 0u);
  if (sortColumn_ < 0 || !merger_.Stack()) return;
  const merge::TStack& stack = *merger_.Stack();
  // Every column sorts by up to three numbers, then by the stack's order, so equal rows keep that
  // order in either direction and the comparison never touches a string: a table of 200,000 rows
  // sorts in a few milliseconds.
  struct TItem {
    std::uint64_t A = 0, B = 0;
    std::uint32_t C = 0, Key = 0;
  };
  // Names sort by their characters in capitals, then by the extension; types by the extension.
  std::unordered_map<std::uint32_t, std::uint32_t> extRank;
  if (sortColumn_ == kNameColumn || sortColumn_ == kTypeColumn) {
    std::vector<std::pair<std::string, std::uint32_t>> exts;
    for (std::size_t key = 0; key < order_.size(); ++key) {
      const std::uint32_t type = stack.Entry(stack.Copies(key).front()).ResType;
      if (extRank.emplace(type, 0).second) exts.emplace_back(ToUpperAscii(ExtensionOf(type, types_)), type);
    }
    std::sort(exts.begin(), exts.end());
    for (std::size_t i = 0; i < exts.size(); ++i) extRank[exts[i].second] = static_cast<std::uint32_t>(i);
  }
  auto bigEndian = [](const unsigned char* bytes) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = word << 8 | bytes[i];
    return word;
  };
  std::vector<TItem> items(order_.size());
  for (std::uint32_t key = 0; key < items.size(); ++key) {
    TItem& item = items[key];
    item.Key = key;
    const std::span<const merge::TCopy> copies = stack.Copies(key);
    switch (sortColumn_) {
      case kNameColumn: {
        const merge::TResourceKey name = merge::KeyOf(stack.Entry(copies.front()));
        item.A = bigEndian(name.Name.data());
        item.B = bigEndian(name.Name.data() + 8);
        item.C = extRank[name.Type];
        break;
      }
      case kTypeColumn:
        item.A = extRank[stack.Entry(copies.front()).ResType];
        break;
      case kSizeColumn:
        item.A = WrittenSize(key);
        break;
      case kSourceColumn:
        item.A = merger_.SourceOf(key).Pack;
        break;
      case kShadowsColumn:
        item.A = copies.size();
        item.B = copies.size() > 1 ? copies[1].Pack : 0;
        break;
      case kStatusColumn:
        item.A = static_cast<std::uint64_t>(merger_.StateOf(key));
        break;
      default:
        break;
    }
    if (sortOrder_ == Qt::DescendingOrder) item.A = ~item.A, item.B = ~item.B, item.C = ~item.C;
  }
  std::sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) {
    return std::tie(a.A, a.B, a.C, a.Key) < std::tie(b.A, b.B, b.C, b.Key);
  });
  for (std::size_t i = 0; i < items.size(); ++i) order_[i] = items[i].Key;
}

void TMergeModel::FilterKeys() {
  visible_.clear();
  rowOf_.assign(order_.size(), -1);
  if (pattern_.MatchesNothing()) return;
  visible_.reserve(order_.size());
  const merge::TStack* stack = merger_.Stack().get();
  for (std::uint32_t key : order_) {
    if (onlyClashes_ && stack->Copies(key).size() < 2) continue;
    if (!pattern_.MatchesAll() && !pattern_.Matches(UpperName(key))) continue;
    rowOf_[key] = static_cast<int>(visible_.size());
    visible_.push_back(key);
  }
}

void TMergeModel::Arrange(bool resort) {
  beginResetModel();
  if (resort) SortKeys();
  FilterKeys();
  longestShadows_.reset();
  sourceNames_.reset();
  endResetModel();
}

void TMergeModel::SetFilter(const QString& pattern, bool onlyClashes) {
  pattern_ = TNamePattern(ToUtf8(pattern), TNamePattern::TScope::Part);
  onlyClashes_ = onlyClashes;
  Arrange(false);
}

void TMergeModel::sort(int column, Qt::SortOrder order) {
  sortColumn_ = column >= 0 && column < kColumnCount ? column : -1;
  sortOrder_ = order;
  Arrange(true);
}

merge::TCheckNews TMergeModel::TakeCheckNews() {
  merge::TCheckNews news = merger_.TakeCheckNews();
  if (!merger_.Checking() && sortColumn_ == kStatusColumn && !news.Keys.empty())
    Arrange(true);
  else
    KeysChanged(news.Keys);
  return news;
}

void TMergeModel::Choose(std::span<const std::size_t> keys, std::uint32_t pack, std::uint32_t occurrence) {
  merger_.Choose(keys, pack, occurrence);
  ChoicesChanged(keys);
}

void TMergeModel::UseMergedTables(std::vector<merge::TMergedTable> tables) {
  std::vector<std::size_t> keys;
  for (const merge::TMergedTable& table : tables) keys.push_back(table.Key);
  merger_.UseMergedTables(std::move(tables));
  ChoicesChanged(keys);
}

void TMergeModel::Exclude(std::span<const std::size_t> keys) {
  merger_.Exclude(keys);
  ChoicesChanged(keys);
}

void TMergeModel::Reset(std::span<const std::size_t> keys) {
  merger_.Reset(keys);
  ChoicesChanged(keys);
}

void TMergeModel::SetLeftOut(std::optional<std::uint64_t> packId) {
  merger_.SetLeftOut(packId);
  if (!merger_.Stack()) return;
  Arrange(sortColumn_ == kStatusColumn);
}

void TMergeModel::ChoicesChanged(std::span<const std::size_t> keys) {
  if (sortColumn_ == kSizeColumn || sortColumn_ == kSourceColumn || sortColumn_ == kStatusColumn) {
    Arrange(true);
    return;
  }
  KeysChanged(keys);
}

void TMergeModel::KeysChanged(std::span<const std::size_t> keys) {
  int first = std::numeric_limits<int>::max(), last = -1;
  for (std::size_t key : keys)
    if (const int row = rowOf_[key]; row >= 0) first = std::min(first, row), last = std::max(last, row);
  longestShadows_.reset();
  sourceNames_.reset();
  if (last >= 0) emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
}

QString TMergeModel::CountText() const {
  const merge::TMergeCounts counts = merge::CountsOf(merger_);
  QString text = Counted(counts.Resources, "resource", "resources") + QStringLiteral(", ") +
                 Counted(counts.Clashes, "clash", "clashes");
  if (counts.Checked < counts.AllClashes) {
    text += QStringLiteral(", checking copies: %1 of %2").arg(Grouped(counts.Checked), Grouped(counts.AllClashes));
  } else {
    text += QStringLiteral(", ") + Counted(counts.Differ, "differs", "differ");
    if (counts.NotChecked > 0) text += QStringLiteral(", %1 not checked").arg(Grouped(counts.NotChecked));
  }
  if (counts.Chosen > 0) text += QStringLiteral(", %1 chosen").arg(Grouped(counts.Chosen));
  if (counts.Excluded > 0) text += QStringLiteral(", %1 excluded").arg(Grouped(counts.Excluded));
  if (counts.LeftOut > 0) text += QStringLiteral(", %1 left in the module").arg(Grouped(counts.LeftOut));
  if (visible_.size() != merger_.KeyCount()) text += QStringLiteral(", %1 shown").arg(Grouped(visible_.size()));
  return text;
}

namespace {

constexpr merge::TKeyState kStates[] = {
    merge::TKeyState::Unique,     merge::TKeyState::Identical, merge::TKeyState::Differs, merge::TKeyState::Checking,
    merge::TKeyState::NotChecked, merge::TKeyState::Chosen,    merge::TKeyState::Merged,  merge::TKeyState::LeftOut,
    merge::TKeyState::Excluded};

QString StatusText(merge::TKeyState state) {
  switch (state) {
    case merge::TKeyState::Unique:
      return QStringLiteral("unique");
    case merge::TKeyState::Identical:
      return QStringLiteral("identical copies");
    case merge::TKeyState::Differs:
      return QStringLiteral("differs");
    case merge::TKeyState::Checking:
      return QStringLiteral("checking...");
    case merge::TKeyState::NotChecked:
      return QStringLiteral("not checked");
    case merge::TKeyState::Chosen:
      return QStringLiteral("chosen");
    case merge::TKeyState::Merged:
      return QStringLiteral("merged table");
    case merge::TKeyState::LeftOut:
      return QStringLiteral("in the module");
    case merge::TKeyState::Excluded:
      return QStringLiteral("excluded");
  }
  return {};
}

}  // namespace

std::vector<QString> TMergeModel::Samples(int column) {
  switch (column) {
    case kTypeColumn:
      return {QStringLiteral("65535"), QStringLiteral("mdl")};
    case kSizeColumn: {
      // Just short of each next unit, where the text is longest.
      std::vector<QString> sizes;
      for (std::uint64_t unit : {std::uint64_t{1}, std::uint64_t{1} << 10, std::uint64_t{1} << 20})
        sizes.push_back(ShortSize(1023 * unit + unit * 9 / 10));
      sizes.push_back(ShortSize((std::uint64_t{1} << 32) - 1));
      return sizes;
    }
    case kStatusColumn: {
      std::vector<QString> texts;
      for (merge::TKeyState state : kStates) texts.push_back(StatusText(state));
      return texts;
    }
    default:
      return {};
  }
}

QString TMergeModel::CellText(std::size_t key, int column) const {
  const merge::TStack& stack = *merger_.Stack();
  const merge::TCopy source = merger_.SourceOf(key);
  const TPackEntry& entry = stack.Entry(source);
  switch (column) {
    case kNameColumn:
      return FromUtf8(ShownFileName(entry.ResRef, entry.ResType, types_));
    case kTypeColumn:
      return FromUtf8(ExtensionOf(entry.ResType, types_));
    case kSizeColumn:
      return ShortSize(WrittenSize(key));
    case kSourceColumn:
      return packNames_[source.Pack];
    case kShadowsColumn: {
      QStringList others;
      for (const merge::TCopy& copy : stack.Copies(key))
        if (!(copy == source)) others << packNames_[copy.Pack];
      return others.join(QStringLiteral(", "));
    }
    case kStatusColumn:
      return StatusText(merger_.StateOf(key));
    default:
      return {};
  }
}

QString TMergeModel::RowText(int row) const {
  const std::size_t key = KeyAt(row);
  QStringList cells;
  for (int column = 0; column < kColumnCount; ++column)
    cells << (column == kSizeColumn ? Grouped(WrittenSize(key))
                                    : CellText(key, column));
  return cells.join(QLatin1Char('\t'));
}

int TMergeModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int TMergeModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TMergeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
  const std::size_t key = KeyAt(index.row());
  const bool differs = merger_.Differs(key);
  switch (role) {
    case Qt::DisplayRole:
      return CellText(key, index.column());
    case Qt::TextAlignmentRole:
      if (index.column() == kSizeColumn)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
      return {};
    case Qt::FontRole: {
      if (!differs) return {};
      QFont bold;  // only the weight, so the table's own font fills in the rest
      bold.setBold(true);
      return bold;
    }
    case Qt::ForegroundRole:
      if (merger_.Excluded(key) || merger_.StateOf(key) == merge::TKeyState::LeftOut)
        return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
      if (differs) return ConflictColour(true);  // the table alternates its rows
      return {};
    case Qt::ToolTipRole: {
      const merge::TStack& stack = *merger_.Stack();
      const merge::TCopy source = merger_.SourceOf(key);
      if (index.column() == kNameColumn) {
        const TPackEntry& entry = stack.Entry(source);
        return ResourceToolTip(entry.ResType, entry.ResourceSize);
      }
      if (index.column() == kTypeColumn) return QStringLiteral("type %1").arg(stack.Entry(source).ResType);
      // A 2DA table's status tells what the winner hides of the other copies.
      if (index.column() == kStatusColumn) {
        const std::string rows = merger_.TableRowsText(key);
        return rows.empty() ? QVariant() : QVariant(QString::fromStdString(rows).trimmed());
      }
      if (index.column() == kSizeColumn) {
        const std::uint64_t size = WrittenSize(key);
        return size == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(Grouped(size));
      }
      if (index.column() != kSourceColumn && index.column() != kShadowsColumn) return {};
      QStringList paths;
      for (const merge::TCopy& copy : stack.Copies(key))
        if ((copy == source) == (index.column() == kSourceColumn))
          paths << FromFsPath(stack.Packs()[copy.Pack].Path);
      return paths.join(QLatin1Char('\n'));
    }
    default:
      return {};
  }
}

QVariant TMergeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Headings stand as their cells do, so one cut short by a narrow column still shows its start.
  if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::Alignment(
        (section == kSizeColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case kNameColumn:
      return QStringLiteral("Name");
    case kTypeColumn:
      return QStringLiteral("Type");
    case kSizeColumn:
      return QStringLiteral("Size");
    case kSourceColumn:
      return QStringLiteral("Source");
    case kShadowsColumn:
      return QStringLiteral("Shadows");
    case kStatusColumn:
      return QStringLiteral("Status");
    default:
      return {};
  }
}

}  // namespace tarnwick::ui
