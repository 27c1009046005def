// The 2DA reader's lenient cases and refusals, and the writer's normalised text read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contents/TwoDA.h"

namespace tarnwick::contents {
namespace {

// A table as rows of strings: the label first, then every cell ("" for an empty one).
using TRows = std::vector<std::vector<std::string>>;

TRows RowsOf(const TTwoDA& table) {
  TRows rows;
  for (std::size_t r = 0; r < table.RowCount(); ++r) {
    std::vector<std::string> row{std::string(table.Label(r))};
    for (std::size_t c = 0; c < table.ColumnCount(); ++c) row.emplace_back(table.Cell(r, c));
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> ColumnsOf(const TTwoDA& table) { return {table.Columns().begin(), table.Columns().end()}; }

std::string Repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct TLenientCase {
  const char* Name;
  std::string Text;
  std::vector<std::string> Columns;
  TRows Rows;
  std::optional<std::string> Default = std::nullopt;
  TLineEnd LineEnd = TLineEnd::LF;
};

TEST(TwoDAReader, ReadsLenientlyAsTheEngineDoes) {
  const TLenientCase cases[] = {
      {"plain",
       "2DA V2.0\n\nLABEL NAME\n0 Cat 12\n1 Dog 13\n",
       {"LABEL", "NAME"},
       {{"0", "Cat", "12"}, {"1", "Dog", "13"}}},
      {"CR LF, kept as the table's line end",
       "2DA V2.0\r\n\r\nA B\r\n0 x y\r\n",
       {"A", "B"},
       {{"0", "x", "y"}},
       std::nullopt,
       TLineEnd::CRLF},
      {"tabs and runs of blanks between cells", "2DA V2.0\n\n\tA\t  B\n0\tx \t y\n", {"A", "B"}, {{"0", "x", "y"}}},
      {"quotes hold spaces; **** and \"\" are empty",
       "2DA V2.0\n\nA B C\n0 \"big cat\" **** \"\"\n",
       {"A", "B", "C"},
       {{"0", "big cat", "", ""}}},
      {"a short row is padded, a label alone is a row of empty cells",
       "2DA V2.0\n\nA B C\n0 x\n1\n",
       {"A", "B", "C"},
       {{"0", "x", "", ""}, {"1", "", "", ""}}},
      {"trailing blank lines, and the last line without its LF",
       "2DA V2.0\n\nA\n0 x\n1 y\n\n  \n\r\n",
       {"A"},
       {{"0", "x"}, {"1", "y"}}},
      {"no line break after the last row", "2DA V2.0\n\nA\n0 x", {"A"}, {{"0", "x"}}},
      {"DEFAULT: value", "2DA V2.0\nDEFAULT: 42\nA\n0 x\n", {"A"}, {{"0", "x"}}, "42"},
      {"DEFAULT:value without a space", "2DA V2.0\nDEFAULT:7\nA\n", {"A"}, {}, "7"},
      {"a quoted default", "2DA V2.0\nDEFAULT: \"a b\"\nA\n", {"A"}, {}, "a b"},
      {"a quoted default right after the key", "2DA V2.0\nDEFAULT:\"a b\"\nA\n", {"A"}, {}, "a b"},
      {"a column list and no rows", "2DA V2.0\n\nA B\n", {"A", "B"}, {}},
      {"a quote left open runs to the line's end",
       "2DA V2.0\r\n\r\nA B\r\n0 \"open to end\r\n",
       {"A", "B"},
       {{"0", "open to end", ""}},
       std::nullopt,
       TLineEnd::CRLF},
      {"labels are kept as written, not as positions", "2DA V2.0\n\nA\n7 x\n**** y\n", {"A"}, {{"7", "x"}, {"", "y"}}},
  };
  for (const TLenientCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTwoDA table = ReadTwoDA(c.Text).Value;
    EXPECT_EQ(ColumnsOf(table), c.Columns);
    EXPECT_EQ(RowsOf(table), c.Rows);
    EXPECT_EQ(table.Default(), c.Default);
    EXPECT_EQ(table.LineEnd(), c.LineEnd);
  }
}

// A double quote anywhere in a token switches quoting on or off and is dropped; a token of nothing
// but quotes is no cell, and the cells after it move left.
TEST(TwoDAReader, SplitsTokensAsTheEngineDoes) {
  const struct {
    std::string Row;
    std::vector<std::string> Fields;  // the label, then the cells of A, B, C
  } cases[] = {
      {"0 Lion \"\" 10", {"0", "Lion", "10", ""}},
      {"0 \"\" \"\" x", {"0", "x", "", ""}},
      {"0 \"\"\"\" x", {"0", "x", "", ""}},
      {"\"\" 0 x", {"0", "x", "", ""}},
      {"0 Li\"on x", {"0", "Lion x", "", ""}},
      {"0 Li\"o\"n x", {"0", "Lion", "x", ""}},
      {"0 \"Ti\"ger x", {"0", "Tiger", "x", ""}},
      {"0 big\" \"cat x", {"0", "big cat", "x", ""}},
      {"0 \"big cat\" x", {"0", "big cat", "x", ""}},
      {"0 \"a\tb\"\tx", {"0", "a\tb", "x", ""}},
      {"0 \"****\" x", {"0", "", "x", ""}},
      {"0 x\"", {"0", "x", "", ""}},
      {"0 a\"\"b c", {"0", "ab", "c", ""}},
      {"0 \"open \"\"quote", {"0", "open quote", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Row);
    const TTwoDA table = ReadTwoDA("2DA V2.0\n\nA \"\" B C\n" + c.Row + "\n").Value;
    EXPECT_EQ(ColumnsOf(table), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(RowsOf(table), TRows{c.Fields});
  }
}

TEST(TwoDAReader, RefusesWhatCannotBeATableWithTheLine) {
  const struct {
    std::string Text;
    std::size_t Line;
    std::string Reason;
  } cases[] = {
      {"", 1, "not a 2DA V2.0 table"},
      {"2DA V1.0\n\nA\n", 1, "not a 2DA V2.0 table"},
      {"GFF V3.2 junk", 1, "not a 2DA V2.0 table"},
      {"2DA V2.0", 2, "the table ends before its column names"},
      {"2DA V2.0\n\n", 3, "the table ends before its column names"},
      {"2DA V2.0\nA B\n0 x y\n", 2, "neither blank nor"},
      {"2DA V2.0\nDEFAULT:\nA\n", 2, "\"DEFAULT:\" without a value"},
      {"2DA V2.0\nDEFAULT: \"\"\nA\n", 2, "\"DEFAULT:\" without a value"},
      {"2DA V2.0\nDEFAULT: a b\nA\n", 2, "more than one value after \"DEFAULT:\""},
      {"2DA V2.0\n\n\n0 x\n", 3, "no column names"},
      {"2DA V2.0\n\nA B\n0 x y\n1 x y z\n", 5, "3 cells after the label, more than the 2 columns"},
      {"2DA V2.0\n\n" + Repeated("c ", kMaxTwoDAColumns + 1) + "\n", 3,
       std::to_string(kMaxTwoDAColumns + 1) + " columns, more than the " + std::to_string(kMaxTwoDAColumns) +
           " a table may have"},
      {"2DA V2.0\n\nA\n0 x\n\n1 y\n", 5, "a blank line between rows"},
      {std::string("2DA V2.0\n\nA\n0 x\0y\n", 18), 4, "holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TRead<TTwoDA> read = ReadTwoDA(c.Text);
    ASSERT_TRUE(read.Refused());
    EXPECT_EQ(read.Refusal->Line, c.Line);
    EXPECT_NE(read.Reason().find("line " + std::to_string(c.Line) + ": " + c.Reason), std::string::npos)
        << read.Reason();
  }
}

TEST(TwoDAReader, EveryCutOfATableIsReadOrRefused) {
  const std::string text = "2DA V2.0\r\nDEFAULT: \"x y\"\r\n A \"B C\"\r\n0 \"a b\" ****\r\n1 c\r\n";
  for (std::size_t size = 0; size <= text.size(); ++size) {
    const TRead<TTwoDA> read = ReadTwoDA(text.substr(0, size));
    if (read.Ok()) {
      EXPECT_LE(read.Value.RowCount(), 2u);
    }
  }
}

TEST(TwoDAWriter, WritesANormalisedTableThatReadsBackEqual) {
  const TTwoDA table = ReadTwoDA(
      "2DA V2.0\nDEFAULT: ****\nLABEL\tNAME   MODEL\n0 Cat \"big cat\"\n1\n"
      "12 **** x\n").Value;
  const std::string written = WriteTwoDA(table);
  EXPECT_EQ(written,
            "2DA V2.0\n"
            "DEFAULT: ****\n"
            "   LABEL NAME      MODEL\n"
            "0  Cat   \"big cat\" ****\n"
            "1  ****  ****      ****\n"
            "12 ****  x         ****\n");
  EXPECT_EQ(ReadTwoDA(written).Value, table);
  const std::string renumbered = WriteTwoDA(table, {.RenumberRows = true});
  EXPECT_EQ(renumbered.substr(renumbered.rfind('\n', renumbered.size() - 2) + 1), "2 ****  x         ****\n");
}

TEST(TwoDAWriter, KeepsTheLineEndsAndRoundTripsBuiltTables) {
  TTwoDA built({"A", "With Space"}, TLineEnd::CRLF);
  const std::vector<std::string_view> row0{"x y", "****"}, row1{"tab\there"}, row2{};
  built.AppendRow("0", row0);
  built.AppendRow("", row1);
  built.AppendRow("2", row2);
  built.SetDefault("d");
  const std::string written = WriteTwoDA(built);
  EXPECT_EQ(written.substr(0, 10), "2DA V2.0\r\n");
  EXPECT_EQ(written.find('\n', 10), written.find("\r\n", 10) + 1) << "every line ends in CR LF";
  EXPECT_EQ(ReadTwoDA(written).Value, built);
  EXPECT_TRUE(built.RowIsEmpty(2));
  EXPECT_FALSE(built.RowIsEmpty(0));
  EXPECT_EQ(built.ColumnIndex("with space"), 1u);
}

TEST(TwoDAWriter, RefusesAFieldNoTableCanHold) {
  for (std::string_view cell : {std::string_view("a\nb"), std::string_view("\"lead"), std::string_view("a \"b"),
                                std::string_view("in\"side"), std::string_view("a\0b", 3)}) {
    TTwoDA table({"A"});
    const std::vector<std::string_view> cells{cell};
    table.AppendRow("0", cells);
    EXPECT_THROW(WriteTwoDA(table), std::invalid_argument) << cell;
  }
  EXPECT_THROW(WriteTwoDA(TTwoDA({"A", ""})), std::invalid_argument) << "an empty column name";
}

// What is written reads back the same under the quoting rule: only fields with a blank are quoted,
// and a table read with quotes inside its tokens is written without them.
TEST(TwoDAWriter, WritesWhatEveryReaderReadsAlike) {
  const TTwoDA read = ReadTwoDA("2DA V2.0\n\nA B \"C D\"\n0 Li\"on\" \"Ti\"ger \"\" x\n1 \"a b\" \" lead\" \"tail \"\n").Value;
  const std::string written = WriteTwoDA(read);
  EXPECT_EQ(written,
            "2DA V2.0\n\n"
            "  A     B       \"C D\"\n"
            "0 Lion  Tiger   x\n"
            "1 \"a b\" \" lead\" \"tail \"\n");
  EXPECT_EQ(ReadTwoDA(written).Value, read);
}

// A table wide and tall whose aligned text would be rows x columns is written compact: one space
// after each field and every row ending at its last cell, in proportion to the cells it holds.
TEST(TwoDAWriter, AWideTallTableIsWrittenInProportionToItsCells) {
  std::string text = "2DA V2.0\n\n" + Repeated("c ", kMaxTwoDAColumns) + "\n0 " + Repeated("**** ", kMaxTwoDAColumns - 1) +
                     "wide\n";
  for (int row = 1; row < 100000; ++row) text += "1 x\n";
  const TTwoDA table = ReadTwoDA(text).Value;
  ASSERT_EQ(table.RowCount(), 100000u);
  const std::string written = WriteTwoDA(table);
  EXPECT_LE(written.size(), text.size() + 64);
  EXPECT_EQ(written.substr(written.size() - 9), "\n1 x\n1 x\n");
  EXPECT_EQ(ReadTwoDA(written).Value, table);
}

}  // namespace
}  // namespace tarnwick::contents
