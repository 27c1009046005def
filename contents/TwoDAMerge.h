// What several copies of one 2DA table say together: the rows a winning copy hides from the copies
// it shadows, and the three-way merge of the copies against a base copy. Rows are matched by
// position, as the engine finds them; cells by the columns' names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contents/TwoDA.h"

namespace tarnwick::contents {

// What a shadowed copy holds that the winning copy hides.
struct THiddenRows {
  std::vector<std::size_t> Hidden;         // rows with a cell where the winner has no such row (or an empty one)
  std::vector<std::size_t> Changed;        // rows both hold that differ in a column both have
  std::vector<std::string> HiddenColumns;  // the copy's columns the winner does not have
  bool Empty() const { return Hidden.empty() && Changed.empty() && HiddenColumns.empty(); }
};

// Compares `copy` with `winner`. A row of the copy whose cells are all empty hides nothing, and the
// labels are not compared: the engine goes by position.
THiddenRows HiddenRows(const TTwoDA& winner, const TTwoDA& copy);

// A place where sources of a merge disagree, or a source that cannot be merged.
struct TTwoDAConflict {
  enum class TKind {
    Row,      // two sources fill a row past the base's end differently
    Cell,     // two sources give one cell of a base row different values
    Default,  // two sources give the table different defaults
    Columns,  // a source's columns are not the base's with new ones at the end only
  };
  // One value of a conflict and the sources (positions in the merge's sources) that give it.
  struct TOffer {
    std::vector<std::size_t> Sources;
    std::string Value;  // Row: the cell of Column; Cell, Default: the value; Columns: the source's columns
  };
  TKind Kind = TKind::Cell;
  std::size_t Row = 0;  // Row, Cell
  // Cell: the column of the cell; Row: the first column in which the rows differ, empty when that is
  // the first column.
  std::string Column;
  // In the order of their first source; two at least. Columns: the refused source, then the others.
  std::vector<TOffer> Offers;
  std::string Reason;  // Columns: what is wrong with the source's columns
};

// Which source a conflict is settled for (a position in the merge's sources), or nothing to leave it.
// For a Columns conflict, the refused source means its copy whole instead of the merge; any other
// means the merge without it. For a Row conflict, kKeepBoth keeps every offer (and settles no
// other kind): the first offer's row stays in its place, each other's moves to the first free row
// at the end of the merged table (TTwoDAMerge::Moves).
inline constexpr std::size_t kKeepBoth = static_cast<std::size_t>(-2);
using TTwoDAPick = std::function<std::optional<std::size_t>(const TTwoDAConflict&)>;

// Where a row of the merged table came from. The lists of sources are kept once each in the merge
// (TTwoDAMerge::SourcesOf), and the cells of all rows in one list (TTwoDAMerge::CellsOf), so a row
// takes the same few bytes however many rows there are.
struct TRowOrigin {
  enum class TKind : std::uint8_t { Base, Row, Cells };
  struct TCell {
    std::size_t Column = 0;       // in the merged table
    std::uint32_t SourceSet = 0;  // the sources it was taken from
  };
  TKind Kind = TKind::Base;
  // Row: the sources whose row it is (several that agree); Cells: the sources of all its cells.
  std::uint32_t SourceSet = 0;
  std::uint32_t FirstCell = 0, CellCount = 0;  // Cells: the cells taken from sources, the others the base's
};

struct TTwoDAMerge {
  TTwoDA Table;                           // the merged table: written only when Conflicts and Refusal are empty
  std::vector<TTwoDAConflict> Conflicts;  // those left unsettled
  struct TSettled {
    TTwoDAConflict Conflict;
    std::size_t Source = 0;  // or kKeepBoth
  };
  std::vector<TSettled> Settled;
  // A row that clashed with another source's at its place and was kept too, at the first row free
  // after every row the table holds; in the order of their places, so To goes up.
  struct TMove {
    std::size_t From = 0, To = 0;
    std::vector<std::size_t> Sources;  // the sources whose row it is
  };
  std::vector<TMove> Moves;
  std::vector<TRowOrigin> Rows;          // one per row of Table
  std::optional<std::size_t> Whole;      // a refused source whose copy was taken whole
  std::vector<std::size_t> DefaultFrom;  // the sources whose default was taken
  // Why the sources make no table (more than kMaxTwoDAColumns columns, or far more cells than
  // they hold); then Table and Rows are empty.
  std::string Refusal;
  std::vector<std::vector<std::size_t>> SourceSets;  // each list of sources of Rows once
  std::vector<TRowOrigin::TCell> Cells;              // the cells of the rows of kind Cells, row after row

  std::span<const std::size_t> SourcesOf(std::uint32_t set) const { return SourceSets[set]; }
  std::span<const TRowOrigin::TCell> CellsOf(const TRowOrigin& row) const {
    return std::span(Cells).subspan(row.FirstCell, row.CellCount);
  }
};

// The three-way merge of `sources` (in load order, the first on top) against `base`. Per row: a
// source's row that equals the base's, has only empty cells, or lies past that source's end
// changes nothing; a row changed by one source, or by several the same way, is taken. Otherwise the
// row is merged cell by cell against the base: a cell changed by one source (or several alike) is
// taken, different values are a conflict. Rows past the base's end that sources fill differently
// are a conflict whole. A source whose columns are not the base's, in order, with new columns at the
// end only, is left out as a conflict. The merged table has the base's columns, then the new ones
// in the order the sources give them; the base's labels, and past the base's end the label of the
// source the row is taken from: rows are never renumbered. `pick` settles conflicts. Time and
// memory go with the cells the tables hold, not with rows x columns.
TTwoDAMerge MergeTwoDA(const TTwoDA& base, std::span<const TTwoDA* const> sources, const TTwoDAPick& pick = {});

// "appearance.2da row 2: b.hak "Lion" vs c.hak "Tiger"", "... row 5 column NAME: ..." for a cell,
// "... row 2 (MODEL): ..." for a row whose first column agrees; `sourceNames` by source, in UTF-8,
// as the text is (the table's bytes are taken as windows-1252).
std::string ConflictText(std::string_view table, const TTwoDAConflict& conflict,
                         std::span<const std::string> sourceNames);

// The lines of what a merge took from where, each indented by two spaces with its line break, each
// given to `line` in turn (MergedFromText: all of them in one text):
// "  row 2 from b.hak", "  rows 4-9 from c.hak", "  row 1: NAME from b.hak, LABEL from c.hak",
// "  DEFAULT from b.hak", or "  the whole copy of c.hak", then each move, "  row 4 of c.hak moved
// to row 12"; rows as the base are not listed. UTF-8,
// as ConflictText.
void MergedFromLines(const TTwoDAMerge& merge, std::span<const std::string> sourceNames,
                     const std::function<void(const std::string& line)>& line);
std::string MergedFromText(const TTwoDAMerge& merge, std::span<const std::string> sourceNames);

}  // namespace tarnwick::contents
