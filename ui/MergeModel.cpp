// The stack list and the merged table: lines, cells, marks, filter, sort and the merge plan.
#include "ui/MergeModel.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QPalette>
#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "analysis/SameBytes.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "ui/ListModels.h"
#include "ui/UiText.h"

namespace tarnwick::ui {

namespace {

constexpr std::uint32_t kNoClash = std::numeric_limits<std::uint32_t>::max();

const QLocale& English() {
  static const QLocale locale(QLocale::English, QLocale::UnitedStates);
  return locale;
}

QString PackFileName(const std::filesystem::path& path) { return FromPath(path.filename().string()); }

}  // namespace

QString Grouped(std::uint64_t number) { return English().toString(static_cast<qulonglong>(number)); }

QString Counted(std::uint64_t count, const char* one, const char* many) {
  return Grouped(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// ---- the stack ---------------------------------------------------------------------------------

void TStackListModel::Insert(int row, std::vector<TStackedPack> packs) {
  if (packs.empty()) return;
  row = std::clamp(row, 0, static_cast<int>(packs_.size()));
  beginInsertRows({}, row, row + static_cast<int>(packs.size()) - 1);
  packs_.insert(packs_.begin() + row, std::make_move_iterator(packs.begin()), std::make_move_iterator(packs.end()));
  endInsertRows();
  Changed();
}

void TStackListModel::Remove(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end(), std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  bool removed = false;
  for (int row : rows) {
    if (row < 0 || row >= static_cast<int>(packs_.size())) continue;
    beginRemoveRows({}, row, row);
    packs_.erase(packs_.begin() + row);
    endRemoveRows();
    removed = true;
  }
  if (removed) Changed();
}

int TStackListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(packs_.size());
}

QVariant TStackListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(packs_.size())) return {};
  const analysis::TStackPack& pack = packs_[static_cast<std::size_t>(index.row())].Pack;
  switch (role) {
    case Qt::DisplayRole:
      return QStringLiteral("%1 (%2, %3)")
          .arg(PackFileName(pack.Path), Counted(pack.Contents.Entries.size(), "resource", "resources"),
               English().formattedDataSize(static_cast<qint64>(pack.Contents.Stamp.Size)));
    case Qt::ToolTipRole: {
      QString tip =
          QStringLiteral("<p style='white-space:pre'>%1</p>").arg(FromPath(pack.Path.string()).toHtmlEscaped());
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
  const int size = static_cast<int>(packs_.size());
  if (sourceParent.isValid() || destinationParent.isValid() || count <= 0 || sourceRow < 0 ||
      sourceRow + count > size || destinationChild < 0 || destinationChild > size)
    return false;
  if (!beginMoveRows({}, sourceRow, sourceRow + count - 1, {}, destinationChild)) return false;
  const auto first = packs_.begin() + sourceRow, last = first + count, to = packs_.begin() + destinationChild;
  if (destinationChild < sourceRow)
    std::rotate(to, first, last);
  else
    std::rotate(first, last, to);
  endMoveRows();
  Changed();
  return true;
}

void TStackListModel::Changed() {
  ++version_;
  emit StackChanged();
}

// ---- the merged table --------------------------------------------------------------------------

void TMergeModel::SetStack(std::shared_ptr<const analysis::TStack> stack, std::span<const TKeptChoice> choices) {
  beginResetModel();
  stack_ = std::move(stack);
  const std::size_t keys = stack_ ? stack_->KeyCount() : 0;
  packNames_.clear();
  NameKeys();
  identity_.assign(keys, TIdentity::Unique);
  clashOf_.assign(keys, kNoClash);
  answers_.clear();
  checking_ = differing_ = unchecked_ = 0;
  plan_.Chosen.assign(keys, 0);
  chosen_.assign(keys, false);
  if (stack_) {
    for (const analysis::TStackPack& pack : stack_->Packs()) packNames_.push_back(PackFileName(pack.Path));
    const std::span<const std::size_t> clashes = stack_->Clashes();
    answers_.resize(clashes.size());
    for (std::size_t i = 0; i < clashes.size(); ++i) {
      clashOf_[clashes[i]] = static_cast<std::uint32_t>(i);
      identity_[clashes[i]] = TIdentity::Checking;
    }
    checking_ = clashes.size();
    for (const TKeptChoice& choice : choices) {
      const std::optional<std::size_t> key = stack_->Find(choice.Key);
      if (!key) continue;
      if (choice.Excluded) {
        plan_.Chosen[*key] = analysis::TMergePlan::kExcluded;
        continue;
      }
      const std::span<const analysis::TCopy> copies = stack_->Copies(*key);
      const auto found = std::find(copies.begin(), copies.end(), analysis::TCopy{choice.Pack, choice.Index});
      if (found == copies.end()) continue;
      plan_.Chosen[*key] = static_cast<std::uint32_t>(found - copies.begin());
      chosen_[*key] = true;
    }
  }
  SortKeys();
  FilterKeys();
  endResetModel();
}

void TMergeModel::NameKeys() {
  const std::size_t keys = stack_ ? stack_->KeyCount() : 0;
  names_.clear();
  nameStart_.assign(1, 0);
  nameStart_.reserve(keys + 1);
  for (std::size_t key = 0; key < keys; ++key) {
    const TPackEntry& entry = stack_->Entry(stack_->Copies(key).front());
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

std::vector<TMergeModel::TKeptChoice> TMergeModel::Choices() const {
  std::vector<TKeptChoice> choices;
  for (std::size_t key = 0; key < plan_.Chosen.size(); ++key) {
    const bool excluded = plan_.Chosen[key] == analysis::TMergePlan::kExcluded;
    if (!excluded && !chosen_[key]) continue;
    const analysis::TCopy copy = SourceOf(key);
    choices.push_back({analysis::KeyOf(stack_->Entry(copy)), excluded, copy.Pack, copy.Index});
  }
  return choices;
}

bool TMergeModel::HasChoices() const {
  for (std::size_t key = 0; key < plan_.Chosen.size(); ++key)
    if (chosen_[key] || plan_.Chosen[key] == analysis::TMergePlan::kExcluded) return true;
  return false;
}

analysis::TCopy TMergeModel::SourceOf(std::size_t key) const {
  const std::uint32_t chosen = plan_.Chosen[key];
  return stack_->Copies(key)[chosen == analysis::TMergePlan::kExcluded ? 0 : chosen];
}

std::string_view TMergeModel::UpperName(std::size_t key) const {
  return std::string_view(names_).substr(nameStart_[key], nameStart_[key + 1] - nameStart_[key]);
}

int TMergeModel::StatusRank(std::size_t key) const {
  if (plan_.Chosen[key] == analysis::TMergePlan::kExcluded) return 6;
  if (chosen_[key]) return 5;
  switch (identity_[key]) {
    case TIdentity::Unique:
      return 0;
    case TIdentity::Identical:
      return 1;
    case TIdentity::Differs:
      return 2;
    case TIdentity::Checking:
      return 3;
    case TIdentity::NotChecked:
      return 4;
  }
  return 4;
}

void TMergeModel::SortKeys() {
  order_.resize(identity_.size());
  std::iota(order_.begin(), order_.end(), 0u);
  if (sortColumn_ < 0 || !stack_) return;
  const analysis::TStack& stack = *stack_;
  // Every column sorts by up to three numbers, then by the stack's order, so equal rows keep that
  // order in either direction and the comparison never touches a string: a table of 200,000 rows
  // sorts in a few milliseconds.
  struct TItem {
    std::uint64_t A = 0, B = 0;
    std::uint32_t C = 0, Key = 0;
  };
  // Names sort by their characters in capitals, then by the extension.
  std::unordered_map<std::uint32_t, std::uint32_t> extRank;
  if (sortColumn_ == kNameColumn) {
    std::vector<std::pair<std::string, std::uint32_t>> exts;
    for (std::size_t key = 0; key < identity_.size(); ++key) {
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
  std::vector<TItem> items(identity_.size());
  for (std::uint32_t key = 0; key < items.size(); ++key) {
    TItem& item = items[key];
    item.Key = key;
    const std::span<const analysis::TCopy> copies = stack.Copies(key);
    switch (sortColumn_) {
      case kNameColumn: {
        const analysis::TResourceKey name = analysis::KeyOf(stack.Entry(copies.front()));
        item.A = bigEndian(name.Name.data());
        item.B = bigEndian(name.Name.data() + 8);
        item.C = extRank[name.Type];
        break;
      }
      case kTypeColumn:
        item.A = stack.Entry(copies.front()).ResType;
        break;
      case kSizeColumn:
        item.A = stack.Entry(SourceOf(key)).ResourceSize;
        break;
      case kSourceColumn:
        item.A = SourceOf(key).Pack;
        break;
      case kShadowsColumn:
        item.A = copies.size();
        item.B = copies.size() > 1 ? copies[1].Pack : 0;
        break;
      case kStatusColumn:
        item.A = static_cast<std::uint64_t>(StatusRank(key));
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
  rowOf_.assign(identity_.size(), -1);
  if (unmatchable_) return;
  visible_.reserve(order_.size());
  for (std::uint32_t key : order_) {
    if (onlyClashes_ && clashOf_[key] == kNoClash) continue;
    if (!pattern_.empty()) {
      const std::string_view name = UpperName(key);
      if (glob_ ? !GlobMatches(pattern_, name) : name.find(pattern_) == std::string_view::npos) continue;
    }
    rowOf_[key] = static_cast<int>(visible_.size());
    visible_.push_back(key);
  }
}

void TMergeModel::Arrange(bool resort) {
  beginResetModel();
  if (resort) SortKeys();
  FilterKeys();
  endResetModel();
}

void TMergeModel::SetFilter(const QString& pattern, bool onlyClashes) {
  // Names are windows-1252 bytes; a character it cannot hold is in no name.
  const std::optional<std::string> bytes = Utf8ToCp1252(ToUtf8(pattern));
  unmatchable_ = !bytes;
  pattern_ = bytes ? ToUpperAscii(*bytes) : std::string();
  glob_ = pattern_.find_first_of("*?") != std::string::npos;
  onlyClashes_ = onlyClashes;
  Arrange(false);
}

void TMergeModel::Resort() { Arrange(true); }

void TMergeModel::sort(int column, Qt::SortOrder order) {
  sortColumn_ = column >= 0 && column < kColumnCount ? column : -1;
  sortOrder_ = order;
  Arrange(true);
}

void TMergeModel::AddResults(std::span<const TCheckResult> results) {
  int first = std::numeric_limits<int>::max(), last = -1;
  for (const TCheckResult& result : results) {
    if (result.Key >= identity_.size() || identity_[result.Key] != TIdentity::Checking) continue;
    const bool differs = analysis::StatusOf(result.SameAsWinner) == analysis::TKeyStatus::Differs;
    answers_[clashOf_[result.Key]] = result.SameAsWinner;
    identity_[result.Key] = differs ? TIdentity::Differs : TIdentity::Identical;
    --checking_;
    if (differs) ++differing_;
    if (const int row = rowOf_[result.Key]; row >= 0) first = std::min(first, row), last = std::max(last, row);
  }
  if (checking_ == 0 && sortColumn_ == kStatusColumn) {
    Arrange(true);
  } else if (last >= 0) {
    emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
  }
}

void TMergeModel::CheckFailed() {
  for (TIdentity& identity : identity_) {
    if (identity != TIdentity::Checking) continue;
    identity = TIdentity::NotChecked;
    ++unchecked_;
  }
  checking_ = 0;
  if (!visible_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

std::optional<std::vector<std::vector<bool>>> TMergeModel::Answers() const {
  if (!Complete()) return std::nullopt;
  return answers_;
}

void TMergeModel::Choose(std::span<const std::size_t> keys, std::uint32_t pack, std::uint32_t occurrence) {
  for (std::size_t key : keys) {
    const std::span<const analysis::TCopy> copies = stack_->Copies(key);
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (copies[i].Pack != pack || seen++ != occurrence) continue;
      plan_.Chosen[key] = static_cast<std::uint32_t>(i);
      chosen_[key] = true;
      break;
    }
  }
  ChoicesChanged(keys);
}

void TMergeModel::Exclude(std::span<const std::size_t> keys) {
  for (std::size_t key : keys) {
    plan_.Chosen[key] = analysis::TMergePlan::kExcluded;
    chosen_[key] = false;
  }
  ChoicesChanged(keys);
}

void TMergeModel::Reset(std::span<const std::size_t> keys) {
  for (std::size_t key : keys) {
    plan_.Chosen[key] = 0;
    chosen_[key] = false;
  }
  ChoicesChanged(keys);
}

void TMergeModel::ChoicesChanged(std::span<const std::size_t> keys) {
  if (sortColumn_ == kSizeColumn || sortColumn_ == kSourceColumn || sortColumn_ == kStatusColumn) {
    Arrange(true);
    return;
  }
  int first = std::numeric_limits<int>::max(), last = -1;
  for (std::size_t key : keys)
    if (const int row = rowOf_[key]; row >= 0) first = std::min(first, row), last = std::max(last, row);
  if (last >= 0) emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
}

QString TMergeModel::CountText() const {
  const std::size_t keys = identity_.size();
  const std::size_t clashes = answers_.size();
  QString text = Counted(keys, "resource", "resources") + QStringLiteral(", ") + Counted(clashes, "clash", "clashes");
  if (checking_ > 0) {
    text += QStringLiteral(", checking copies: %1 of %2").arg(Grouped(clashes - checking_), Grouped(clashes));
  } else {
    text += QStringLiteral(", ") + Counted(differing_, "differs", "differ");
    if (unchecked_ > 0) text += QStringLiteral(", %1 not checked").arg(Grouped(unchecked_));
  }
  if (visible_.size() != keys) text += QStringLiteral(", %1 shown").arg(Grouped(visible_.size()));
  return text;
}

QString TMergeModel::CellText(std::size_t key, int column) const {
  const analysis::TStack& stack = *stack_;
  const analysis::TCopy source = SourceOf(key);
  const TPackEntry& entry = stack.Entry(source);
  switch (column) {
    case kNameColumn:
      return FromUtf8(analysis::ListedName(stack, source, types_));
    case kTypeColumn:
      return QString::number(entry.ResType);
    case kSizeColumn:
      return Grouped(entry.ResourceSize);
    case kSourceColumn:
      return packNames_[source.Pack];
    case kShadowsColumn: {
      QStringList others;
      for (const analysis::TCopy& copy : stack.Copies(key))
        if (!(copy == source)) others << packNames_[copy.Pack];
      return others.join(QStringLiteral(", "));
    }
    case kStatusColumn:
      if (plan_.Chosen[key] == analysis::TMergePlan::kExcluded) return QStringLiteral("excluded");
      if (chosen_[key]) return QStringLiteral("chosen");
      switch (identity_[key]) {
        case TIdentity::Unique:
          return QStringLiteral("unique");
        case TIdentity::Checking:
          return QStringLiteral("checking...");
        case TIdentity::Identical:
          return QStringLiteral("identical copies");
        case TIdentity::Differs:
          return QStringLiteral("differs");
        case TIdentity::NotChecked:
          return QStringLiteral("not checked");
      }
      return {};
    default:
      return {};
  }
}

QString TMergeModel::RowText(int row) const {
  const std::size_t key = KeyAt(row);
  QStringList cells;
  for (int column = 0; column < kColumnCount; ++column) cells << CellText(key, column);
  return cells.join(QLatin1Char('\t'));
}

int TMergeModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int TMergeModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TMergeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
  const std::size_t key = KeyAt(index.row());
  const bool differs = identity_[key] == TIdentity::Differs;
  switch (role) {
    case Qt::DisplayRole:
      return CellText(key, index.column());
    case Qt::TextAlignmentRole:
      if (index.column() == kTypeColumn || index.column() == kSizeColumn)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
      return {};
    case Qt::FontRole: {
      if (!differs) return {};
      QFont bold;  // only the weight, so the table's own font fills in the rest
      bold.setBold(true);
      return bold;
    }
    case Qt::ForegroundRole:
      if (plan_.Chosen[key] == analysis::TMergePlan::kExcluded)
        return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
      if (differs) return ConflictColour();
      return {};
    case Qt::ToolTipRole: {
      const analysis::TCopy source = SourceOf(key);
      if (index.column() == kNameColumn) {
        const TPackEntry& entry = stack_->Entry(source);
        return ResourceToolTip(entry.ResType, entry.ResourceSize);
      }
      if (index.column() != kSourceColumn && index.column() != kShadowsColumn) return {};
      QStringList paths;
      for (const analysis::TCopy& copy : stack_->Copies(key))
        if ((copy == source) == (index.column() == kSourceColumn))
          paths << FromPath(stack_->Packs()[copy.Pack].Path.string());
      return paths.join(QLatin1Char('\n'));
    }
    default:
      return {};
  }
}

QVariant TMergeModel::headerData(int section, Qt::Orientation orientation, int role) const {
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
