// 2DA V2.0 tables, the engine's text tables (appearance, baseitems, placeables ...): the lenient,
// bounded reader and the writer of a normalised table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format/PackReader.h"

namespace tarnwick::contents {

// The resource type of a 2DA table.
inline constexpr std::uint32_t kTwoDAResType = 2017;

// How the lines of a table end.
enum class TLineEnd { LF, CRLF };

// A table as the engine reads it:
//   line 1   the signature "2DA V2.0"
//   line 2   blank, or "DEFAULT: value" (the value of a lookup past the table)
//   line 3   the column names
//   line 4+  one row per line: its label, then one cell per column
// Cells are separated by spaces or tabs. A double quote anywhere in a token switches quoting on or
// off (a blank inside quotes is part of the token, the quotes themselves are not), so `"big cat"`,
// `big" "cat` and `"big "cat` are all the cell `big cat`; a token that is nothing but quotes (`""`)
// is no cell at all, and the cells after it move left. "****" is an empty cell. A row is found by
// its line's position (row 0 on line 4), never by its label. An empty cell is held as the empty
// string, so "****" and a missing cell at a short row's end are the same. The cells live in one
// buffer, each one located by offset and size; a row holds its cells up to its last non-empty one
// (or as read), and the ones past them are empty.
class TTwoDA {
 public:
  TTwoDA() = default;
  explicit TTwoDA(std::vector<std::string> columns, TLineEnd lineEnd = TLineEnd::LF);

  std::span<const std::string> Columns() const { return columns_; }
  std::size_t ColumnCount() const { return columns_.size(); }
  // The first column whose name is `name`, ASCII letter case ignored.
  std::optional<std::size_t> ColumnIndex(std::string_view name) const;

  std::size_t RowCount() const { return rowStart_.size() - 1; }
  // How many cells of `row` the table holds: the cells past them are empty. Work that goes over
  // these, not over every column, is linear in the cells the table actually holds.
  std::size_t HeldCells(std::size_t row) const { return rowStart_[row + 1] - rowStart_[row] - 1; }
  std::string_view Label(std::size_t row) const { return Field(row, 0); }
  // The cell of `row` in `column`; empty for an empty cell.
  std::string_view Cell(std::size_t row, std::size_t column) const { return Field(row, column + 1); }
  // The cells the table holds in all its rows, labels aside.
  std::size_t HeldCellCount() const { return fields_.size() - RowCount(); }
  // Every cell of the row is empty (its label aside).
  bool RowIsEmpty(std::size_t row) const;

  const std::optional<std::string>& Default() const { return default_; }
  void SetDefault(std::optional<std::string> value) { default_ = std::move(value); }
  TLineEnd LineEnd() const { return lineEnd_; }

  // Appends a row; cells past `cells` are empty, and there may not be more cells than columns.
  // "****" is taken as an empty cell.
  void AppendRow(std::string_view label, std::span<const std::string_view> cells);

  // Same columns (names as stored), default, line ends, and rows (labels and every cell).
  friend bool operator==(const TTwoDA& a, const TTwoDA& b);

 private:
  friend TRead<TTwoDA> ReadTwoDA(std::string text);
  struct TSpan {
    std::uint32_t Offset = 0, Size = 0;
  };
  std::string_view Field(std::size_t row, std::size_t field) const {
    const std::size_t at = rowStart_[row] + field;
    if (at >= rowStart_[row + 1]) return {};
    return std::string_view(text_).substr(fields_[at].Offset, fields_[at].Size);
  }
  void AddField(std::string_view value);

  std::vector<std::string> columns_;
  std::optional<std::string> default_;
  TLineEnd lineEnd_ = TLineEnd::LF;
  std::string text_;                      // the bytes the fields locate
  std::vector<TSpan> fields_;               // each row's label, then its cells, row after row
  std::vector<std::uint32_t> rowStart_{0};  // row r's fields are fields_[rowStart_[r], rowStart_[r + 1])
};

// Why a text is not read as a table: "line 3: no column names", the line (from 1) in Line.
TRefusal TwoDARefusal(std::size_t line, const std::string& reason, TRefusalKind kind = TRefusalKind::Damaged);

// The largest table read: 16 MiB. A table's memory grows with its text, and the largest tables of
// the game and of the large content packs are a few MiB.
inline constexpr std::size_t kMaxTwoDASize = std::size_t{16} << 20;
inline constexpr TContentLimit kTwoDALimit{kMaxTwoDASize, "a 2DA table"};

// The most columns a table may have: the game's widest tables have a few hundred. Readers refuse
// more, and a merge that would make more is refused.
inline constexpr std::size_t kMaxTwoDAColumns = 16384;

// For each column of `from`, the first column of `to` of the same name (ASCII letter case
// ignored), or kNoColumn; in time linear in the columns.
inline constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
std::vector<std::size_t> MatchColumns(const TTwoDA& from, const TTwoDA& to);

// Reads a table leniently, as the engine does: tabs or spaces between cells, CR LF or LF (the first
// line's decides how the table's lines end), trailing blank lines, short rows padded with empty
// cells, quotes as the class comment says, a quote left open running to the line's end. Refuses
// another signature (NotThisFormat), a second line that is neither blank nor "DEFAULT: value", no
// column names or more than kMaxTwoDAColumns, a row with more cells than columns, a blank line
// between rows, a NUL byte (Damaged), and a text over kMaxTwoDASize (TooLarge). Takes memory and
// time in proportion to the text only.
TRead<TTwoDA> ReadTwoDA(std::string text);

struct TTwoDAWriteOptions {
  bool RenumberRows = false;  // labels written as 0, 1, 2 ... instead of as the table holds them
};

// The normalised text of a table: the signature, the default or a blank line, the column names and
// the rows, lines ended as the table says. A field is written in double quotes only when it holds a
// space, a tab or a CR, and "****" stands for an empty cell, so every reader of tables reads each
// field back as it is. Columns are aligned with spaces and every row has all its cells, unless that
// text would be more than kMaxPaddedRatio times the compact one (plus kPaddingSlack bytes): then
// each field is followed by one space and a row ends at its last non-empty cell, so the text stays
// in proportion to the cells the table holds. Throws std::invalid_argument for a field that no table
// can hold (a line break, a NUL or a double quote, an empty column name).
inline constexpr std::size_t kMaxPaddedRatio = 4;
inline constexpr std::size_t kPaddingSlack = std::size_t{1} << 20;
std::string WriteTwoDA(const TTwoDA& table, const TTwoDAWriteOptions& options = {});

}  // namespace tarnwick::contents
