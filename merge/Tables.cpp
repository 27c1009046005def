// The 2DA merge of Merge Packs and the picks of its conflicts.
#include "merge/Tables.h"

#include <algorithm>

#include "analysis/SameBytes.h"
#include "analysis/TableRows.h"
#include "contents/Tlk.h"
#include "contents/TwoDA.h"
#include "format/PackReader.h"
#include "format/Text.h"

namespace tarnwick::merge {
namespace {

// The pick of a Row conflict kept both ways, among the packs picked.
constexpr std::uint32_t kKeepBothPack = static_cast<std::uint32_t>(-1);

}  // namespace

TTableMerging::TTableMerging(std::shared_ptr<const TStack> stack, const TTableBase& base) : stack_(std::move(stack)) {
  if (base.Kind == TTableBase::TKind::File) baseFiles_.push_back(analysis::ReadBaseFile(base.Path));
  if (base.Kind == TTableBase::TKind::Game) game_.emplace(base.Path);
  for (std::uint32_t p = static_cast<std::uint32_t>(stack_->Packs().size()); p-- > 0;) {
    const std::vector<TPackEntry>& entries = stack_->Packs()[p].Contents.Entries;
    if (stack_->Packs()[p].Kind != analysis::TStackPackKind::Pack) continue;
    for (std::uint32_t i = 0; i < entries.size(); ++i)
      if (entries[i].ResType == contents::kTlkResType) {
        talk_.push_back({p, i});
        break;
      }
  }
  Merge();
}

void TTableMerging::SetMergeTalk(bool merge) {
  talkMerge_.reset();
  talkNames_.clear();
  talkOfPack_.clear();
  if (merge && talk_.size() >= 2) {
    analysis::TStackFiles files(*stack_);
    std::vector<contents::TTlk> tables;
    for (const TCopy copy : talk_) {
      const TPackEntry& entry = stack_->Entry(copy);
      const std::vector<unsigned char> bytes = ReadResourceBytes(files.FileOf(copy), entry, entry.ResourceSize);
      const std::string shown = analysis::ListedName(*stack_, copy, ExtendedTypes()) + " in " +
                                stack_->Packs()[copy.Pack].Path.filename().string();
      TRead<contents::TTlk> read = contents::ReadTlk(bytes);
      if (read.Refused()) throw std::runtime_error(shown + " is no talk table: " + read.Reason());
      tables.push_back(std::move(read.Value));
      talkNames_.push_back(shown);
    }
    talkNames_.erase(talkNames_.begin());
    std::vector<const contents::TTlk*> others;
    for (std::size_t t = 1; t < tables.size(); ++t) others.push_back(&tables[t]);
    talkMerge_ = analysis::MergeTlks(tables[0], others);
    talkOfPack_.assign(stack_->Packs().size(), analysis::kNoTable);
    for (std::size_t t = 1; t < talk_.size(); ++t) talkOfPack_[talk_[t].Pack] = t - 1;
  }
  Merge();
}

TTableMerging::TConflictId TTableMerging::IdOf(const analysis::TTableMerge& table,
                                               const contents::TTwoDAConflict& conflict) {
  return {table.Key, static_cast<int>(conflict.Kind), conflict.Row, conflict.Column};
}

void TTableMerging::Merge() {
  analysis::TTableMergeRequest request;
  request.BaseFiles = baseFiles_;
  request.Game = game_ ? &*game_ : nullptr;
  request.Pick = [this](const analysis::TTableMerge& table,
                        const contents::TTwoDAConflict& conflict) -> std::optional<std::size_t> {
    const auto picked = picks_.find(IdOf(table, conflict));
    if (picked == picks_.end()) return std::nullopt;
    if (picked->second == kKeepBothPack) return contents::kKeepBoth;
    for (std::size_t s = 0; s < table.Sources.size(); ++s)
      if (table.Sources[s].Pack == picked->second) return s;
    return std::nullopt;
  };
  unresolved_.clear();
  rewritten_.clear();
  if (talkMerge_)
    request.Rewrite = [this](TCopy copy, contents::TTwoDA& table) {
      const std::size_t other = talkOfPack_[copy.Pack];
      if (other == analysis::kNoTable) return;
      std::size_t cells = 0;
      const std::string name = analysis::ListedName(*stack_, copy, StandardTypes());
      table = analysis::RewriteTable(name, table, talkMerge_->Ids[other], talkNames_[other], copy.Pack, cells,
                                     unresolved_);
    };
  analysis::TStackFiles files(*stack_);
  tables_ = analysis::MergeTables(files, request);
  if (talkMerge_) {
    // The tables one pack holds alone are rewritten here; the merge above rewrote the others'.
    analysis::TReferenceRewrite alone = analysis::RewriteReferences(files, talkOfPack_, *talkMerge_, talkNames_);
    for (analysis::TRewrittenTable& table : alone.Tables)
      if (stack_->Copies(*stack_->Find(analysis::KeyOf(stack_->Entry(table.Copy)))).size() == 1)
        rewritten_.push_back(std::move(table));
    for (analysis::TUnresolvedReference& reference : alone.Unresolved)
      if (std::none_of(tables_.begin(), tables_.end(),
                       [&](const analysis::TTableMerge& t) { return t.Name == reference.Table; }))
        unresolved_.push_back(std::move(reference));
  }
  conflicts_.clear();
  for (std::size_t t = 0; t < tables_.size(); ++t) {
    for (const auto& settled : tables_[t].Merge.Settled) conflicts_.push_back({t, settled.Conflict, settled.Source});
    for (const auto& conflict : tables_[t].Merge.Conflicts) conflicts_.push_back({t, conflict, std::nullopt});
  }
  std::stable_sort(conflicts_.begin(), conflicts_.end(), [](const TTableConflict& a, const TTableConflict& b) {
    return std::tie(a.Table, a.Conflict.Row, a.Conflict.Column) < std::tie(b.Table, b.Conflict.Row, b.Conflict.Column);
  });
}

std::vector<std::string> TTableMerging::SourceNames(std::size_t table) const {
  std::vector<std::string> names;
  for (const std::filesystem::path& path : SourcePaths(table)) names.push_back(path.filename().string());
  return names;
}

std::vector<std::filesystem::path> TTableMerging::SourcePaths(std::size_t table) const {
  std::vector<std::filesystem::path> paths;
  for (const TCopy copy : tables_[table].Sources) paths.push_back(stack_->Packs()[copy.Pack].Path);
  return paths;
}

void TTableMerging::Pick(std::size_t conflict, std::size_t source) {
  const TTableConflict& picked = conflicts_.at(conflict);
  const analysis::TTableMerge& table = tables_[picked.Table];
  picks_[IdOf(table, picked.Conflict)] = source == contents::kKeepBoth ? kKeepBothPack : table.Sources.at(source).Pack;
  Merge();
}

bool TTableMerging::Complete() const {
  return unresolved_.empty() && std::all_of(conflicts_.begin(), conflicts_.end(),
                     [](const TTableConflict& c) { return c.Picked.has_value(); });
}

std::vector<TMergedTable> TTableMerging::Result() const {
  std::vector<TMergedTable> merged;
  for (const analysis::TTableMerge& table : tables_)
    if (table.Settled()) merged.push_back({table.Key, contents::WriteTwoDA(table.Merge.Table)});
  if (talkMerge_) {
    for (const analysis::TRewrittenTable& table : rewritten_)
      merged.push_back({*stack_->Find(analysis::KeyOf(stack_->Entry(table.Copy))), contents::WriteTwoDA(table.Table)});
    merged.push_back({*stack_->Find(analysis::KeyOf(stack_->Entry(talk_[0]))), contents::WriteTlk(talkMerge_->Merged)});
  }
  return merged;
}

std::string TTableMerging::SummaryText() const {
  std::string text;
  for (std::size_t t = 0; t < tables_.size(); ++t) {
    const analysis::TTableMerge& table = tables_[t];
    if (!table.Refusal.empty()) {
      text += table.Refusal + ": left as the stack has it\n";
      continue;
    }
    const std::string base =
        table.BaseCopy ? stack_->Packs()[table.BaseCopy->Pack].Path.filename().string() : table.BaseShown;
    if (table.BaseFileRenamed) text += table.Name + ": " + base + " taken as its base, the one table merged\n";
    text += table.Name + ": " + std::to_string(table.Sources.size()) + " copies merged against " + base + ", " +
            std::to_string(table.Merge.Table.RowCount()) + " rows" +
            (table.Merge.Conflicts.empty() ? "" : ", " + std::to_string(table.Merge.Conflicts.size()) + " to pick") +
            "\n";
    text += contents::MergedFromText(table.Merge, SourceNames(t));
  }
  if (talkMerge_) {
    const TCopy base = talk_[0];
    text += "talk tables merged into " + analysis::ListedName(*stack_, base, ExtendedTypes()) + " of " +
            stack_->Packs()[base.Pack].Path.filename().string() + ": " + std::to_string(talkMerge_->Merged.Count()) +
            " entries, " + std::to_string(talkMerge_->Moves.size()) + " moved\n";
    for (const analysis::TTlkMove& move : talkMerge_->Moves)
      text += "  " + talkNames_[move.Table] + " " + std::to_string(move.From) + " -> " + std::to_string(move.To) +
              (move.Shared ? " (shared)" : "") + "\n";
    for (const analysis::TRewrittenTable& table : rewritten_)
      text += table.Name + " of " + stack_->Packs()[table.Copy.Pack].Path.filename().string() + ": " +
              std::to_string(table.Cells) + (table.Cells == 1 ? " reference" : " references") + " rewritten\n";
    for (const analysis::TUnresolvedReference& reference : unresolved_)
      text += "unresolved: " + reference.Table + " of " + stack_->Packs()[reference.Pack].Path.filename().string() +
              (reference.Column.empty() ? "" : " row " + std::to_string(reference.Row) + " column " + reference.Column +
                                                   ": " + reference.Cell) +
              ": " + reference.Reason + "\n";
  }
  return VisibleLines(text);
}

}  // namespace tarnwick::merge
