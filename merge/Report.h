// What Merge Packs tells of the merge as it will be written: the counts of its count line, and the
// report that Save Report writes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "format/ResTypes.h"
#include "merge/Merger.h"

namespace tarnwick::merge {

// The merged pack as the plan has it now. A key is one resource of the merged pack unless it is
// excluded; the clashes and differences are counted of the keys written.
struct TMergeCounts {
  std::size_t Resources = 0;   // keys written
  std::size_t Clashes = 0;     // keys written that more than one copy holds
  std::size_t Differ = 0;      // clashes written whose copies differ, as far as the check knows
  std::size_t Chosen = 0;      // keys written from a copy the user chose
  std::size_t Excluded = 0;    // keys left out
  std::size_t LeftOut = 0;     // keys not written because their copy is the left-out pack's
  std::size_t Checked = 0;     // clashes of the whole stack the check has come to, of
  std::size_t AllClashes = 0;  // every clash of the stack, excluded or not
  std::size_t NotChecked = 0;  // clashes the check could not come to
};
TMergeCounts CountsOf(const TMerger& merger);

// One line for each key the user chose a copy of, excluded or put a merged table in for, in the
// stack's order, then a line with what the merged pack holds:
//   door.nss: /p/extra.hak chosen over /p/top.hak
//   appearance.2da: a table merged from 3 copies
//   top.2da: excluded
//   6 resources in the merged pack: 1 chosen, 1 excluded
// (and ", 12 left in the module" when the left-out pack holds the copies of any). Empty when the
// user has chosen nothing and nothing is left out. Names by `types`; paths as VisibleText shows them.
std::string ChoicesText(const TMerger& merger, const TTypeTable& types);

// The merge as it will be written: the conflicts text of the stack (TMerger::ReportText) as its
// first part, byte for byte, then ChoicesText. Nothing until every clash is known.
std::optional<std::string> MergeReport(const TMerger& merger, const TTypeTable& types);

}  // namespace tarnwick::merge
