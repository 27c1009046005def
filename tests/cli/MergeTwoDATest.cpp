// tarnwick-cli merge-2da and the rows that conflicts says a winning 2DA copy hides, as a user runs
// them on small packs built in the tests.
#include <nlohmann/json.hpp>

#include "cli/CliRunner.h"
#include "support/KeyBifBuilder.h"

namespace tarnwick::testing {
namespace {

using json = nlohmann::json;

constexpr std::uint32_t k2da = 2017;

std::string Table(const std::string& rows) { return "2DA V2.0\n\nLABEL NAME\n" + rows; }

class CliMergeTwoDA : public TCliFixture {
 protected:
  std::string TablePack(const std::string& name, const std::string& rows) {
    return Pack(TPackBuilder().Add("appearance", k2da, Table(rows)), name);
  }
  std::string Base(const std::string& rows) {
    WriteAll(dir_ / "appearance.2da", Table(rows));
    return (dir_ / "appearance.2da").string();
  }
  std::string Out() const { return (dir_ / "top.hak").string(); }
  std::string MergedTable() { return Run({"cat", Out(), "appearance.2da"}).Out; }
};

// The two-mods case: b adds row 2, c row 3; the merged top pack hides nothing of either.
TEST_F(CliMergeTwoDA, MergesRowsTwoPacksAddIntoATopPackThatHidesNone) {
  const std::string base = Base("0 Cat 1\n1 Dog 2\n");
  const std::string b = TablePack("b.hak", "0 Cat 1\n1 Dog 2\n2 Lion 3\n");
  const std::string c = TablePack("c.hak", "0 Cat 1\n1 Dog 2\n2 **** ****\n3 Tiger 4\n");

  TRun run = Run({"merge-2da", Out(), b, c, "--base", base});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "appearance.2da: 2 copies merged against " + base + ", 4 rows\n  row 2 from " + b +
                         "\n  row 3 from " + c + "\nwrote " + Out() + ": 1 table\n");
  EXPECT_EQ(MergedTable(), "2DA V2.0\n\n  LABEL NAME\n0 Cat   1\n1 Dog   2\n2 Lion  3\n3 Tiger 4\n");

  TRun before = Run({"conflicts", b, c});
  EXPECT_EQ(before.Out, "appearance.2da: " + b + " wins over " + c + " (differs)\n  row 3: only in " + c +
                            " (hidden by " + b + ")\n1 names in more than one pack: 0 identical, 1 differ\n");
  TRun after = Run({"conflicts", Out(), b, c});
  EXPECT_EQ(after.Out, "appearance.2da: " + Out() + " wins over " + b + " (differs), " + c +
                           " (differs)\n1 names in more than one pack: 0 identical, 1 differ\n");
}

TEST_F(CliMergeTwoDA, AConflictWritesNothingUntilPreferSettlesIt) {
  const std::string a = TablePack("a.hak", "0 Cat 1\n1 Dog 2\n");
  const std::string b = TablePack("b.hak", "0 Cat 1\n1 Dog 2\n2 Lion 3\n");
  const std::string c = TablePack("c.hak", "0 Cat 1\n1 Dog 2\n2 Tiger 3\n");

  TRun refused = Run({"merge-2da", Out(), b, c, a});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Out, "appearance.2da row 2: " + b + " \"Lion\" vs " + c + " \"Tiger\"\n");
  EXPECT_NE(refused.Err.find("1 conflict: " + Out() + " not written"), std::string::npos) << refused.Err;
  EXPECT_FALSE(std::filesystem::exists(Out()));

  const json conflict = json::parse(Run({"merge-2da", Out(), b, c, a, "--json"}).Out)["conflicts"][0];
  EXPECT_EQ(conflict, json::parse(R"({"table": "appearance.2da", "kind": "row", "row": 2, "column": null,
      "offers": [{"packs": [0], "value": "Lion"}, {"packs": [1], "value": "Tiger"}], "reason": null,
      "settled_for": null, "kept_both": false, "text": )" +
                                  json(refused.Out.substr(0, refused.Out.size() - 1)).dump() + "}"));

  TRun settled = Run({"merge-2da", Out(), b, c, a, "--prefer", c});
  ASSERT_EQ(settled.Status, 0) << settled.Err;
  EXPECT_NE(settled.Out.find("  settled for " + c + ": appearance.2da row 2:"), std::string::npos) << settled.Out;
  EXPECT_NE(MergedTable().find("\n2 Tiger 3\n"), std::string::npos) << MergedTable();
}

// Rows two packs add at one place: --append-clashing keeps both, the second pack's moved to the end
// and each move printed; the cell both change is still --prefer's to settle.
TEST_F(CliMergeTwoDA, AppendClashingKeepsBothRowsAndPrintsEachMove) {
  const std::string a = TablePack("a.hak", "0 Cat 1\n1 Dog 2\n");
  const std::string b = TablePack("b.hak", "0 Cat 1\n1 Dog 8\n2 Lion 3\n3 Bear 4\n");
  const std::string c = TablePack("c.hak", "0 Cat 1\n1 Dog 9\n2 Tiger 5\n");

  TRun cell = Run({"merge-2da", Out(), b, c, a, "--append-clashing"});
  EXPECT_EQ(cell.Status, 1);
  EXPECT_EQ(cell.Out, "appearance.2da row 1 column NAME: " + b + " \"8\" vs " + c + " \"9\"\n");
  EXPECT_FALSE(std::filesystem::exists(Out()));

  TRun run = Run({"merge-2da", Out(), b, c, a, "--append-clashing", "--prefer", b});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "appearance.2da: 3 copies merged against " + a + ", 5 rows\n  row 1: NAME from " + b +
                         "\n  rows 2-3 from " + b + "\n  row 4 from " + c + "\n  row 2 of " + c +
                         " moved to row 4\n  settled for " + b + ": appearance.2da row 1 column NAME: " + b +
                         " \"8\" vs " + c + " \"9\"\n  both kept: appearance.2da row 2: " + b + " \"Lion\" vs " + c +
                         " \"Tiger\"\nwrote " + Out() + ": 1 table\n");
  EXPECT_EQ(MergedTable(), "2DA V2.0\n\n  LABEL NAME\n0 Cat   1\n1 Dog   8\n2 Lion  3\n3 Bear  4\n4 Tiger 5\n");

  const json merged =
      json::parse(Run({"merge-2da", Out(), b, c, a, "--append-clashing", "--prefer", b, "--json", "--force"}).Out);
  EXPECT_EQ(merged["tables"][0]["moves"], json::parse(R"([{"from": 2, "to": 4, "packs": [1]}])"));
  EXPECT_EQ(merged["conflicts"][1]["kept_both"], true);
  EXPECT_EQ(merged["conflicts"][1]["settled_for"], nullptr);
}

TEST_F(CliMergeTwoDA, TakesItsBaseFromTheGameFolder) {
  const std::filesystem::path game = dir_ / "game";
  WriteKeyAndBifs(game / "data" / "base.key", game,
                  {{"data\\2da.bif", {{"appearance", k2da, Table("0 Cat 1\n1 Dog 2\n")}}}});
  const std::string b = TablePack("b.hak", "0 Cat 1\n1 Dog 5\n");
  const std::string c = TablePack("c.hak", "0 Cow 1\n1 Dog 2\n");
  TRun run = Run({"merge-2da", Out(), b, c, "--game-dir", game.string()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(MergedTable().find("\n0 Cow   1\n1 Dog   5\n"), std::string::npos) << MergedTable();
  EXPECT_NE(run.Out.find("merged against " + (game / "data" / "base.key").string()), std::string::npos) << run.Out;
  // Without the game's copy the lowest pack's is the base, and c's changes are no changes.
  Run({"merge-2da", Out(), b, c, "--force"});
  EXPECT_NE(MergedTable().find("\n0 Cat   1\n1 Dog   5\n"), std::string::npos) << MergedTable();
}

TEST_F(CliMergeTwoDA, RefusesWhatItCannotDo) {
  const std::string a = TablePack("a.hak", "0 Cat 1\n");
  const std::string b = TablePack("b.hak", "0 Dog 1\n");
  const std::string lone = Pack(TPackBuilder().Add("other", k2da, Table("0 x\n")), "lone.hak");
  WriteAll(dir_ / "lone.2da", Table("0 x\n"));
  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Err;
  } cases[] = {
      {{"merge-2da", Out(), a, b, "--base", Base("0 Cat 1\n"), "--game-dir", dir_.Path().string()},
       2,
       "--base and --game-dir"},
      {{"merge-2da", a, a, b}, 1, "You may not overwrite one of the files being merged."},
      {{"merge-2da", Out(), a, b, "--prefer", lone}, 2, "is none of the packs given"},
      {{"merge-2da", Out(), a, b, "--only", "placeables.2da"}, 1, "\"placeables.2da\" is no 2DA table"},
      {{"merge-2da", Out(), a, lone}, 1, "nothing to merge"},
      {{"merge-2da", Out(), a, lone, "--base", (dir_ / "lone.2da").string()}, 1, "nothing to merge"},
  };
  for (const auto& c : cases) {
    TRun run = Run(c.Args);
    EXPECT_EQ(run.Status, c.Status) << c.Err;
    EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(Out()));
  }
}

// A --base file whose name is no merged table's is refused, naming it, unless one table is merged
// and no other file names it: then it is that table's base, and the merge says so.
TEST_F(CliMergeTwoDA, ABaseFileNamedForNoTableIsRefusedOrTakenForTheOneTable) {
  const std::string mine = (dir_ / "mine.2da").string();
  WriteAll(mine, Table("0 Cat 1\n1 Dog 2\n"));
  const std::string b = TablePack("b.hak", "0 Cat 1\n1 Dog 2\n2 Lion 3\n");
  const std::string c = TablePack("c.hak", "0 Cat 1\n1 Dog 9\n");
  auto withPlaceables = [&](const std::string& name) {
    return Pack(TPackBuilder().Add("appearance", k2da, Table("0 Cat 1\n1 Dog 2\n")).Add("placeables", k2da, Table("0 x\n")),
                name);
  };
  const std::string d = withPlaceables("d.hak"), e = withPlaceables("e.hak");

  TRun taken = Run({"merge-2da", Out(), b, c, "--base", mine});
  ASSERT_EQ(taken.Status, 0) << taken.Err;
  EXPECT_EQ(taken.Out.substr(0, taken.Out.find('\n', taken.Out.find('\n') + 1) + 1),
            "appearance.2da: " + mine + " taken as its base, the one table merged\n"
            "appearance.2da: 2 copies merged against " + mine + ", 3 rows\n");
  EXPECT_EQ(MergedTable(), "2DA V2.0\n\n  LABEL NAME\n0 Cat   1\n1 Dog   9\n2 Lion  3\n");

  const struct {
    std::vector<std::string> Args;
    std::string Err;
  } refused[] = {
      {{"merge-2da", Out(), d, e, "--base", mine, "--force"}, "more than one of the packs holds"},
      {{"merge-2da", Out(), b, c, "--base", mine, "--base", Base("0 Cat 1\n"), "--force"}, "is merged"},
  };
  for (const auto& r : refused) {
    std::filesystem::remove(Out());
    TRun run = Run(r.Args);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("the base file \"" + mine + "\" is named for no 2DA table that " + r.Err), std::string::npos)
        << run.Err;
    EXPECT_FALSE(std::filesystem::exists(Out()));
  }
}

// Copies as wide as a table may be and 100,000 rows tall: the rows report and the merge say what
// the cells say, and the merged pack is in proportion to them; one column more is refused, named.
TEST_F(CliMergeTwoDA, WideAndTallTablesAreReportedAndMergedInProportion) {
  std::string names = "LABEL";
  for (int c = 1; c < 16384; ++c) names += " C" + std::to_string(c);
  auto table = [&](const std::string& rows) { return "2DA V2.0\n\n" + names + "\n" + rows; };
  std::string tall = "0 x\n1";
  for (int c = 0; c < 16383; ++c) tall += " ****";
  tall += " far\n";
  for (int row = 2; row < 100000; ++row) tall += std::to_string(row) + " t\n";
  const std::string a = Pack(TPackBuilder().Add("appearance", k2da, table("0 x\n1 y\n")), "a.hak");
  const std::string b = Pack(TPackBuilder().Add("appearance", k2da, table(tall)), "b.hak");
  const std::string c = Pack(TPackBuilder().Add("appearance", k2da, table("0 x\n1 y\n2\n3\n4\n5 z\n")), "c.hak");

  TRun report = Run({"conflicts", c, b, a});
  EXPECT_EQ(report.Out, "appearance.2da: " + c + " wins over " + b + " (differs), " + a + " (differs)\n" +
                            "  row 1: changed in " + b + " (hidden)\n" + "  rows 2-4: only in " + b + " (hidden by " +
                            c + ")\n" + "  row 5: changed in " + b + " (hidden)\n" + "  rows 6-99999: only in " + b +
                            " (hidden by " + c + ")\n" +
                            "1 names in more than one pack: 0 identical, 1 differ\n");

  TRun merged = Run({"merge-2da", Out(), b, c, a});
  ASSERT_EQ(merged.Status, 1) << "row 5: b.hak \"t\" vs c.hak \"z\"";
  ASSERT_EQ(Run({"merge-2da", Out(), b, c, a, "--prefer", c}).Status, 0);
  const std::string written = MergedTable();
  EXPECT_LE(written.size(), tall.size() + names.size() + 64);
  EXPECT_NE(written.find(" far\n2 t\n3 t\n4 t\n5 z\n6 t\n"), std::string::npos);

  const std::string wider = Pack(TPackBuilder().Add("appearance", k2da, "2DA V2.0\n\n" + names + " ONE_MORE\n"), "w.hak");
  TRun refused = Run({"merge-2da", Out(), wider, a, "--force"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Out.find("appearance.2da of " + wider +
                             " is no 2DA table: line 3: 16385 columns, more than the 16384 a table may have"),
            std::string::npos)
      << refused.Out << refused.Err;
}

// What conflicts says a winning copy hides, in text and JSON.
TEST_F(CliMergeTwoDA, ConflictsSayWhichRowsAndColumnsTheWinnerHides) {
  const std::string a = TablePack("a.hak", "0 Cat 1\n1 Dog 2\n2 **** ****\n3 x 1\n4 y 1\n5 z 1\n");
  const std::string b = TablePack("b.hak", "0 Cat 1\n1 Dog 2\n2 Lion 3\n3 x 1\n4 y 1\n5 Wolf 1\n");
  const std::string c =
      Pack(TPackBuilder().Add("appearance", k2da, "2DA V2.0\n\nLABEL NAME WINGS\n0 Cat 1\n1 Dog 2\n2 Tiger 3 yes\n"),
           "c.hak");
  TRun run = Run({"conflicts", a, b, c});
  EXPECT_EQ(run.Out, "appearance.2da: " + a + " wins over " + b + " (differs), " + c + " (differs)\n" +
                         "  row 2: only in " + b + ", " + c + " (hidden by " + a + ")\n" + "  row 5: changed in " + b +
                         " (hidden)\n" + "  column WINGS: only in " + c + "\n" +
                         "1 names in more than one pack: 0 identical, 1 differ\n");
  const json copies = json::parse(Run({"conflicts", a, b, c, "--json"}).Out)["conflicts"][0]["copies"];
  EXPECT_FALSE(copies[0].contains("rows")) << "the winner hides nothing of itself";
  EXPECT_EQ(copies[1]["rows"], json::parse(R"({"hidden": [2], "changed": [5]})"));
  EXPECT_EQ(copies[2]["columns"], json::parse(R"({"hidden": ["WINGS"]})"));
}

}  // namespace
}  // namespace tarnwick::testing
