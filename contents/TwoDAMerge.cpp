// The hidden rows of a shadowed copy and the three-way merge of copies of a table.
#include "contents/TwoDAMerge.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "format/Text.h"

namespace tarnwick::contents {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

char Folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Folded(x) == Folded(y); });
}

std::string Joined(std::span<const std::string> names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// Why `source`'s columns cannot be merged with `base`'s; nothing when they can.
std::optional<std::string> ColumnsRefusal(const TTwoDA& base, const TTwoDA& source) {
  const auto b = base.Columns(), s = source.Columns();
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i >= s.size()) return "it lacks column " + b[i];
    if (!SameName(b[i], s[i]))
      return "its column " + std::to_string(i + 1) + " is " + s[i] + " where the base has " + b[i] +
             " (new columns go at the end only)";
  }
  return std::nullopt;
}

// The non-empty cells of a row in the merged table's columns, by column: how a copy's row is
// compared and taken without going over the columns it does not fill.
using TSparseRow = std::vector<std::pair<std::size_t, std::string_view>>;

// The value of `row` in merged column `column`; empty when it holds none there.
std::string_view ValueAt(const TSparseRow& row, std::size_t column) {
  const auto at = std::lower_bound(row.begin(), row.end(), column,
                                   [](const auto& cell, std::size_t c) { return cell.first < c; });
  return at != row.end() && at->first == column ? at->second : std::string_view();
}

// The first merged column in which two different rows differ.
std::size_t FirstDifference(const TSparseRow& a, const TSparseRow& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size()) return b[i].first;
  if (i == b.size()) return a[i].first;
  return std::min(a[i].first, b[i].first);
}

// The merge's view of its inputs: the merged table's columns (the base's, then the new ones in the
// order the accepted sources give them) and where each source's columns go among them; a source's
// second column of one new name goes nowhere.
class TMergeInputs {
 public:
  TMergeInputs(const TTwoDA& base, std::span<const TTwoDA* const> sources, const std::vector<bool>& accepted)
      : base_(base), sources_(sources), toMerged_(sources.size()) {
    columns_.assign(base.Columns().begin(), base.Columns().end());
    std::unordered_map<std::string, std::size_t> added;  // a new column's name, folded, and its place
    std::vector<std::size_t> lastSource;                  // by new column: the last source mapped onto it
    for (std::size_t s = 0; s < sources.size(); ++s) {
      if (!accepted[s]) continue;
      const auto names = sources[s]->Columns();
      toMerged_[s].assign(names.size(), kNoColumn);
      for (std::size_t c = 0; c < names.size(); ++c) {
        if (c < base.ColumnCount()) {
          toMerged_[s][c] = c;
          continue;
        }
        const auto [at, isNew] = added.try_emplace(ToUpperAscii(names[c]), columns_.size());
        if (isNew) {
          columns_.push_back(names[c]);
          lastSource.push_back(kNone);
        }
        std::size_t& last = lastSource[at->second - base.ColumnCount()];
        if (last == s) continue;
        last = s;
        toMerged_[s][c] = at->second;
      }
    }
    // Sources by their number of rows, most first: the ones that hold a row are a prefix.
    for (std::size_t s = 0; s < sources.size(); ++s)
      if (accepted[s]) byRows_.push_back(s);
    std::stable_sort(byRows_.begin(), byRows_.end(), [&](std::size_t a, std::size_t b) {
      return sources[a]->RowCount() > sources[b]->RowCount();
    });
  }

  const std::vector<std::string>& Columns() const { return columns_; }
  std::size_t RowCount() const {
    return std::max(base_.RowCount(), byRows_.empty() ? 0 : sources_[byRows_[0]]->RowCount());
  }
  // The accepted sources that have row `row`, in no particular order.
  std::span<const std::size_t> Holding(std::size_t row) const {
    const auto end = std::partition_point(byRows_.begin(), byRows_.end(),
                                          [&](std::size_t s) { return sources_[s]->RowCount() > row; });
    return std::span(byRows_).first(static_cast<std::size_t>(end - byRows_.begin()));
  }
  void BaseRow(std::size_t row, TSparseRow& into) const {
    into.clear();
    if (row >= base_.RowCount()) return;
    for (std::size_t c = 0; c < base_.HeldCells(row); ++c)
      if (!base_.Cell(row, c).empty()) into.emplace_back(c, base_.Cell(row, c));
  }
  // Source `s`'s row `row` (which it has), in the merged columns.
  void SourceRow(std::size_t s, std::size_t row, TSparseRow& into) const {
    into.clear();
    const TTwoDA& source = *sources_[s];
    bool sorted = true;
    for (std::size_t c = 0; c < source.HeldCells(row); ++c) {
      const std::size_t m = toMerged_[s][c];
      if (m == kNoColumn || source.Cell(row, c).empty()) continue;
      sorted = sorted && (into.empty() || into.back().first < m);
      into.emplace_back(m, source.Cell(row, c));
    }
    if (!sorted) std::sort(into.begin(), into.end());
  }

 private:
  const TTwoDA& base_;
  std::span<const TTwoDA* const> sources_;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::size_t>> toMerged_;  // by source: the merged column of each of its own
  std::vector<std::size_t> byRows_;
};

// Groups `sources` (in their order) by the key `keyOf` gives each, the groups in the order of their
// first.
template <typename TKeyOf>
std::vector<std::vector<std::size_t>> Groups(const std::vector<std::size_t>& sources, TKeyOf keyOf) {
  auto less = [&](std::size_t a, std::size_t b) { return keyOf(a) < keyOf(b); };
  std::map<std::size_t, std::size_t, decltype(less)> groupOf(less);  // a source of each key, and its group
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t s : sources) {
    const auto [at, isNew] = groupOf.try_emplace(s, groups.size());
    if (isNew) groups.emplace_back();
    groups[at->second].push_back(s);
  }
  return groups;
}

// The offer of `conflict` that source `s` belongs to; nothing when it takes no part.
std::optional<std::size_t> OfferOf(const TTwoDAConflict& conflict, std::size_t s) {
  for (std::size_t i = 0; i < conflict.Offers.size(); ++i)
    if (std::find(conflict.Offers[i].Sources.begin(), conflict.Offers[i].Sources.end(), s) !=
        conflict.Offers[i].Sources.end())
      return i;
  return std::nullopt;
}

TTwoDAConflict NewConflict(TTwoDAConflict::TKind kind, std::size_t row = 0) {
  TTwoDAConflict conflict;
  conflict.Kind = kind;
  conflict.Row = row;
  return conflict;
}

std::string Quoted(std::string_view value) { return "\"" + Cp1252ToUtf8(value.empty() ? "****" : value) + "\""; }

std::string NamesOf(const std::vector<std::size_t>& sources, std::span<const std::string> names) {
  std::string text;
  for (std::size_t s : sources) text += (text.empty() ? "" : ", ") + (s < names.size() ? names[s] : "?");
  return text;
}

}  // namespace

THiddenRows HiddenRows(const TTwoDA& winner, const TTwoDA& copy) {
  THiddenRows hidden;
  const std::vector<std::size_t> match = MatchColumns(copy, winner);  // the winner's column of each of the copy's
  // By column of the winner: the last of the copy's columns that match it, to find the copy's
  // empty cells that meet a winner's cell without going over the columns.
  std::vector<std::size_t> lastMatch(winner.ColumnCount(), kNone);
  for (std::size_t c = 0; c < copy.ColumnCount(); ++c) {
    if (match[c] == kNoColumn)
      hidden.HiddenColumns.push_back(copy.Columns()[c]);
    else
      lastMatch[match[c]] = c;
  }
  for (std::size_t row = 0; row < copy.RowCount(); ++row) {
    if (copy.RowIsEmpty(row)) continue;
    if (row >= winner.RowCount() || winner.RowIsEmpty(row)) {
      hidden.Hidden.push_back(row);
      continue;
    }
    const std::size_t held = copy.HeldCells(row);
    bool changed = false;
    for (std::size_t c = 0; c < held && !changed; ++c)
      changed = match[c] != kNoColumn && copy.Cell(row, c) != winner.Cell(row, match[c]);
    // The copy's cells past those it holds are empty: they differ where the winner's are not.
    for (std::size_t w = 0; w < winner.HeldCells(row) && !changed; ++w)
      changed = lastMatch[w] != kNone && lastMatch[w] >= held && !winner.Cell(row, w).empty();
    if (changed) hidden.Changed.push_back(row);
  }
  return hidden;
}

namespace {

// Settles conflicts by the merge's pick, keeping what was settled and what was not.
class TSettler {
 public:
  TSettler(const TTwoDAPick& pick, TTwoDAMerge& merge) : pick_(pick), merge_(merge) {}
  // Settles `conflict` by the pick, for a source that takes part in it; nothing leaves it a conflict.
  std::optional<std::size_t> operator()(TTwoDAConflict conflict) const {
    std::optional<std::size_t> chosen = pick_ ? pick_(conflict) : std::nullopt;
    if (chosen == kKeepBoth ? conflict.Kind != TTwoDAConflict::TKind::Row : chosen && !OfferOf(conflict, *chosen))
      chosen.reset();
    if (chosen)
      merge_.Settled.push_back({std::move(conflict), *chosen});
    else
      merge_.Conflicts.push_back(std::move(conflict));
    return chosen;
  }

 private:
  const TTwoDAPick& pick_;
  TTwoDAMerge& merge_;
};

// Which sources' columns are merged: a source whose columns are not the base's with new ones at the
// end is a conflict, and when that is settled for it, its copy is the merge (merge.Whole) and
// nothing is accepted.
std::vector<bool> MergeColumns(const TTwoDA& base, std::span<const TTwoDA* const> sources, const TSettler& settle,
                               TTwoDAMerge& merge) {
  const std::size_t count = sources.size();
  std::vector<bool> accepted(count, true);
  for (std::size_t s = 0; s < count; ++s) {
    const std::optional<std::string> refusal = ColumnsRefusal(base, *sources[s]);
    if (!refusal) continue;
    TTwoDAConflict conflict = NewConflict(TTwoDAConflict::TKind::Columns);
    conflict.Reason = *refusal;
    conflict.Offers.push_back({{s}, Joined(sources[s]->Columns())});
    std::vector<std::size_t> others;
    for (std::size_t o = 0; o < count; ++o)
      if (o != s) others.push_back(o);
    conflict.Offers.push_back({others, Joined(base.Columns())});
    accepted[s] = false;
    if (settle(std::move(conflict)) == s) {
      merge.Table = *sources[s];
      merge.Whole = s;
      merge.SourceSets = {{s}};
      merge.Rows.assign(merge.Table.RowCount(), TRowOrigin{TRowOrigin::TKind::Row, 0, 0, 0});
      return {};
    }
  }
  return accepted;
}

// The default, as a cell of its own.
void MergeDefault(const TTwoDA& base, std::span<const TTwoDA* const> sources, const std::vector<bool>& accepted,
                  const TSettler& settle, TTwoDAMerge& merge) {
  std::vector<std::size_t> changers;
  for (std::size_t s = 0; s < sources.size(); ++s)
    if (accepted[s] && sources[s]->Default() && sources[s]->Default() != base.Default()) changers.push_back(s);
  const auto groups = Groups(changers, [&](std::size_t s) -> const std::string& { return *sources[s]->Default(); });
  std::optional<std::size_t> from;
  if (groups.size() == 1) {
    from = groups[0].front();
    merge.DefaultFrom = groups[0];
  } else if (groups.size() > 1) {
    TTwoDAConflict conflict = NewConflict(TTwoDAConflict::TKind::Default);
    for (const auto& group : groups) conflict.Offers.push_back({group, *sources[group.front()]->Default()});
    from = settle(std::move(conflict));
    if (from) merge.DefaultFrom = {*from};
  }
  merge.Table.SetDefault(from ? sources[*from]->Default() : base.Default());
}

// The rows of the merge, one after the other, each taken whole from the base or a source, or merged
// cell by cell. The work of a row is in proportion to the cells its copies hold; the merged table
// may hold at most a few times the cells of its copies (new columns of several sources side by
// side could spread one cell over many), or the merge is refused.
class TRowMerge {
 public:
  TRowMerge(const TTwoDA& base, std::span<const TTwoDA* const> sources, const TMergeInputs& inputs,
            const TSettler& settle, TTwoDAMerge& merge)
      : base_(base), sources_(sources), inputs_(inputs), settle_(settle), merge_(merge),
        sourceRows_(sources.size()) {
    budget_ = 2 * base.HeldCellCount() + kMaxTwoDAColumns;
    for (std::size_t s : inputs.Holding(0)) budget_ += 2 * sources[s]->HeldCellCount();
  }

  // False when the merged table would hold more cells than its budget (merge.Refusal says so).
  bool Merge(std::size_t row) {
    row_ = row;
    pastBase_ = row >= base_.RowCount();
    inputs_.BaseRow(row, baseRow_);
    changers_.clear();
    for (std::size_t s : inputs_.Holding(row)) {
      if (sources_[s]->RowIsEmpty(row)) continue;
      inputs_.SourceRow(s, row, sourceRows_[s]);
      if (sourceRows_[s] != baseRow_) changers_.push_back(s);
    }
    std::sort(changers_.begin(), changers_.end());
    const auto groups = Groups(changers_, [&](std::size_t s) -> const TSparseRow& { return sourceRows_[s]; });
    if (groups.empty()) return Append(Label(std::nullopt), baseRow_, {});
    if (groups.size() == 1)
      return Append(Label(groups[0].front()), sourceRows_[groups[0].front()],
                    {TRowOrigin::TKind::Row, SetOf(groups[0]), 0, 0});
    if (pastBase_) return RowConflict(groups);
    return MergeCells();
  }

  // The rows kept by kKeepBoth, each at the first row free after the table's rows.
  bool AppendMoved() {
    for (TMoved& moved : moved_) {
      const std::size_t to = merge_.Table.RowCount();
      const std::string& label = moved.Label;
      if (!Append(label == std::to_string(moved.From) ? std::to_string(to) : label, moved.Row,
                  {TRowOrigin::TKind::Row, SetOf(moved.Sources), 0, 0}))
        return false;
      merge_.Moves.push_back({moved.From, to, std::move(moved.Sources)});
    }
    return true;
  }

 private:
  // The label: the base's, else that of the source the row comes from, else the first that has it.
  std::string Label(std::optional<std::size_t> source) const {
    if (!pastBase_) return std::string(base_.Label(row_));
    if (source) return std::string(sources_[*source]->Label(row_));
    const std::span<const std::size_t> holding = inputs_.Holding(row_);
    if (holding.empty()) return std::to_string(row_);
    return std::string(sources_[*std::min_element(holding.begin(), holding.end())]->Label(row_));
  }

  // The place of `sources` in merge.SourceSets, added when new.
  std::uint32_t SetOf(const std::vector<std::size_t>& sources) {
    const auto [at, isNew] = sets_.try_emplace(sources, static_cast<std::uint32_t>(merge_.SourceSets.size()));
    if (isNew) merge_.SourceSets.push_back(sources);
    return at->second;
  }

  bool Append(const std::string& label, const TSparseRow& row, TRowOrigin origin) {
    const std::size_t width = row.empty() ? 0 : row.back().first + 1;
    if (cells_ + width > budget_) {
      merge_.Refusal = "the merged table would hold more than " + std::to_string(budget_) +
                       " cells, far more than its copies (their new columns side by side spread their cells)";
      return false;
    }
    cells_ += width;
    rowCells_.assign(width, std::string_view());
    for (const auto& [column, value] : row) rowCells_[column] = value;
    merge_.Table.AppendRow(label, rowCells_);
    merge_.Rows.push_back(origin);
    return true;
  }

  // Rows past the base's end that sources fill differently: a conflict whole.
  bool RowConflict(const std::vector<std::vector<std::size_t>>& groups) {
    TTwoDAConflict conflict = NewConflict(TTwoDAConflict::TKind::Row, row_);
    const std::size_t column = FirstDifference(sourceRows_[groups[0].front()], sourceRows_[groups[1].front()]);
    if (column > 0) conflict.Column = inputs_.Columns()[column];
    for (const auto& group : groups)
      conflict.Offers.push_back({group, std::string(ValueAt(sourceRows_[group.front()], column))});
    const std::optional<std::size_t> picked = settle_(std::move(conflict));
    if (picked == kKeepBoth) {
      // The first offer stays; the cells of the others are the sources' own, so views stay valid.
      for (std::size_t g = 1; g < groups.size(); ++g)
        moved_.push_back({row_, std::string(sources_[groups[g].front()]->Label(row_)),
                          sourceRows_[groups[g].front()], groups[g]});
      return Append(Label(groups[0].front()), sourceRows_[groups[0].front()],
                    {TRowOrigin::TKind::Row, SetOf(groups[0]), 0, 0});
    }
    const std::size_t from = picked.value_or(groups[0].front());
    return Append(Label(from), sourceRows_[from], {TRowOrigin::TKind::Row, SetOf({from}), 0, 0});
  }

  // A base row changed differently: cell by cell, a cell changed by one source (or several alike)
  // taken, different values a conflict.
  bool MergeCells() {
    // Each changer's cells that differ from the base's: (column, source, value), by column, then
    // in the order of the sources.
    changes_.clear();
    for (std::size_t s : changers_) {
      const TSparseRow& mine = sourceRows_[s];
      std::size_t i = 0, b = 0;
      while (i < mine.size() || b < baseRow_.size()) {
        if (b == baseRow_.size() || (i < mine.size() && mine[i].first < baseRow_[b].first)) {
          changes_.push_back({mine[i].first, s, mine[i].second});
          ++i;
        } else if (i == mine.size() || baseRow_[b].first < mine[i].first) {
          changes_.push_back({baseRow_[b].first, s, {}});
          ++b;
        } else {
          if (mine[i].second != baseRow_[b].second) changes_.push_back({mine[i].first, s, mine[i].second});
          ++i, ++b;
        }
      }
    }
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const TChange& a, const TChange& b) { return a.Column < b.Column; });

    TRowOrigin origin{TRowOrigin::TKind::Cells, 0, static_cast<std::uint32_t>(merge_.Cells.size()), 0};
    std::vector<std::size_t> rowSources;
    TSparseRow merged;
    std::size_t b = 0;
    std::vector<std::size_t> cellChangers;
    for (std::size_t i = 0; i < changes_.size();) {
      const std::size_t column = changes_[i].Column;
      std::size_t end = i;
      cellChangers.clear();
      for (; end < changes_.size() && changes_[end].Column == column; ++end) cellChangers.push_back(end);
      // The base's cells before this one stay.
      for (; b < baseRow_.size() && baseRow_[b].first < column; ++b) merged.push_back(baseRow_[b]);
      if (b < baseRow_.size() && baseRow_[b].first == column) ++b;
      const auto values = Groups(cellChangers, [&](std::size_t at) { return changes_[at].Value; });
      std::vector<std::size_t> fromSources;
      for (std::size_t at : values[0]) fromSources.push_back(changes_[at].Source);
      std::string_view value = changes_[values[0].front()].Value;
      if (values.size() > 1) {
        TTwoDAConflict conflict = NewConflict(TTwoDAConflict::TKind::Cell, row_);
        conflict.Column = inputs_.Columns()[column];
        for (const auto& group : values) {
          std::vector<std::size_t> offered;
          for (std::size_t at : group) offered.push_back(changes_[at].Source);
          conflict.Offers.push_back({std::move(offered), std::string(changes_[group.front()].Value)});
        }
        if (const std::optional<std::size_t> from = settle_(std::move(conflict))) {
          fromSources = {*from};
          value = ValueAt(sourceRows_[*from], column);
        }
      }
      if (!value.empty()) merged.emplace_back(column, value);
      merge_.Cells.push_back({column, SetOf(fromSources)});
      ++origin.CellCount;
      for (std::size_t s : fromSources)
        if (std::find(rowSources.begin(), rowSources.end(), s) == rowSources.end()) rowSources.push_back(s);
      i = end;
    }
    for (; b < baseRow_.size(); ++b) merged.push_back(baseRow_[b]);
    origin.SourceSet = SetOf(rowSources);
    return Append(Label(std::nullopt), merged, origin);
  }

  struct TChange {
    std::size_t Column = 0, Source = 0;
    std::string_view Value;
  };
  struct TMoved {
    std::size_t From = 0;
    std::string Label;
    TSparseRow Row;
    std::vector<std::size_t> Sources;
  };
  std::vector<TMoved> moved_;
  const TTwoDA& base_;
  std::span<const TTwoDA* const> sources_;
  const TMergeInputs& inputs_;
  const TSettler& settle_;
  TTwoDAMerge& merge_;
  std::size_t budget_ = 0, cells_ = 0;
  std::size_t row_ = 0;
  bool pastBase_ = false;
  TSparseRow baseRow_;
  std::vector<TSparseRow> sourceRows_;  // by source: its row, for the changers of this row
  std::vector<std::size_t> changers_;   // the sources whose row differs from the base's, in order
  std::vector<TChange> changes_;
  std::vector<std::string_view> rowCells_;
  std::map<std::vector<std::size_t>, std::uint32_t> sets_;
};

}  // namespace

TTwoDAMerge MergeTwoDA(const TTwoDA& base, std::span<const TTwoDA* const> sources, const TTwoDAPick& pick) {
  TTwoDAMerge merge;
  const TSettler settle(pick, merge);
  const std::vector<bool> accepted = MergeColumns(base, sources, settle, merge);
  if (merge.Whole) return merge;

  const TMergeInputs inputs(base, sources, accepted);
  if (inputs.Columns().size() > kMaxTwoDAColumns) {
    merge.Refusal = "the merged table would have " + std::to_string(inputs.Columns().size()) +
                    " columns, more than the " + std::to_string(kMaxTwoDAColumns) + " a table may have";
    return merge;
  }
  merge.Table = TTwoDA(inputs.Columns(), base.LineEnd());
  MergeDefault(base, sources, accepted, settle, merge);

  const std::size_t rows = inputs.RowCount();
  merge.Rows.reserve(rows);
  TRowMerge rowMerge(base, sources, inputs, settle, merge);
  bool merged = true;
  for (std::size_t r = 0; r < rows && merged; ++r) merged = rowMerge.Merge(r);
  if (!merged || !rowMerge.AppendMoved()) {
    merge.Table = TTwoDA();
    merge.Rows.clear();
    merge.Cells.clear();
    merge.SourceSets.clear();
    merge.Moves.clear();
  }
  return merge;
}

std::string ConflictText(std::string_view table, const TTwoDAConflict& conflict,
                         std::span<const std::string> sourceNames) {
  std::string text(table);
  using TKind = TTwoDAConflict::TKind;
  switch (conflict.Kind) {
    case TKind::Columns:
      return text + ": " + NamesOf(conflict.Offers[0].Sources, sourceNames) +
             " is refused: " + Cp1252ToUtf8(conflict.Reason);
    case TKind::Default:
      text += " DEFAULT";
      break;
    case TKind::Row:
      text += " row " + std::to_string(conflict.Row) +
              (conflict.Column.empty() ? "" : " (" + Cp1252ToUtf8(conflict.Column) + ")");
      break;
    case TKind::Cell:
      text += " row " + std::to_string(conflict.Row) + " column " + Cp1252ToUtf8(conflict.Column);
      break;
  }
  text += ": ";
  for (std::size_t i = 0; i < conflict.Offers.size(); ++i)
    text += (i > 0 ? " vs " : "") + NamesOf(conflict.Offers[i].Sources, sourceNames) + " " +
            Quoted(conflict.Offers[i].Value);
  return text;
}

void MergedFromLines(const TTwoDAMerge& merge, std::span<const std::string> sourceNames,
                     const std::function<void(const std::string& line)>& line) {
  if (merge.Whole) return line("  the whole copy of " + NamesOf({*merge.Whole}, sourceNames) + "\n");
  if (!merge.DefaultFrom.empty()) line("  DEFAULT from " + NamesOf(merge.DefaultFrom, sourceNames) + "\n");
  auto namesOf = [&](std::uint32_t set) {
    const auto sources = merge.SourcesOf(set);
    return NamesOf({sources.begin(), sources.end()}, sourceNames);
  };
  const auto& rows = merge.Rows;
  for (std::size_t r = 0; r < rows.size();) {
    const TRowOrigin& origin = rows[r];
    if (origin.Kind == TRowOrigin::TKind::Base) {
      ++r;
      continue;
    }
    if (origin.Kind == TRowOrigin::TKind::Cells) {
      std::string text = "  row " + std::to_string(r) + ":";
      bool first = true;
      for (const TRowOrigin::TCell& cell : merge.CellsOf(origin)) {
        text += std::string(first ? "" : ",") + " " + Cp1252ToUtf8(merge.Table.Columns()[cell.Column]) + " from " +
                namesOf(cell.SourceSet);
        first = false;
      }
      line(text + "\n");
      ++r;
      continue;
    }
    std::size_t end = r + 1;
    while (end < rows.size() && rows[end].Kind == TRowOrigin::TKind::Row && rows[end].SourceSet == origin.SourceSet)
      ++end;
    line((end - r == 1 ? "  row " + std::to_string(r) : "  rows " + std::to_string(r) + "-" + std::to_string(end - 1)) +
         " from " + namesOf(origin.SourceSet) + "\n");
    r = end;
  }
  for (const TTwoDAMerge::TMove& move : merge.Moves)
    line("  row " + std::to_string(move.From) + " of " + NamesOf(move.Sources, sourceNames) + " moved to row " +
         std::to_string(move.To) + "\n");
}

std::string MergedFromText(const TTwoDAMerge& merge, std::span<const std::string> sourceNames) {
  std::string text;
  MergedFromLines(merge, sourceNames, [&text](const std::string& line) { text += line; });
  return text;
}

}  // namespace tarnwick::contents
