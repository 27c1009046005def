// What the copies of a 2DA table across a stack say row by row: which rows and columns the winning
// copy hides from the copies it shadows, for the conflicts report.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/SameBytes.h"
#include "analysis/Stack.h"
#include "contents/TwoDA.h"
#include "contents/TwoDAMerge.h"

namespace tarnwick::analysis {

// The key is a 2DA table's.
bool IsTableKey(const TStack& stack, std::size_t key);

// Copy `copy` of the stack read as a table, or why it is none. Throws what TStackFiles throws when
// its pack cannot be read as the version the stack read.
TRead<contents::TTwoDA> ReadTableCopy(TStackFiles& files, TCopy copy);

// Resource `entry` of `file` (named `name` in refusals) read as a table, through the bounded read
// of contents, taking its bytes from `budget` when one is given; refused when it is none, or
// declares more than a table is read up to or the budget has left.
TRead<contents::TTwoDA> ReadTableAt(const TInputFile& file, const TPackEntry& entry, std::string_view name,
                                    TReadBudget* budget = nullptr);

// Copies of the stack read as tables side by side, on a few threads: each a table, or why it is
// none. Throws what ReadTableCopy throws besides.
std::vector<TRead<contents::TTwoDA>> ReadTableCopies(TStackFiles& files, std::span<const TCopy> copies);

// One shadowed copy that differs from the winner, and what the winner hides of it.
struct TCopyRows {
  std::size_t Copy = 0;                       // its place in Copies(key)
  std::optional<contents::THiddenRows> Rows;  // nothing when it is no table
  std::string Error;                          // then why
};

// The rows report of a 2DA clash.
struct TClashRows {
  std::string WinnerError;        // the winner's copy is no table (why): nothing was compared
  std::vector<TCopyRows> Copies;  // every copy that differs, in the order of Copies(key)
};

// Reads the winner's copy and every copy that differs from it, each once, and compares them.
// Nothing for a key that is not a table's or whose copies all hold the winner's bytes.
std::optional<TClashRows> ClashRows(TStackFiles& files, std::size_t key, const std::vector<bool>& sameAsWinner);

// The report's lines under the clash's line, each indented by two spaces with its line break:
//   "  row 2: only in b.hak, c.hak (hidden by a.hak)"   rows the winner lacks or has empty
//   "  rows 5-7: changed in b.hak (hidden)"             rows the winner holds otherwise
//   "  column NAME: only in c.hak"                      columns the winner lacks
// Consecutive rows that say the same are one line; a copy that is no table says nothing here (the
// JSON of conflicts tells why). Packs are named by PackName; control characters are made visible.
// ClashRowsLines gives them to `line` one by one, so that a long report need not be held whole.
std::string ClashRowsText(const TStack& stack, std::size_t key, const TClashRows& rows);
void ClashRowsLines(const TStack& stack, std::size_t key, const TClashRows& rows,
                    const std::function<void(const std::string& line)>& line);

}  // namespace tarnwick::analysis
