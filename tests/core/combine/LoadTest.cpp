// Loading packs into the two sides, the Combine button's enabling rule and the selection commands.
#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "CombinerFixture.h"
#include "format/PackReader.h"
#include "format/Text.h"
#include "platform/File.h"
#include "prompt/SharedTexts.h"

namespace tarnwick::testing {
namespace {

using combine::kNoFileSelected;
namespace fs = std::filesystem;

TPackBuilder TwoResources() {
  return TPackBuilder().Description("two").Add("alpha", 10, "AAAA").Add("beta", 2017, "BB");
}

TEST_F(CombinerTest, StartsEmptyWithCombineDisabled) {
  for (int side : {1, 2}) {
    EXPECT_EQ(combiner.Side(side).FileLabel, kNoFileSelected);
    EXPECT_TRUE(combiner.Side(side).Path.empty());
    EXPECT_TRUE(combiner.Side(side).Description.empty());
    EXPECT_TRUE(combiner.Side(side).Records.empty());
    EXPECT_TRUE(combiner.Side(side).Ticks.empty());
  }
  EXPECT_FALSE(combiner.CombineButtonEnabled());
  EXPECT_FALSE(combiner.Busy());
  EXPECT_TRUE(combiner.FormCloseQuery());
}

TEST_F(CombinerTest, LoadsBothSidesAndEnablesCombine) {
  const fs::path left = Pack("my.hak", TPackBuilder()
                                           .Description("first\nsecond")
                                           .Add("Model", 2002, "abc")
                                           .Add("abcdefghijklmnop", 2017, "xy")
                                           .Add("ODD", 5, "z"));
  Load(1, left);

  const combine::TSide& side = combiner.Side(1);
  EXPECT_EQ(side.FileLabel, "(my.hak)");
  EXPECT_EQ(side.Path, left);
  EXPECT_EQ(side.Description, "first\r\nsecond");
  EXPECT_EQ(Names(1), (std::vector<std::string>{"Model.mdl", "abcdefghijklmnop.2da", "ODD.5"}));
  EXPECT_EQ(Ticks(1), std::vector<bool>(3, false));
  const TPackRead read = ReadPack(left);
  ASSERT_EQ(read.Value.Entries.size(), side.Records.size());
  for (std::size_t i = 0; i < side.Records.size(); ++i) {
    EXPECT_EQ(side.Records[i].ResRef, read.Value.Entries[i].ResRef);
    EXPECT_EQ(side.Records[i].ResType, read.Value.Entries[i].ResType);
    EXPECT_EQ(side.Records[i].OffsetToResource, read.Value.Entries[i].OffsetToResource);
    EXPECT_EQ(side.Records[i].ResourceSize, read.Value.Entries[i].ResourceSize);
  }
  EXPECT_FALSE(combiner.CombineButtonEnabled()) << "side 2 is still empty";

  Load(2, left);  // the same pack may sit on both sides
  EXPECT_EQ(Names(2), Names(1));
  EXPECT_TRUE(combiner.CombineButtonEnabled());
  EXPECT_EQ(Shown(), (std::vector<std::string>{"OpenFile:OpenHAKDialog", "OpenFile:OpenHAKDialog"}));
  EXPECT_TRUE(prompter.Messages().empty());
}

TEST_F(CombinerTest, PackWithoutResourcesKeepsCombineDisabled) {
  Load(1, Pack("full.hak", TwoResources()));
  Load(2, Pack("empty.hak", TPackBuilder().Description("nothing here")));
  EXPECT_EQ(combiner.Side(2).FileLabel, "(empty.hak)");
  EXPECT_EQ(combiner.Side(2).Description, "nothing here");
  EXPECT_TRUE(combiner.Side(2).Records.empty());
  EXPECT_FALSE(combiner.CombineButtonEnabled());

  Load(2, Pack("full2.hak", TwoResources()));
  EXPECT_TRUE(combiner.CombineButtonEnabled());
}

// A load that fails in any way leaves the side exactly as it was, ticks included.
TEST_F(CombinerTest, FailedLoadKeepsTheSide) {
  std::vector<unsigned char> damaged = TwoResources().Bytes();
  SetLe32(damaged, 16, 1000);  // EntryCount: a key list far past the end of the file
  std::vector<unsigned char> cutData = TwoResources().Bytes();
  cutData.resize(cutData.size() - 1);  // the last resource runs past the end
  WriteAll(dir / "damaged.hak", damaged);
  WriteAll(dir / "cut.hak", cutData);
  WriteAll(dir / "zip.hak", std::string("PK\x03\x04 not a pack at all", 23));
  WriteAll(dir / "short.hak", std::string("HAK V1"));
  TwoResources().Signature("MOD ", "V1.0").WriteTo(dir / "module.hak");  // the editor's, not the combiner's
  fs::create_directory(dir / "folder.hak");

  // A refused pack: the one line as ever, then a blank line and the reader's reason.
  auto refused = [&](const char* file) {
    return std::string(kNotValidHAKMessage) + "\r\n\r\n" + VisibleText(ReadPack(dir / file).Reason());
  };
  const struct {
    const char* file;
    std::string message;
  } cases[] = {
      {"missing.hak", kFileDoesNotExist},
      {"folder.hak", kFileDoesNotExist},
      {"zip.hak", refused("zip.hak")},
      {"short.hak", refused("short.hak")},
      {"damaged.hak", refused("damaged.hak")},
      {"cut.hak", refused("cut.hak")},
      {"module.hak", std::string(kNotValidHAKMessage) +
                         "\r\n\r\nit is a MOD V1.0 pack; this window combines HAK V1.0 packs (the editor opens the others)"},
  };
  const fs::path good = Pack("good.hak", TwoResources());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Load(1, good);
    Load(2, good);
    Tick(1, {1});
    const combine::TSide before = combiner.Side(1);
    prompter.Clear();

    Load(1, dir / c.file);
    ASSERT_EQ(prompter.Log().size(), 2u);
    EXPECT_EQ(prompter.Log()[1].Kind, TMessageKind::Error);
    EXPECT_EQ(prompter.Log()[1].Buttons, TButtons::Ok);
    EXPECT_EQ(prompter.Messages(), std::vector<std::string>{c.message});
    const combine::TSide& after = combiner.Side(1);
    EXPECT_EQ(after.Path, before.Path);
    EXPECT_EQ(after.FileLabel, before.FileLabel);
    EXPECT_EQ(after.Description, before.Description);
    EXPECT_EQ(Names(1), (std::vector<std::string>{"alpha.txt", "beta.2da"}));
    EXPECT_EQ(after.Ticks, (std::vector<bool>{false, true}));
    EXPECT_TRUE(combiner.CombineButtonEnabled());
  }
}

#ifndef _WIN32
// A pack in a folder the user may not enter is told as unreadable, naming it, not as missing; by
// every load (button, drop, command line), and the side keeps what it had.
TEST_F(CombinerTest, UnreadableFolderIsToldAsSuch) {
  if (::geteuid() == 0) GTEST_SKIP() << "root enters every folder";
  fs::create_directory(dir / "closed");
  const fs::path hidden = Pack("closed/a.hak", TwoResources());
  const fs::path good = Pack("good.hak", TwoResources());
  Load(1, good);
  fs::permissions(dir / "closed", fs::perms::none);
  const std::string expected = "Cannot open file \"" + hidden.string() + "\": Permission denied";
  const std::function<void()> loads[] = {
      [&] { Load(1, hidden); },
      [&] { Told(combiner.LoadChosenHAKFile(hidden.string(), 1)); },
      [&] { Told(combiner.LoadStartHAKFile(hidden.string(), 1)); },
  };
  for (const auto& load : loads) {
    prompter.Clear();
    try {
      load();
      ADD_FAILURE() << "no error";
    } catch (const TFileError& error) {
      EXPECT_EQ(error.what(), expected);
    }
    EXPECT_EQ(prompter.Messages(), std::vector<std::string>{}) << "not told as a missing file";
    EXPECT_EQ(combiner.Side(1).Path, good);
  }
  fs::permissions(dir / "closed", fs::perms::owner_all);
}
#endif

// The Load button sets the Combine button from both sides' records after every load that reached
// the pack, also a refused one; a missing file, a cancel and a failing read leave it as it was.
// The starting state is made stale on purpose (the editor's reload does not re-evaluate the rule),
// so "left alone" and "set by the rule" give different answers.
TEST_F(CombinerTest, CombineButtonFollowsTheRuleAfterEachLoad) {
  const fs::path left = Pack("left.hak", TwoResources());
  const fs::path right = Pack("right.hak", TwoResources());
  WriteAll(dir / "text.hak", std::string("just some text"));
  const bool canReadProc = fs::is_regular_file("/proc/self/mem");

  const struct {
    const char* name;
    std::function<void()> act;
    bool enabled;
  } cases[] = {
      {"open dialog cancelled",
       [&] {
         prompter.Text(std::nullopt);
         Told(combiner.LoadHAKButtonClick(2));
       },
       true},
      {"empty path", [&] { Load(2, ""); }, true},
      {"no such file", [&] { Load(2, dir / "missing.hak"); }, true},
      {"a file that cannot be read",
       [&] {
         if (!canReadProc) return;
         EXPECT_THROW(Load(2, "/proc/self/mem"), TFileError);
       },
       true},
      {"not a HAK pack", [&] { Load(2, dir / "text.hak"); }, false},
      {"valid pack", [&] { Load(2, right); }, false},
      {"valid pack on the stale side", [&] { Load(1, right); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(1, left);
    Load(2, right);
    Pack("left.hak", TPackBuilder());  // side 1's file now holds no resources
    ReloadSides();
    ASSERT_TRUE(combiner.Side(1).Records.empty());
    ASSERT_TRUE(combiner.CombineButtonEnabled());

    c.act();
    EXPECT_EQ(combiner.CombineButtonEnabled(), c.enabled);
    EXPECT_EQ(Names(2), (std::vector<std::string>{"alpha.txt", "beta.2da"}));
    TwoResources().WriteTo(left);
  }
  EXPECT_TRUE(prompter.AllAnswered());
}

TEST_F(CombinerTest, LoadingAgainClearsTicks) {
  const fs::path pack = Pack("p.hak", TwoResources());
  Load(1, pack);
  combiner.SelectAll(1);
  Load(1, pack);
  EXPECT_EQ(Ticks(1), (std::vector<bool>{false, false}));
}

// The editor's OK close reloads every side that holds a record, from what is on disk now, and
// leaves the Combine button alone.
TEST_F(CombinerTest, ReloadSidesReloadsSidesWithRecords) {
  const fs::path left = Pack("left.hak", TwoResources());
  const fs::path empty = Pack("empty.hak", TPackBuilder());
  Load(1, left);
  Load(2, empty);
  Tick(1, {0, 1});
  ASSERT_FALSE(combiner.CombineButtonEnabled());

  Pack("left.hak", TPackBuilder().Description("edited").Add("gamma", 10, "G"));
  Pack("empty.hak", TwoResources());
  ReloadSides();

  EXPECT_EQ(combiner.Side(1).Description, "edited");
  EXPECT_EQ(Names(1), std::vector<std::string>{"gamma.txt"});
  EXPECT_EQ(Ticks(1), std::vector<bool>{false});
  EXPECT_TRUE(combiner.Side(2).Records.empty()) << "a side without records is not reloaded";
  EXPECT_FALSE(combiner.CombineButtonEnabled());
  EXPECT_EQ(prompter.Log().size(), 2u) << "a reload asks nothing";

  fs::remove(left);  // a vanished pack is skipped quietly
  ReloadSides();
  EXPECT_EQ(Names(1), std::vector<std::string>{"gamma.txt"});
  EXPECT_TRUE(prompter.Messages().empty());
}

TEST_F(CombinerTest, SelectionCommandsChangeOnlyTheirSidesTicks) {
  const fs::path four =
      Pack("four.hak", TPackBuilder().Add("a", 10, "").Add("b", 10, "").Add("c", 10, "").Add("d", 10, ""));
  for (int side : {1, 2}) {
    SCOPED_TRACE(side);
    const int other = 3 - side;
    Load(side, four);
    Load(other, four);
    Tick(other, {3});
    const bool enabled = combiner.CombineButtonEnabled();

    Tick(side, {0, 2});
    combiner.ToggleSelection(side);
    EXPECT_EQ(Ticks(side), (std::vector<bool>{false, true, false, true}));
    combiner.SelectAll(side);
    EXPECT_EQ(Ticks(side), std::vector<bool>(4, true));
    combiner.UnselectAll(side);
    EXPECT_EQ(Ticks(side), std::vector<bool>(4, false));
    combiner.ToggleSelection(side);
    EXPECT_EQ(Ticks(side), std::vector<bool>(4, true));

    EXPECT_EQ(Ticks(other), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(combiner.CombineButtonEnabled(), enabled);
  }
}

TEST_F(CombinerTest, SelectionCommandsOnAnEmptyListDoNothing) {
  Load(1, Pack("full.hak", TwoResources()));
  Load(2, Pack("empty.hak", TPackBuilder()));
  for (int side : {1, 2}) {
    combiner.UnselectAll(side);
    combiner.ToggleSelection(side);
    combiner.SelectAll(side);
  }
  combiner.ToggleSelection(1);  // side 1: all ticked, then toggled back
  EXPECT_TRUE(combiner.Side(2).Ticks.empty());
  EXPECT_EQ(Ticks(1), (std::vector<bool>{false, false}));
  EXPECT_FALSE(combiner.CombineButtonEnabled());
  combiner.SetTicked(2, 7, true);  // no such line: nothing happens
  EXPECT_TRUE(combiner.Side(2).Ticks.empty());
}

// A line is marked when its file name, letter case ignored, stands on the other side; the marks
// follow every load, a refused one leaves them, and the editor's reload brings them up to date.
TEST_F(CombinerTest, ConflictsMarkNamesOnBothSides) {
  const fs::path left = Pack("left.hak", TPackBuilder().Add("a", 2002, "1").Add("Shared", 2002, "2").Add("c", 3, "3"));
  const fs::path right =
      Pack("right.hak", TPackBuilder().Add("SHARED", 2002, "4").Add("c", 2002, "5").Add("A", 2002, "6"));
  Load(1, left);
  EXPECT_EQ(combiner.Conflicts(1), std::vector<bool>(3, false)) << "nothing stands on the empty side";
  EXPECT_TRUE(combiner.Conflicts(2).empty());

  Load(2, right);
  EXPECT_EQ(combiner.Conflicts(1), (std::vector<bool>{true, true, false})) << "c.tga is not c.mdl";
  EXPECT_EQ(combiner.Conflicts(2), (std::vector<bool>{true, false, true}));

  const fs::path bad = dir / "bad.hak";
  WriteAll(bad, std::string("not a pack"));
  Load(2, bad);
  EXPECT_EQ(combiner.Conflicts(2), (std::vector<bool>{true, false, true})) << "a refused load changes nothing";

  Load(2, Pack("other.hak", TPackBuilder().Add("x", 2002, "7").Add("x", 2002, "8")));
  EXPECT_EQ(combiner.Conflicts(1), std::vector<bool>(3, false));
  EXPECT_EQ(combiner.Conflicts(2), (std::vector<bool>{false, false})) << "namesakes on one side are not marked";

  Pack("other.hak", TPackBuilder().Add("C", 3, "9"));
  ReloadSides();
  EXPECT_EQ(combiner.Conflicts(1), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(combiner.Conflicts(2), std::vector<bool>{true});
}

// A change of table names both sides' records anew and keeps their ticks and marks; later loads
// use the new table.
TEST_F(CombinerTest, ATableChangeNamesTheSidesAnewKeepingTicks) {
  Load(1, Pack("left.hak", TPackBuilder().Add("c_wyvern", 2060, "1").Add("map", 2080, "2").Add("x", 0x10002, "3")));
  Load(2, Pack("right.hak", TPackBuilder().Add("C_WYVERN", 2060, "4").Add("map", 2002, "5")));
  Tick(1, {0, 2});
  Tick(2, {1});
  EXPECT_EQ(Names(1), (std::vector<std::string>{"c_wyvern.2060", "map.2080", "x.65538"}));

  combiner.SetTypeTable(ExtendedTypes());
  EXPECT_TRUE(combiner.Types() == ExtendedTypes());
  EXPECT_EQ(Names(1), (std::vector<std::string>{"c_wyvern.ssf", "map.png", "x.65538"}));
  EXPECT_EQ(Names(2), (std::vector<std::string>{"C_WYVERN.ssf", "map.mdl"}));
  EXPECT_EQ(Ticks(1), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(Ticks(2), (std::vector<bool>{false, true}));
  EXPECT_EQ(combiner.Conflicts(1), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(combiner.Conflicts(2), (std::vector<bool>{true, false}));
  EXPECT_EQ(combiner.Side(1).Loads, 1u) << "the side's records are the same records";

  Load(2, Pack("more.hak", TPackBuilder().Add("map", 2080, "6")));
  EXPECT_EQ(Names(2), std::vector<std::string>{"map.png"});
  EXPECT_EQ(combiner.Conflicts(1), (std::vector<bool>{false, true, false}));

  combiner.SetTypeTable(StandardTypes());
  EXPECT_EQ(Names(1), (std::vector<std::string>{"c_wyvern.2060", "map.2080", "x.65538"}));
  EXPECT_EQ(combiner.Conflicts(2), std::vector<bool>{true});
}

}  // namespace
}  // namespace tarnwick::testing
