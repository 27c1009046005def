// The rows a winning copy hides, and the three-way merge of copies of a table, on small tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contents/TwoDAMerge.h"

namespace tarnwick::contents {
namespace {

const std::vector<std::string> kNames = {"b.hak", "c.hak", "d.hak"};

TTwoDA Table(const std::string& body) { return ReadTwoDA("2DA V2.0\n\n" + body).Value; }

TEST(TwoDAHiddenRows, NamesTheRowsAndColumnsOnlyTheShadowedCopyHolds) {
  const TTwoDA winner = Table("LABEL NAME\n0 Cat 1\n1 Dog 2\n2 **** ****\n");
  const struct {
    const char* Name;
    std::string Copy;
    std::vector<std::size_t> Hidden, Changed;
    std::vector<std::string> Columns;
  } cases[] = {
      {"rows past the winner's end and over its empty rows",
       "LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Lion 3\n3 Bear 4\n",
       {2, 3},
       {},
       {}},
      {"a changed row; the label is not compared", "LABEL NAME\n0 Cat 1\n7 Dog 9\n", {}, {1}, {}},
      {"empty rows and a shorter copy hide nothing", "LABEL NAME\n0 Cat 1\n1 **** ****\n", {}, {}, {}},
      {"a column the winner lacks; rows compared in the columns both have",
       "LABEL NAME WINGS\n0 Cat 1 yes\n1 Dog 2\n",
       {},
       {},
       {"WINGS"}},
      {"columns matched by name, letter case ignored", "name label\n0 1 Cat\n1 2 Dog\n", {}, {}, {}},
      {"a short row of the copy where the winner holds a cell", "LABEL NAME\n0 Cat\n1 Dog 2\n", {}, {0}, {}},
      {"a \"\" is no cell: the row reads as the winner's", "LABEL NAME\n0 Cat \"\" 1\n1 \"Dog\" 2\n", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const THiddenRows hidden = HiddenRows(winner, Table(c.Copy));
    EXPECT_EQ(hidden.Hidden, c.Hidden);
    EXPECT_EQ(hidden.Changed, c.Changed);
    EXPECT_EQ(hidden.HiddenColumns, c.Columns);
  }
}

// Settles every conflict for the first of `preferred` that takes part in it.
TTwoDAPick Prefer(std::vector<std::size_t> preferred) {
  return [preferred](const TTwoDAConflict& conflict) -> std::optional<std::size_t> {
    for (std::size_t p : preferred)
      for (const auto& offer : conflict.Offers)
        for (std::size_t s : offer.Sources)
          if (s == p) return p;
    return std::nullopt;
  };
}

struct TMergeCase {
  const char* Name;
  std::string Base;
  std::vector<std::string> Sources;  // b, c, d in load order
  std::vector<std::size_t> Prefer;
  std::string Merged;                       // the body of the merged table as written, when it merges
  std::vector<std::string> Conflicts = {};  // else every conflict
};

TEST(TwoDAMerge, MergesRowsAndCellsAgainstTheBase) {
  const std::string base = "LABEL NAME\n0 Cat 1\n1 Dog 2\n";
  const TMergeCase cases[] = {
      {"rows added by two sources one after the other",
       base,
       {"LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Lion 3\n", "LABEL NAME\n0 Cat 1\n1 Dog 2\n2 **** ****\n3 Tiger 4\n"},
       {},
       "  LABEL NAME\n0 Cat   1\n1 Dog   2\n2 Lion  3\n3 Tiger 4\n"},
      {"one source changes NAME of row 1, another LABEL: one merged row",
       base,
       {"LABEL NAME\n0 Cat 1\n1 Dog 9\n", "LABEL NAME\n0 Cat 1\n1 Wolf 2\n"},
       {},
       "  LABEL NAME\n0 Cat   1\n1 Wolf  9\n"},
      {"identical changes agree",
       base,
       {"LABEL NAME\n0 Cat 5\n", "LABEL NAME\n0 Cat 5\n1 Dog 2\n"},
       {},
       "  LABEL NAME\n0 Cat   5\n1 Dog   2\n"},
      {"rows equal to the base, empty, or past a source's end change nothing",
       base,
       {"LABEL NAME\n5 Cat 1\n1 **** ****\n", "LABEL NAME\n0 Cat 1\n"},
       {},
       "  LABEL NAME\n0 Cat   1\n1 Dog   2\n"},
      {"two sources fill a new row 2 differently",
       base,
       {"LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Lion 3\n", "LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Tiger 3\n"},
       {},
       "",
       {"t row 2: b.hak \"Lion\" vs c.hak \"Tiger\""}},
      {"--prefer settles it",
       base,
       {"LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Lion 3\n", "LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Tiger 3\n"},
       {1},
       "  LABEL NAME\n0 Cat   1\n1 Dog   2\n2 Tiger 3\n"},
      {"a new row that differs past its first column names the column",
       base,
       {"LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Lion 3\n", "LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Lion 4\n"},
       {},
       "",
       {"t row 2 (NAME): b.hak \"3\" vs c.hak \"4\""}},
      {"one cell, two values; a third source agreeing with one",
       base,
       {"LABEL NAME\n0 Cat 1\n1 Dog 7\n", "LABEL NAME\n0 Cat 1\n1 Dog 8\n", "LABEL NAME\n0 Cat 1\n1 Dog 7\n"},
       {},
       "",
       {"t row 1 column NAME: b.hak, d.hak \"7\" vs c.hak \"8\""}},
      {"a column inserted in the middle is refused",
       base,
       {"LABEL NEW NAME\n0 Cat x 1\n", "LABEL NAME\n0 Cat 1\n1 Dog 3\n"},
       {},
       "",
       {"t: b.hak is refused: its column 2 is NEW where the base has NAME (new columns go at the end only)"}},
      {"--prefer a merged source leaves the refused one out",
       base,
       {"LABEL NEW NAME\n0 Cat x 1\n", "LABEL NAME\n0 Cat 1\n1 Dog 3\n"},
       {1},
       "  LABEL NAME\n0 Cat   1\n1 Dog   3\n"},
      {"--prefer the refused source takes its copy whole",
       base,
       {"LABEL NEW NAME\n0 Cat x 1\n", "LABEL NAME\n0 Cat 1\n1 Dog 3\n"},
       {0},
       "  LABEL NEW NAME\n0 Cat   x   1\n"},
      {"new columns at the end, the same one from two sources",
       base,
       {"LABEL NAME WINGS\n0 Cat 1 2\n", "LABEL NAME TAIL wings\n0 Cat 1 long\n1 Dog 2 **** 4\n"},
       {},
       "  LABEL NAME WINGS TAIL\n0 Cat   1    2     long\n1 Dog   2    4     ****\n"},
      {"a row written otherwise but read alike is no change, and is written as the base's",
       base,
       {"LABEL NAME\n0 \"\" Cat \"\" 1\n1 D\"og\" 2\n", "LABEL NAME\n0 Cat 1\n1 Dog 5\n"},
       {},
       "  LABEL NAME\n0 Cat   1\n1 Dog   5\n"},
      {"the default is merged like a cell",
       "LABEL\n0 x\n",
       {"DEFAULT: 1\nLABEL\n0 x\n", "DEFAULT: 2\nLABEL\n0 x\n"},
       {},
       "",
       {"t DEFAULT: b.hak \"1\" vs c.hak \"2\""}},
  };
  for (const TMergeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTwoDA baseTable = ReadTwoDA("2DA V2.0\n" + std::string(c.Base.starts_with("DEFAULT") ? "" : "\n") + c.Base).Value;
    std::vector<TTwoDA> tables;
    for (const std::string& source : c.Sources)
      tables.push_back(ReadTwoDA("2DA V2.0\n" + std::string(source.starts_with("DEFAULT") ? "" : "\n") + source).Value);
    std::vector<const TTwoDA*> sources;
    for (const TTwoDA& table : tables) sources.push_back(&table);
    const TTwoDAMerge merge = MergeTwoDA(baseTable, sources, c.Prefer.empty() ? TTwoDAPick{} : Prefer(c.Prefer));
    std::vector<std::string> conflicts;
    for (const TTwoDAConflict& conflict : merge.Conflicts) conflicts.push_back(ConflictText("t", conflict, kNames));
    EXPECT_EQ(conflicts, c.Conflicts);
    if (c.Conflicts.empty()) {
      EXPECT_EQ(WriteTwoDA(merge.Table), "2DA V2.0\n\n" + c.Merged);
      EXPECT_EQ(merge.Rows.size(), merge.Table.RowCount());
    }
    EXPECT_EQ(merge.Settled.size(), c.Prefer.empty() ? 0u : 1u);
  }
}

std::string Repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Column names C0 C1 ... from `first`.
std::string Names(std::size_t count, std::size_t first = 0) {
  std::string names;
  for (std::size_t c = first; c < first + count; ++c) names += "C" + std::to_string(c) + " ";
  return names;
}

// A wide table (as many columns as a table may have) and a tall one (100,000 rows): the hidden rows
// and the merge go over the cells the copies hold, not over rows x columns, and give what the cells
// say.
TEST(TwoDAMerge, WideAndTallCopiesAreComparedAndMergedByTheirCells) {
  const std::string wide = Names(kMaxTwoDAColumns);
  const TTwoDA base = Table(wide + "\n0 x\n1 y\n");
  std::string tall = wide + "\n0 x\n1 " + Repeated("**** ", kMaxTwoDAColumns - 1) + "far\n";
  for (int row = 2; row < 100000; ++row) tall += std::to_string(row) + " t\n";
  const TTwoDA b = Table(tall);
  const TTwoDA c = Table(wide + "\n0 x\n1 z\n2 t\n3 other\n");

  const THiddenRows hidden = HiddenRows(c, b);
  ASSERT_EQ(hidden.Hidden.size(), 100000u - 4);
  EXPECT_EQ(hidden.Hidden.front(), 4u);
  EXPECT_EQ(hidden.Changed, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(HiddenRows(b, c).Changed, (std::vector<std::size_t>{1, 3}));

  const std::vector<const TTwoDA*> sources{&b, &c};
  const TTwoDAMerge merge = MergeTwoDA(base, sources, [](const TTwoDAConflict&) { return 1; });
  ASSERT_TRUE(merge.Refusal.empty()) << merge.Refusal;
  ASSERT_EQ(merge.Table.RowCount(), 100000u);
  EXPECT_EQ(merge.Settled.size(), 2u) << "row 1 cell C0 and the new row 3";
  EXPECT_EQ(merge.Table.Cell(1, 0), "z");
  EXPECT_EQ(merge.Table.Cell(1, kMaxTwoDAColumns - 1), "far");
  EXPECT_EQ(merge.Table.Cell(3, 0), "other");
  EXPECT_EQ(merge.Table.Cell(99999, 0), "t");
  EXPECT_LE(merge.Table.HeldCellCount(), b.HeldCellCount() + c.HeldCellCount());
  EXPECT_EQ(ReadTwoDA(WriteTwoDA(merge.Table)).Value, merge.Table);
}

// New columns from several sources side by side: past the most columns a table may have, or where
// they would spread a source's cells far beyond what the copies hold, the merge is refused.
TEST(TwoDAMerge, RefusesATableOfTooManyColumnsOrCells) {
  const TTwoDA base = Table("A\n0 x\n");
  const TTwoDA many = Table("A " + Names(kMaxTwoDAColumns / 2 + 1, 1) + "\n0 x\n");
  const TTwoDA others = Table("A " + Names(kMaxTwoDAColumns / 2, kMaxTwoDAColumns) + "\n0 x\n");
  std::string tall = "A " + Names(1, 2 * kMaxTwoDAColumns) + "\n";
  for (int row = 0; row < 20000; ++row) tall += std::to_string(row) + " x y\n";
  const TTwoDA far = Table(tall);

  const std::vector<const TTwoDA*> wide{&many, &others}, spread{&many, &far};
  const TTwoDAMerge tooWide = MergeTwoDA(base, wide);
  EXPECT_NE(tooWide.Refusal.find(std::to_string(kMaxTwoDAColumns + 2) + " columns, more than the"), std::string::npos)
      << tooWide.Refusal;
  const TTwoDAMerge tooMany = MergeTwoDA(base, spread);
  EXPECT_NE(tooMany.Refusal.find("cells"), std::string::npos) << tooMany.Refusal;
  for (const TTwoDAMerge* merge : {&tooWide, &tooMany}) {
    EXPECT_EQ(merge->Table.RowCount(), 0u);
    EXPECT_TRUE(merge->Rows.empty());
  }
}

// Keeping both rows two sources add at one place: the first's stays, the others go after every row
// the table holds, in the order of their places, and a label that was the row's number follows it.
TEST(TwoDAMerge, KeepsBothRowsAddedAtOnePlace) {
  const TTwoDA base = Table("LABEL NAME\n0 Cat 1\n1 Dog 2\n");
  const struct {
    const char* Name;
    std::vector<std::string> Sources;
    std::string Merged;
    std::string From;  // MergedFromText
  } cases[] = {
      {"a row each at row 2; the row past them that one source leaves empty stays",
       {"LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Lion 3\n3 Bear 4\n", "LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Tiger 5\n3 Bear 4\n4 **** ****\n"},
       "  LABEL NAME\n0 Cat   1\n1 Dog   2\n2 Lion  3\n3 Bear  4\n4 ****  ****\n5 Tiger 5\n",
       "  row 2 from b.hak\n  row 3 from b.hak, c.hak\n  row 5 from c.hak\n  row 2 of c.hak moved to row 5\n"},
      {"two places, three sources, one label that is no number",
       {"LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Lion 3\n3 Bear 4\n", "LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Tiger 5\n",
        "LABEL NAME\n0 Cat 1\n1 Dog 2\n2 Puma 6\nx Wolf 7\n"},
       "  LABEL NAME\n0 Cat   1\n1 Dog   2\n2 Lion  3\n3 Bear  4\n4 Tiger 5\n5 Puma  6\nx Wolf  7\n",
       "  rows 2-3 from b.hak\n  row 4 from c.hak\n  rows 5-6 from d.hak\n"
       "  row 2 of c.hak moved to row 4\n  row 2 of d.hak moved to row 5\n  row 3 of d.hak moved to row 6\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TTwoDA> tables;
    for (const std::string& source : c.Sources) tables.push_back(Table(source));
    std::vector<const TTwoDA*> sources;
    for (const TTwoDA& table : tables) sources.push_back(&table);
    const TTwoDAMerge merge = MergeTwoDA(base, sources, [](const TTwoDAConflict&) { return kKeepBoth; });
    ASSERT_TRUE(merge.Conflicts.empty()) << ConflictText("t", merge.Conflicts[0], kNames);
    EXPECT_EQ(WriteTwoDA(merge.Table), "2DA V2.0\n\n" + c.Merged);
    EXPECT_EQ(merge.Rows.size(), merge.Table.RowCount());
    EXPECT_EQ(MergedFromText(merge, kNames), c.From);
    for (const auto& settled : merge.Settled) EXPECT_EQ(settled.Source, kKeepBoth);
  }
}

// kKeepBoth settles rows only: a cell or a default two sources give differently stays a conflict.
TEST(TwoDAMerge, KeepBothLeavesOtherConflicts) {
  const TTwoDA base = Table("LABEL NAME\n0 Cat 1\n");
  const TTwoDA b = ReadTwoDA("2DA V2.0\nDEFAULT: 1\nLABEL NAME\n0 Cat 7\n").Value;
  const TTwoDA c = ReadTwoDA("2DA V2.0\nDEFAULT: 2\nLABEL NAME\n0 Cat 8\n").Value;
  const std::vector<const TTwoDA*> sources{&b, &c};
  const TTwoDAMerge merge = MergeTwoDA(base, sources, [](const TTwoDAConflict&) { return kKeepBoth; });
  EXPECT_EQ(merge.Conflicts.size(), 2u);
  EXPECT_TRUE(merge.Settled.empty());
  EXPECT_TRUE(merge.Moves.empty());
}

TEST(TwoDAMerge, TellsWhatCameFromWhere) {
  const TTwoDA base = Table("LABEL NAME\n0 Cat 1\n1 Dog 2\n");
  const TTwoDA b = Table("LABEL NAME\n0 Cat 1\n1 Dog 9\n2 Lion 3\n3 Bear 3\n");
  const TTwoDA c = Table("LABEL NAME\n0 Cat 1\n1 Wolf 2\n");
  const std::vector<const TTwoDA*> sources{&b, &c};
  const TTwoDAMerge merge = MergeTwoDA(base, sources);
  EXPECT_EQ(MergedFromText(merge, kNames), "  row 1: LABEL from c.hak, NAME from b.hak\n  rows 2-3 from b.hak\n");
}

}  // namespace
}  // namespace tarnwick::contents
