// The 2DA V2.0 reader and writer.
#include "contents/TwoDA.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tarnwick::contents {
namespace {

constexpr std::string_view kEmptyCell = "****";
constexpr std::string_view kDefaultKey = "DEFAULT:";


char Folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Folded(x) == Folded(y); });
}

// One field of a line: where its text lies in the table's text.
struct TToken {
  std::size_t Offset = 0, Size = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits the line [begin, end) of `text` into its fields, as the engine does: a field runs to the
// next space or tab outside quotes, and every double quote in it switches quoting on or off and is
// dropped (a quote left open runs to the line's end, whose CR is not part of the field). A field
// that is nothing but quotes is none. Where quotes were dropped, the field's bytes are moved left
// in place, so each field is one run of `text`. Gives the number of fields of the line, of which
// `tokens` holds the first `most`.
std::size_t Tokenize(char* text, std::size_t begin, std::size_t end, std::vector<TToken>& tokens, std::size_t most) {
  tokens.clear();
  std::size_t count = 0;
  char* p = text + begin;
  char* const stop = text + end;
  while (p < stop) {
    if (IsBlank(*p)) {
      ++p;
      continue;
    }
    char* const start = p;
    while (p < stop && !IsBlank(*p) && *p != '"') ++p;
    char* to = p;  // where the field's next byte goes, once a quote has been dropped
    bool quoted = false;
    while (p < stop && *p == '"') {
      quoted = !quoted;
      ++p;
      for (; p < stop && *p != '"' && (quoted || !IsBlank(*p)); ++p) *to++ = *p;
    }
    if (quoted)
      while (to > start && to[-1] == '\r') --to;
    if (to == start) continue;
    if (count++ < most) tokens.push_back({static_cast<std::size_t>(start - text), static_cast<std::size_t>(to - start)});
  }
  return count;
}

bool NeedsQuotes(std::string_view field) { return field.find_first_of(" \t\r") != std::string_view::npos; }

void CheckWritable(std::string_view field, std::string_view what) {
  if (field.empty() || field.find_first_of(std::string_view("\n\0\"", 3)) != std::string_view::npos)
    throw std::invalid_argument(std::string(what) + " \"" + std::string(field) + "\" cannot be written in a 2DA table");
}

// How a field is written: quoted only where it must be.
std::size_t WrittenSize(std::string_view field) { return NeedsQuotes(field) ? field.size() + 2 : field.size(); }

void PutField(std::string& out, std::string_view field) {
  if (NeedsQuotes(field)) {
    out += '"';
    out += field;
    out += '"';
  } else {
    out += field;
  }
}

std::string_view CellText(std::string_view cell) { return cell.empty() ? kEmptyCell : cell; }

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = Folded(c);
  return folded;
}

}  // namespace

TRefusal TwoDARefusal(std::size_t line, const std::string& reason, TRefusalKind kind) {
  TRefusal refusal = Refused(kind, "line " + std::to_string(line) + ": " + reason);
  refusal.Line = line;
  return refusal;
}

TTwoDA::TTwoDA(std::vector<std::string> columns, TLineEnd lineEnd) : columns_(std::move(columns)), lineEnd_(lineEnd) {
  if (columns_.size() > kMaxTwoDAColumns)
    throw std::invalid_argument("a 2DA table of " + std::to_string(columns_.size()) + " columns, more than the " +
                                std::to_string(kMaxTwoDAColumns) + " a table may have");
}

std::optional<std::size_t> TTwoDA::ColumnIndex(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (SameFolded(columns_[i], name)) return i;
  return std::nullopt;
}

bool TTwoDA::RowIsEmpty(std::size_t row) const {
  for (std::size_t at = rowStart_[row] + 1; at < rowStart_[row + 1]; ++at)
    if (fields_[at].Size != 0) return false;
  return true;
}

void TTwoDA::AddField(std::string_view value) {
  if (text_.size() + value.size() > std::numeric_limits<std::uint32_t>::max() ||
      fields_.size() >= std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("a 2DA table's cells may not exceed 4 GiB");
  fields_.push_back({static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(value.size())});
  text_ += value;
}

void TTwoDA::AppendRow(std::string_view label, std::span<const std::string_view> cells) {
  if (cells.size() > columns_.size()) throw std::invalid_argument("a 2DA row with more cells than columns");
  auto stored = [](std::string_view field) { return field == kEmptyCell ? std::string_view() : field; };
  AddField(stored(label));
  // Trailing empty cells need no room: a row's missing cells read as empty.
  std::size_t kept = cells.size();
  while (kept > 0 && stored(cells[kept - 1]).empty()) --kept;
  for (std::size_t i = 0; i < kept; ++i) AddField(stored(cells[i]));
  rowStart_.push_back(static_cast<std::uint32_t>(fields_.size()));
}

bool operator==(const TTwoDA& a, const TTwoDA& b) {
  if (a.columns_ != b.columns_ || a.default_ != b.default_ || a.lineEnd_ != b.lineEnd_ || a.RowCount() != b.RowCount())
    return false;
  for (std::size_t row = 0; row < a.RowCount(); ++row) {
    if (a.Label(row) != b.Label(row)) return false;
    const std::size_t held = std::max(a.HeldCells(row), b.HeldCells(row));
    for (std::size_t column = 0; column < held; ++column)
      if (a.Cell(row, column) != b.Cell(row, column)) return false;
  }
  return true;
}

std::vector<std::size_t> MatchColumns(const TTwoDA& from, const TTwoDA& to) {
  std::unordered_map<std::string, std::size_t> byName;
  byName.reserve(to.ColumnCount());
  for (std::size_t c = 0; c < to.ColumnCount(); ++c) byName.emplace(Folded(to.Columns()[c]), c);
  std::vector<std::size_t> match(from.ColumnCount(), kNoColumn);
  for (std::size_t c = 0; c < from.ColumnCount(); ++c)
    if (const auto found = byName.find(Folded(from.Columns()[c])); found != byName.end()) match[c] = found->second;
  return match;
}

TRead<TTwoDA> ReadTwoDA(std::string text) {
  if (text.size() > kMaxTwoDASize)
    return TwoDARefusal(1,
                        std::to_string(text.size()) + " bytes, more than the " + std::to_string(kMaxTwoDASize) +
                            " a table is read up to",
                        TRefusalKind::TooLarge);
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
    return TwoDARefusal(
        1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n')),
        "holds a NUL byte");
  TTwoDA table;
  table.text_ = std::move(text);
  char* const data = table.text_.data();
  const std::string_view all = table.text_;
  std::vector<TToken> tokens;
  auto tokenText = [&all](const TToken& token) { return all.substr(token.Offset, token.Size); };

  std::size_t line = 0, begin = 0;
  // The next line [begin, end) without its LF; false past the text's end.
  auto nextLine = [&](std::size_t& end) {
    if (begin > all.size() || (begin == all.size() && line > 0)) return false;
    ++line;
    const std::size_t lf = all.find('\n', begin);
    end = lf == std::string_view::npos ? all.size() : lf;
    return true;
  };
  auto advance = [&](std::size_t end) { begin = end + 1; };

  std::size_t end = 0;
  nextLine(end);
  table.lineEnd_ = end > begin && all[end - 1] == '\r' ? TLineEnd::CRLF : TLineEnd::LF;
  if (Tokenize(data, begin, end, tokens, 2) != 2 || tokenText(tokens[0]) != "2DA" ||
      tokenText(tokens[1]) != "V2.0")
    return TwoDARefusal(1, "not a 2DA V2.0 table (the first line is not \"2DA V2.0\")", TRefusalKind::NotThisFormat);
  advance(end);

  if (!nextLine(end)) return TwoDARefusal(2, "the table ends before its column names");
  const std::size_t defaults = Tokenize(data, begin, end, tokens, 2);
  if (defaults > 0) {
    const std::string_view first = tokenText(tokens[0]);
    if (first.size() < kDefaultKey.size() || !SameFolded(first.substr(0, kDefaultKey.size()), kDefaultKey))
      return TwoDARefusal(2, "neither blank nor \"DEFAULT: value\"");
    // The value is the one field after the key, with or without a blank between them.
    const bool apart = first.size() == kDefaultKey.size();
    const std::size_t values = defaults - (apart ? 1 : 0);
    if (values == 0) return TwoDARefusal(2, "\"DEFAULT:\" without a value");
    if (values > 1) return TwoDARefusal(2, "more than one value after \"DEFAULT:\"");
    const std::string_view value = apart ? tokenText(tokens[1]) : first.substr(kDefaultKey.size());
    table.default_ = std::string(value == kEmptyCell ? std::string_view() : value);
  }
  advance(end);

  if (!nextLine(end)) return TwoDARefusal(3, "the table ends before its column names");
  if (const std::size_t names = Tokenize(data, begin, end, tokens, kMaxTwoDAColumns); names > kMaxTwoDAColumns)
    return TwoDARefusal(3, std::to_string(names) + " columns, more than the " + std::to_string(kMaxTwoDAColumns) +
                               " a table may have");
  if (tokens.empty()) return TwoDARefusal(3, "no column names");
  table.columns_.reserve(tokens.size());
  for (const TToken& token : tokens) table.columns_.emplace_back(tokenText(token));
  advance(end);

  const std::size_t columns = table.columns_.size();
  std::size_t blankSince = 0;  // the first of the blank lines since the last row, 0 for none
  while (nextLine(end)) {
    const std::size_t fields = Tokenize(data, begin, end, tokens, columns + 1);
    advance(end);
    if (fields == 0) {
      if (blankSince == 0) blankSince = line;
      continue;
    }
    if (blankSince != 0) return TwoDARefusal(blankSince, "a blank line between rows");
    if (fields > columns + 1)
      return TwoDARefusal(line, std::to_string(fields - 1) + " cells after the label, more than the " +
                                    std::to_string(columns) + " columns");
    std::size_t kept = tokens.size();
    while (kept > 1 && tokenText(tokens[kept - 1]) == kEmptyCell) --kept;
    for (std::size_t i = 0; i < kept; ++i) {
      const bool empty = tokenText(tokens[i]) == kEmptyCell;
      table.fields_.push_back(
          {static_cast<std::uint32_t>(tokens[i].Offset), empty ? 0u : static_cast<std::uint32_t>(tokens[i].Size)});
    }
    table.rowStart_.push_back(static_cast<std::uint32_t>(table.fields_.size()));
  }
  return table;
}

std::string WriteTwoDA(const TTwoDA& table, const TTwoDAWriteOptions& options) {
  const std::string_view lineEnd = table.LineEnd() == TLineEnd::CRLF ? "\r\n" : "\n";
  const std::size_t columns = table.ColumnCount();
  const std::size_t rows = table.RowCount();
  auto labelOf = [&](std::size_t row) -> std::string {
    return options.RenumberRows ? std::to_string(row) : std::string(CellText(table.Label(row)));
  };

  // Widths: the label column's, then each column's, its name and every cell written. The columns
  // from the fewest cells a row holds on are "****" in some row. The compact text's size is counted
  // on the way.
  std::size_t labelWidth = 0, fewest = columns, compact = 64;
  std::vector<std::size_t> widths(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) {
    CheckWritable(table.Columns()[c], "the column name");
    widths[c] = WrittenSize(table.Columns()[c]);
    compact += widths[c] + 1;
  }
  for (std::size_t row = 0; row < rows; ++row) {
    const std::string label = labelOf(row);
    CheckWritable(label, "the row label");
    labelWidth = std::max(labelWidth, WrittenSize(label));
    compact += WrittenSize(label) + lineEnd.size();
    std::size_t held = table.HeldCells(row);
    while (held > 0 && table.Cell(row, held - 1).empty()) --held;
    fewest = std::min(fewest, held);
    for (std::size_t c = 0; c < held; ++c) {
      const std::string_view cell = CellText(table.Cell(row, c));
      CheckWritable(cell, "the cell");
      widths[c] = std::max(widths[c], WrittenSize(cell));
      compact += WrittenSize(cell) + 1;
    }
  }
  if (rows > 0)
    for (std::size_t c = fewest; c < columns; ++c) widths[c] = std::max(widths[c], kEmptyCell.size());
  std::size_t rowSize = labelWidth + 1 + lineEnd.size();
  for (std::size_t width : widths) rowSize += width + 1;
  // The aligned text's size, computed without overflow for any table in memory.
  const long double aligned = 64.0L + static_cast<long double>(rowSize) * static_cast<long double>(rows + 1);
  const bool align = aligned <= static_cast<long double>(compact) * kMaxPaddedRatio + kPaddingSlack;

  std::string out;
  out.reserve(align ? static_cast<std::size_t>(aligned) : compact);
  out += "2DA V2.0";
  out += lineEnd;
  if (table.Default()) {
    CheckWritable(CellText(*table.Default()), "the default");
    out += kDefaultKey;
    out += ' ';
    PutField(out, CellText(*table.Default()));
  }
  out += lineEnd;

  // Aligned, every field but a line's last is padded to its column's width and one space.
  auto pad = [&out](std::size_t from, std::size_t width) { out.append(width + 1 - (out.size() - from), ' '); };
  if (align) {
    out.append(labelWidth + 1, ' ');
  } else {
    out += ' ';
  }
  for (std::size_t c = 0; c < columns; ++c) {
    const std::size_t from = out.size();
    PutField(out, table.Columns()[c]);
    if (c + 1 < columns) align ? pad(from, widths[c]) : out.push_back(' ');
  }
  out += lineEnd;
  for (std::size_t row = 0; row < rows; ++row) {
    std::size_t from = out.size();
    PutField(out, labelOf(row));
    std::size_t cells = columns;
    if (!align) {
      cells = table.HeldCells(row);
      while (cells > 0 && table.Cell(row, cells - 1).empty()) --cells;
    }
    if (align)
      pad(from, labelWidth);
    else if (cells > 0)
      out.push_back(' ');
    for (std::size_t c = 0; c < cells; ++c) {
      from = out.size();
      PutField(out, CellText(table.Cell(row, c)));
      if (c + 1 < cells) align ? pad(from, widths[c]) : out.push_back(' ');
    }
    out += lineEnd;
  }
  return out;
}

}  // namespace tarnwick::contents
