// The 2DA merge of Merge Packs: every 2DA table that more than one pack of the stack holds, merged
// three-way against a base, each conflict settled by the copy the user picks; the merged tables then
// go into the merged pack (TMerger::UseMergedTables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/Stack.h"
#include "analysis/TableMerge.h"
#include "analysis/TlkMerge.h"
#include "contents/TwoDAMerge.h"
#include "merge/Merger.h"

namespace tarnwick::merge {

// Where each table's base comes from.
struct TTableBase {
  enum class TKind {
    LowestCopy,  // the copy of the lowest pack that holds the table
    File,        // Path: a loose table, the base of the table of its name (the others: the lowest copy)
    Game,        // Path: the base game's folder (or key file); a table it lacks: the lowest copy
  };
  TKind Kind = TKind::LowestCopy;
  std::filesystem::path Path;
};

// One conflict of the merge, and the copy picked for it.
struct TTableConflict {
  std::size_t Table = 0;  // in Tables()
  contents::TTwoDAConflict Conflict;
  std::optional<std::size_t> Picked;  // a position in the table's Sources, or contents::kKeepBoth
};

class TTableMerging {
 public:
  // Reads the base and the copies and merges. Throws TFileError, TFileChanged, and
  // std::runtime_error for a base that is no table or a game folder without a key.
  TTableMerging(std::shared_ptr<const TStack> stack, const TTableBase& base);

  const std::vector<analysis::TTableMerge>& Tables() const { return tables_; }
  // The packs of a table's sources as the window names them: their file names; their paths.
  std::vector<std::string> SourceNames(std::size_t table) const;
  std::vector<std::filesystem::path> SourcePaths(std::size_t table) const;
  // Every conflict, picked or not, by table, then row, then column; a table whose copy is no table
  // has none (its Refusal says why, and it is left out of the result).
  const std::vector<TTableConflict>& Conflicts() const { return conflicts_; }
  // Settles conflict `conflict` for `source` (a position in its table's Sources, or for a Row
  // conflict contents::kKeepBoth) and merges again.
  void Pick(std::size_t conflict, std::size_t source);
  // Every conflict is picked.
  bool Complete() const;
  // The merged tables that can go into the pack: every one merged without an unsettled conflict.
  std::vector<TMergedTable> Result() const;
  // What was merged from where (the packs by their file names), and what was refused, for the
  // window to show.
  std::string SummaryText() const;

  // The talk tables of the packs, as tlk merge merges them: a pack's talk table is the first TLK
  // it holds; the lowest pack's is the base, the others are merged into it from the bottom up,
  // and each pack's 2DA tables refer to its own pack's. How many packs hold one: from two on the
  // merge is offered.
  std::size_t TalkTableCount() const { return talk_.size(); }
  // Merges the talk tables too (the merged one takes the base's place, each 2DA copy has its
  // references to moved entries rewritten before the tables are merged, and the packs' other 2DA
  // tables that refer to moved entries go into the result), or no longer. Throws TFileError,
  // TFileChanged, and std::runtime_error for a talk table that cannot be read.
  void SetMergeTalk(bool merge);
  bool MergesTalk() const { return talkMerge_.has_value(); }
  // The references the talk merge cannot resolve: while there are any, the merge is not complete.
  const std::vector<analysis::TUnresolvedReference>& Unresolved() const { return unresolved_; }

 private:
  void Merge();
  using TConflictId = std::tuple<std::size_t, int, std::size_t, std::string>;  // key, kind, row, column
  static TConflictId IdOf(const analysis::TTableMerge& table, const contents::TTwoDAConflict& conflict);

  std::shared_ptr<const TStack> stack_;
  std::vector<analysis::TBaseFile> baseFiles_;
  std::optional<analysis::TGameTables> game_;
  std::map<TConflictId, std::uint32_t> picks_;  // the pack picked for each conflict
  std::vector<analysis::TTableMerge> tables_;
  std::vector<TTableConflict> conflicts_;
  std::vector<TCopy> talk_;                        // each pack's talk table, lowest pack first
  std::vector<std::size_t> talkOfPack_;            // its index among the others (kNoTable: none, or the base)
  std::optional<analysis::TTlkMerge> talkMerge_;
  std::vector<std::string> talkNames_;             // the others, "custom.tlk in mine.hak"
  std::vector<analysis::TUnresolvedReference> unresolved_;
  std::vector<analysis::TRewrittenTable> rewritten_;  // tables held by one pack, rewritten
};

}  // namespace tarnwick::merge
