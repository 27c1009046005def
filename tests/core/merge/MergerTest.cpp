// The logic behind Merge Packs without a window: the merge plan and what it writes, the stack with
// its ids and refusals, choices kept across a change of the stack, the identity check and the write
// as jobs on their workers, and the outcomes they end in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "analysis/Conflicts.h"
#include "analysis/SameBytes.h"
#include "contents/Tlk.h"
#include "format/PackReader.h"
#include "format/PackWriter.h"
#include "format/Text.h"
#include "merge/Merger.h"
#include "merge/Plan.h"
#include "merge/Report.h"
#include "merge/Tables.h"
#include "support/GffBuilder.h"
#include "support/PackBuilder.h"

namespace tarnwick::merge {
namespace {

using testing::TPackBuilder;
using TKind = TMergeOutcome::TKind;

const auto kNss = StandardTypeOf("nss");
const auto kMdl = StandardTypeOf("mdl");
const auto k2da = StandardTypeOf("2da");
const auto kTga = StandardTypeOf("tga");
const auto kUtc = StandardTypeOf("utc");

TEST(MergePlanTest, WritesTheChosenCopiesInTheStacksOrder) {
  testing::TTempDir dir;
  std::vector<TStackPack> packs;
  const std::vector<TPackBuilder> builders = {
      TPackBuilder().Add("a", 10, "a0").Add("b", 10, "b0"),
      TPackBuilder().Add("c", 10, "c1").Add("A", 10, "a1").Add("d", 10, "d1"),
      TPackBuilder().Add("b", 10, "b2").Add("e", 10, "e2").Add("B", 10, "b2'"),
  };
  for (std::size_t i = 0; i < builders.size(); ++i) {
    const auto path = builders[i].WriteTo(dir.Path() / ("p" + std::to_string(i) + ".hak"));
    packs.push_back({path, ReadPack(path).Value});
  }
  const TStack stack(std::move(packs));
  auto written = [&](const TMergePlan& plan) {
    const std::vector<TOutputResource> resources = MergedResources(stack, plan);
    {
      TOutputFile out(dir.Path() / "merged.hak", TOutputFile::TMode::Truncate);
      WritePack(out, "merged", resources);
      out.Close();
    }
    return testing::NamedContents(dir.Path() / "merged.hak");
  };
  EXPECT_EQ(written(WinnersPlan(stack)),
            (std::vector<std::string>{"a.txt=a0", "b.txt=b0", "c.txt=c1", "d.txt=d1", "e.txt=e2"}))
      << "the top pack in its order, then each next pack's resources that are not shadowed";
  EXPECT_EQ(written(LastCopiesPlan(stack)),
            (std::vector<std::string>{"c.txt=c1", "A.txt=a1", "d.txt=d1", "e.txt=e2", "B.txt=b2'"}))
      << "the last copy, the later one of a pack that holds a name twice, at its own place";

  TMergePlan plan = WinnersPlan(stack);
  const std::size_t a = 0, b = 1, c = 2;
  plan.Chosen[a] = 1;  // the second pack's "A"
  plan.Chosen[b] = 1;
  plan.Chosen[c] = TMergePlan::kExcluded;
  EXPECT_EQ(written(plan), (std::vector<std::string>{"A.txt=a1", "d.txt=d1", "b.txt=b2", "e.txt=e2"}))
      << "a chosen copy stands at its own place in its pack's order";

  const std::vector<TOutputResource> resources = MergedResources(stack, WinnersPlan(stack));
  EXPECT_EQ(resources[0].Source.Version(), stack.Packs()[0].Contents.Stamp) << "copied only from the version read";
  plan.Chosen[a] = 2;
  EXPECT_THROW(MergedResources(stack, plan), std::out_of_range);
  EXPECT_THROW(MergedResources(stack, TMergePlan{}), std::out_of_range);
}

TEST(MoveStepsTest, EachLineMovesOnePlaceAsFarAsTheLinesInItsWayLetIt) {
  using TSteps = std::vector<std::pair<std::size_t, std::size_t>>;
  const struct {
    const char* name;
    std::vector<std::size_t> places;
    int step;
    TSteps steps;  // {from, to} as a list's moveRows takes them
  } cases[] = {
      {"one up", {2}, -1, {{2, 1}}},
      {"one down: before the line after the next", {1}, 1, {{1, 3}}},
      {"the top line stays, and holds back the one below it", {0, 1, 3}, -1, {{3, 2}}},
      {"the bottom line stays, and holds back the one above it", {4, 3, 1}, 1, {{1, 3}}},
      {"a gap lets both move", {1, 3}, -1, {{1, 0}, {3, 2}}},
      {"nothing selected", {}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSteps steps;
    for (const TMoveStep& move : MoveSteps(c.places, c.step, 5)) steps.emplace_back(move.From, move.To);
    EXPECT_EQ(steps, c.steps);
  }
}

class MergerTest : public ::testing::Test {
 protected:
  MergerTest()
      : merger([this] {
          const std::lock_guard lock(mutex);
          ++wakes;
          woken.notify_all();
        }) {}

  // A stack in load order, top first. door.nss is in all three with other bytes in each, sword.mdl
  // in two with the same bytes, shield.mdl in the lower two with other bytes.
  void ThreePacks() {
    top = TPackBuilder()
              .Description("Top pack")
              .Add("door", kNss, "top door")
              .Add("sword", kMdl, "SWORD")
              .Add("top", k2da, "t")
              .WriteTo(dir.Path() / "top.hak")
              .string();
    base = TPackBuilder()
               .Add("DOOR", kNss, "base door")
               .Add("sword", kMdl, "SWORD")
               .Add("base", kTga, "b")
               .Add("shield", kMdl, "sh")
               .WriteTo(dir.Path() / "base.hak")
               .string();
    extra = TPackBuilder()
                .Add("shield", kMdl, "other")
                .Add("extra", kUtc, "e")
                .Add("door", kNss, "xtra door")
                .WriteTo(dir.Path() / "extra.hak")
                .string();
  }
  void AddThree() {
    ThreePacks();
    const std::vector<std::string> files{top, base, extra};
    EXPECT_TRUE(merger.Add(files, 0).empty());
    EXPECT_TRUE(merger.Rebuild());
  }
  // Takes the check's news as they come until it has ended.
  void WaitForCheck() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (merger.Checking()) {
      std::unique_lock lock(mutex);
      woken.wait_until(lock, until, [&] { return wakes > 0; });
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the check did not end";
      wakes = 0;
      lock.unlock();
      news.push_back(merger.TakeCheckNews());
    }
  }
  // The write as a window runs it, here on the test's thread.
  TMergeOutcome Write(const std::filesystem::path& target, std::string_view description) {
    TJobControl job;
    return merger.Write(target, description, job);
  }
  std::optional<TMergeOutcome> Refusal(const std::filesystem::path& target, std::string_view description) {
    std::variant<TMergeWrite, TMergeOutcome> prepared = merger.PrepareWrite(target, description);
    if (const TMergeOutcome* refusal = std::get_if<TMergeOutcome>(&prepared)) return *refusal;
    return std::nullopt;
  }
  std::optional<std::size_t> KeyOf(const std::string& name, std::uint32_t type) const {
    TPackEntry entry;
    entry.ResRef = ResRefFromName(name);
    entry.ResType = type;
    return merger.Stack()->Find(merge::KeyOf(entry));
  }
  std::string SourcePackOf(std::size_t key) const {
    return merger.Stack()->Packs()[merger.SourceOf(key).Pack].Path.filename().string();
  }
  std::vector<std::uint64_t> Ids() const {
    std::vector<std::uint64_t> ids;
    for (const TStackedPack& pack : merger.Packs()) ids.push_back(pack.Id);
    return ids;
  }

  testing::TTempDir dir;
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  std::vector<TCheckNews> news;
  TMerger merger;
  std::string top, base, extra;
};

TEST_F(MergerTest, APackIsAddedOnceAsTheVersionReadAndEveryOtherFileIsRefusedWithItsReason) {
  ThreePacks();
  const std::string bad = TPackBuilder().Signature("HAK ", "V2.0").WriteTo(dir.Path() / "bad.hak").string();
  const std::string missing = (dir.Path() / "missing.hak").string();
  const std::string link = (dir.Path() / "link.hak").string();
  testing::LinkTo(top, link);
  const std::vector<std::string> files{top, bad, missing, link, top, base};
  const std::vector<TAddRefusal> refusals = merger.Add(files, 0);
  ASSERT_EQ(merger.Packs().size(), 2u);
  EXPECT_EQ(merger.Packs()[0].Pack.Path, top);
  EXPECT_EQ(merger.Packs()[0].Pack.Contents.Stamp, TInputFile(top).Stamp());
  const struct {
    TAddRefusal::TKind kind;
    std::string file, text;
  } expected[] = {
      {TAddRefusal::TKind::Unreadable, bad, "ERROR: Not a valid HAK file.\n\"" + bad + "\": " + ReadPack(bad).Reason()},
      {TAddRefusal::TKind::Unreadable, missing, "Cannot open file \"" + missing + "\": No such file or directory"},
      {TAddRefusal::TKind::AlreadyStacked, link, "\"" + link + "\" is already in the stack."},
      {TAddRefusal::TKind::AlreadyStacked, top, "\"" + top + "\" is already in the stack."},
  };
  ASSERT_EQ(refusals.size(), std::size(expected));
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(refusals[i].Kind, expected[i].kind);
    EXPECT_EQ(refusals[i].File, expected[i].file);
    EXPECT_EQ(refusals[i].Text, expected[i].text);
  }

  // The file of a stacked pack written anew: adding it again is no refresh, the stack says why.
  TPackBuilder().Add("new", kMdl, "rewritten since").WriteTo(base);
  const std::vector<std::string> again{base};
  const std::vector<TAddRefusal> changed = merger.Add(again, 0);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].Kind, TAddRefusal::TKind::ChangedOnDisk);
  EXPECT_EQ(changed[0].Text,
            "\"" + base + "\" has changed on disk since it was read. Remove it from the stack and add it again.");
  EXPECT_EQ(merger.Packs().size(), 2u);
}

TEST_F(MergerTest, AModulesHakNamesThatAreNoPlainNamesAreToldAndNeverLookedFor) {
  // A pack above the modules folder that "../outside" would reach from the hak folder.
  std::filesystem::create_directories(dir / "game/modules");
  std::filesystem::create_directories(dir / "game/hak");
  TPackBuilder().Add("door", kNss, "x").WriteTo(dir / "game/outside.hak");
  TPackBuilder().Add("door", kNss, "y").WriteTo(dir / "game/hak/good.hak");
  const std::vector<unsigned char> ifo = testing::ModuleIfo({"good", "../outside", "gone"}, "a/b");
  const std::filesystem::path module = TPackBuilder()
                                           .Signature("MOD ", "V1.0")
                                           .Add("module", 2014, std::string(ifo.begin(), ifo.end()))
                                           .WriteTo(dir / "game/modules/m.mod");
  const TModuleRead read = merger.ReadModule(module);
  ASSERT_FALSE(read.Failure) << *read.Failure;
  ASSERT_EQ(read.Packs.size(), 2u);
  EXPECT_EQ(read.Packs[0].Path.filename(), "good.hak");
  EXPECT_EQ(read.MissingHaks, std::vector<std::string>{"gone"});
  EXPECT_EQ(MissingText(module, read),
            "\"" + Utf8Of(module) +
                "\" lists a hak that could not be found in the hak folder beside the modules folder; the stack holds "
                "the others:\ngone\n\n\"" +
                Utf8Of(module) +
                "\" lists names of haks or talk tables that are no plain names; they were not looked for:\n"
                "../outside (it holds \"/\")\na/b (it holds \"/\")");
}

TEST_F(MergerTest, IdsStayWithTheirPacksAsTheStackIsReorderedAndShrinks) {
  AddThree();
  const std::vector<std::uint64_t> ids = Ids();
  EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), 3u);
  const std::uint64_t version = merger.Version();
  EXPECT_TRUE(merger.Move(0, 1, 3));
  EXPECT_EQ(Ids(), (std::vector<std::uint64_t>{ids[1], ids[2], ids[0]}));
  EXPECT_TRUE(merger.Move(1, 2, 0));
  EXPECT_EQ(Ids(), (std::vector<std::uint64_t>{ids[2], ids[0], ids[1]}));
  EXPECT_FALSE(merger.Move(2, 2, 0)) << "past the end";
  EXPECT_FALSE(merger.Move(0, 1, 4));
  merger.Remove({1, 7});
  EXPECT_EQ(Ids(), (std::vector<std::uint64_t>{ids[2], ids[1]}));
  EXPECT_EQ(merger.Version(), version + 3);
  const std::vector<std::string> again{top};
  EXPECT_TRUE(merger.Add(again, 1).empty());
  EXPECT_EQ(Ids().size(), 3u);
  EXPECT_GT(Ids()[1], ids[2]) << "a pack added again is a new pack";
  EXPECT_TRUE(merger.Rebuild());
  EXPECT_FALSE(merger.Rebuild()) << "nothing changed since";
}

// What the user chose goes with its pack to the pack's new place; a choice of a pack that left the
// stack goes with it; an exclusion stays with its key.
TEST_F(MergerTest, ChoicesAndExclusionsAreKeptWithTheirPackAcrossAChangeOfTheStack) {
  AddThree();
  const std::size_t door = *KeyOf("door", kNss), topTable = *KeyOf("top", k2da), sword = *KeyOf("sword", kMdl);
  EXPECT_EQ(merger.CopyChoices(door).size(), 3u);
  merger.Choose(std::vector<std::size_t>{door, topTable, sword}, 2, 0);  // extra's copy
  merger.Exclude(std::vector<std::size_t>{topTable});
  EXPECT_EQ(SourcePackOf(door), "extra.hak");
  EXPECT_EQ(merger.StateOf(door), TKeyState::Chosen);
  EXPECT_EQ(SourcePackOf(sword), "top.hak") << "extra.hak holds no sword: as it was";
  EXPECT_EQ(merger.StateOf(topTable), TKeyState::Excluded);
  EXPECT_TRUE(merger.HasChoices());

  EXPECT_TRUE(merger.Move(0, 1, 2));  // top below base
  EXPECT_TRUE(merger.Rebuild());
  const std::size_t doorNow = *KeyOf("door", kNss);
  EXPECT_EQ(SourcePackOf(doorNow), "extra.hak");
  EXPECT_EQ(merger.StateOf(doorNow), TKeyState::Chosen);
  EXPECT_EQ(merger.StateOf(*KeyOf("top", k2da)), TKeyState::Excluded);
  EXPECT_EQ(SourcePackOf(*KeyOf("sword", kMdl)), "base.hak") << "the new top pack wins";

  merger.Remove({2});  // extra
  EXPECT_TRUE(merger.Rebuild());
  EXPECT_EQ(SourcePackOf(*KeyOf("door", kNss)), "base.hak");
  EXPECT_EQ(merger.StateOf(*KeyOf("door", kNss)), TKeyState::Checking);
  EXPECT_EQ(merger.StateOf(*KeyOf("top", k2da)), TKeyState::Excluded);

  merger.Reset(std::vector<std::size_t>{*KeyOf("top", k2da)});
  EXPECT_FALSE(merger.HasChoices());
}

TEST_F(MergerTest, TheCheckTellsWhichCopiesDifferAndTheReportIsTheConflictsText) {
  AddThree();
  EXPECT_TRUE(merger.Checking());
  EXPECT_FALSE(merger.ReportText(StandardTypes())) << "not before every clash is known";
  WaitForCheck();
  ASSERT_FALSE(news.empty());
  EXPECT_TRUE(news.back().Ended);
  std::size_t told = 0;
  for (const TCheckNews& each : news) told += each.Keys.size();
  EXPECT_EQ(told, 3u) << "each clash once";
  EXPECT_EQ(merger.StateOf(*KeyOf("door", kNss)), TKeyState::Differs);
  EXPECT_EQ(merger.StateOf(*KeyOf("sword", kMdl)), TKeyState::Identical);
  EXPECT_EQ(merger.StateOf(*KeyOf("shield", kMdl)), TKeyState::Differs);
  EXPECT_EQ(merger.StateOf(*KeyOf("top", k2da)), TKeyState::Unique);
  EXPECT_EQ(merger.DifferingCount(), 2u);
  EXPECT_TRUE(merger.Complete());

  analysis::TStackFiles files(*merger.Stack());
  std::vector<std::vector<bool>> answers;
  for (std::size_t key : merger.Stack()->Clashes()) answers.push_back(*analysis::SameAsWinner(files, key));
  EXPECT_EQ(merger.ReportText(StandardTypes()), analysis::ConflictsText(*merger.Stack(), answers, StandardTypes()));
}

TEST_F(MergerTest, ACheckThatFindsAPackChangedNamesItAndLeavesTheRestNotChecked) {
  ThreePacks();
  const std::vector<std::string> files{top, base, extra};
  merger.Add(files, 0);
  TPackBuilder().Add("new", kMdl, "rewritten since").WriteTo(base);
  merger.Rebuild();
  WaitForCheck();
  ASSERT_TRUE(news.back().Failure);
  EXPECT_EQ(*news.back().Failure,
            "\"" + base + "\" has changed on disk since it was read. Remove it from the stack and add it again.");
  EXPECT_EQ(merger.StateOf(*KeyOf("door", kNss)), TKeyState::Differs) << "other sizes: nothing to read";
  EXPECT_EQ(merger.StateOf(*KeyOf("sword", kMdl)), TKeyState::NotChecked);
  EXPECT_EQ(merger.UncheckedCount(), 2u);
  EXPECT_FALSE(merger.Complete());
  EXPECT_FALSE(merger.ReportText(StandardTypes()));
}

TEST_F(MergerTest, TheWriteEndsInAnOutcomeWithWhatItWroteAndDropped) {
  AddThree();
  WaitForCheck();
  const std::filesystem::path first = dir.Path() / "first.hak";
  TMergeOutcome outcome = Write(first, "Merged\r\nby hand");
  EXPECT_EQ(outcome.Kind, TKind::Written);
  EXPECT_EQ(outcome.Target, first);
  EXPECT_EQ(outcome.Written, 6u);
  EXPECT_EQ(outcome.Dropped, 4u);
  EXPECT_EQ(testing::NamedContents(first),
            (std::vector<std::string>{"door.nss=top door", "sword.mdl=SWORD", "top.2da=t", "base.tga=b",
                                      "shield.mdl=sh", "extra.utc=e"}));
  EXPECT_EQ(ReadPack(first).Value.StoredDescription, "Merged\nby hand");

  merger.Choose(std::vector<std::size_t>{*KeyOf("door", kNss)}, 2, 0);
  merger.Exclude(std::vector<std::size_t>{*KeyOf("top", k2da)});
  const std::filesystem::path second = dir.Path() / "second.hak";
  outcome = Write(second, "\xc3\xbc");  // ü, which windows-1252 holds
  EXPECT_EQ(outcome.Kind, TKind::Written);
  EXPECT_EQ(outcome.Written, 5u);
  EXPECT_EQ(outcome.Dropped, 5u);
  EXPECT_EQ(testing::NamedContents(second), (std::vector<std::string>{"sword.mdl=SWORD", "base.tga=b", "shield.mdl=sh",
                                                                      "extra.utc=e", "door.nss=xtra door"}));
  EXPECT_EQ(ReadPack(second).Value.StoredDescription, "\xfc");
}

TEST_F(MergerTest, AMergeIsRefusedBeforeItWritesAByte) {
  AddThree();
  std::filesystem::create_directory(dir.Path() / "other");
  testing::LinkTo(base, dir.Path() / "other" / "same.hak");
  for (const std::filesystem::path& target : {dir.Path() / "other" / "same.hak", dir.Path() / "BASE.HAK"}) {
    SCOPED_TRACE(target);
    const std::optional<TMergeOutcome> refusal = Refusal(target, "");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->Kind, TKind::TargetIsStacked);
    EXPECT_TRUE(merger.IsStacked(target));
  }
  EXPECT_FALSE(merger.IsStacked(dir.Path() / "new.hak"));
  EXPECT_EQ(merger.RefusalBeforeTarget("snow \xe2\x98\x83")->Kind, TKind::DescriptionNotStorable);
  EXPECT_FALSE(merger.RefusalBeforeTarget("ok"));
  std::vector<std::size_t> every(merger.KeyCount());
  std::iota(every.begin(), every.end(), 0);
  merger.Exclude(every);
  EXPECT_EQ(merger.RefusalBeforeTarget("ok")->Kind, TKind::NothingToMerge);
  EXPECT_EQ(Refusal(dir.Path() / "new.hak", "ok")->Kind, TKind::NothingToMerge);
  EXPECT_EQ(Write(dir.Path() / "new.hak", "ok").Kind, TKind::NothingToMerge);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4) << "nothing written";
}

TEST_F(MergerTest, ACancelledWriteLeavesTheTargetAsItWasAndAChangedPackFailsIt) {
  AddThree();
  WaitForCheck();
  const std::filesystem::path target = dir.Path() / "target.hak";
  testing::WriteAll(target, std::string("old contents"));
  {
    // Cancelled once the first bytes are written, as the window's Cancel does it.
    TJobControl job;
    job.Watch([&](std::uint64_t, std::uint64_t) { job.RequestCancel(); });
    EXPECT_EQ(merger.Write(target, "", job).Kind, TKind::Cancelled);
    EXPECT_GT(job.Reported().second, 0u);
  }
  EXPECT_EQ(testing::ReadAll(target),
            std::vector<unsigned char>({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4) << "the partial file is gone";

  TPackBuilder().Add("new", kMdl, "rewritten since").WriteTo(base);
  const TMergeOutcome outcome = Write(target, "");
  EXPECT_EQ(outcome.Kind, TKind::Failed);
  EXPECT_EQ(outcome.Text,
            "\"" + base + "\" has changed on disk since it was read. Remove it from the stack and add it again.");
  EXPECT_EQ(testing::ReadAll(target).size(), 12u);
}

// The merger goes while its workers run: they are stopped and joined first.
TEST_F(MergerTest, GoingAwayStopsItsWorkers) {
  ThreePacks();
  auto own = std::make_unique<TMerger>();
  const std::vector<std::string> files{top, base, extra};
  own->Add(files, 0);
  own->Rebuild();
  EXPECT_TRUE(own->Checking());
  own.reset();
}

// The counts are of what will be written: an exclusion takes its key out of every count but its
// own, a choice is counted as one and changes nothing else.
TEST_F(MergerTest, TheCountsAreOfWhatTheMergedPackWillHold) {
  EXPECT_EQ(CountsOf(merger).Resources, 0u) << "no stack";
  AddThree();
  WaitForCheck();
  auto counts = [this] {
    const TMergeCounts c = CountsOf(merger);
    return std::vector<std::size_t>{c.Resources, c.Clashes, c.Differ, c.Chosen, c.Excluded, c.Checked, c.AllClashes};
  };
  EXPECT_EQ(counts(), (std::vector<std::size_t>{6, 3, 2, 0, 0, 3, 3}));
  merger.Choose(std::vector<std::size_t>{*KeyOf("door", kNss)}, 2, 0);
  EXPECT_EQ(counts(), (std::vector<std::size_t>{6, 3, 2, 1, 0, 3, 3}));
  merger.Exclude(std::vector<std::size_t>{*KeyOf("shield", kMdl), *KeyOf("top", k2da)});
  EXPECT_EQ(counts(), (std::vector<std::size_t>{4, 2, 1, 1, 2, 3, 3}));
  merger.Exclude(std::vector<std::size_t>{*KeyOf("door", kNss)});
  EXPECT_EQ(counts(), (std::vector<std::size_t>{3, 1, 0, 0, 3, 3, 3})) << "an excluded choice is no choice";

  EXPECT_EQ(Write(dir.Path() / "merged.hak", "").Written, CountsOf(merger).Resources) << "the counts and the merged pack agree";
}

// A module at the bottom of its stack keeps its own resources: the keys whose copy is its own stay
// out of the merged pack (the haks' copies over it go in), unless the user chooses its copy or it
// is no longer left out; the counts, the report and the written pack agree.
TEST_F(MergerTest, TheLeftOutPacksOwnCopiesStayOutOfTheMergedPack) {
  AddThree();
  WaitForCheck();
  merger.SetLeftOut(merger.Packs()[2].Id);  // extra.hak, as Open Module leaves the module
  const std::size_t extraUtc = *KeyOf("extra", kUtc), shield = *KeyOf("shield", kMdl);
  EXPECT_EQ(merger.StateOf(extraUtc), TKeyState::LeftOut);
  EXPECT_EQ(merger.StateOf(shield), TKeyState::Differs) << "base.hak's copy wins over extra's";
  EXPECT_FALSE(merger.HasChoices()) << "leaving the module out is no choice to ask about";
  EXPECT_EQ(CountsOf(merger).Resources, 5u);
  EXPECT_EQ(CountsOf(merger).LeftOut, 1u);
  const std::string conflicts = *merger.ReportText(StandardTypes());
  EXPECT_EQ(MergeReport(merger, StandardTypes()),
            conflicts + "5 resources in the merged pack: 0 chosen, 0 excluded, 1 left in the module\n");
  const TMergeOutcome written = Write(dir.Path() / "merged.hak", "");
  ASSERT_EQ(written.Kind, TMergeOutcome::TKind::Written) << written.Text;
  EXPECT_EQ(written.Written, 5u);
  const TPackRead read = ReadPack(dir.Path() / "merged.hak");
  ASSERT_TRUE(read.Ok()) << read.Reason();
  for (const TPackEntry& entry : read.Value.Entries) EXPECT_NE(entry.ResType, kUtc);

  merger.Choose(std::vector<std::size_t>{shield}, 2, 0);
  EXPECT_EQ(merger.StateOf(shield), TKeyState::Chosen) << "the user's choice of its copy goes in";
  merger.SetLeftOut(std::nullopt);
  EXPECT_EQ(merger.StateOf(extraUtc), TKeyState::Unique);
  EXPECT_EQ(CountsOf(merger).Resources, 6u);
}

// The report is the conflicts text as its first part, byte for byte, then a line for each choice
// and exclusion and one with what the merged pack holds; without choices, the conflicts text alone.
TEST_F(MergerTest, TheReportAddsTheChoicesAndExclusionsAfterTheConflictsText) {
  AddThree();
  EXPECT_FALSE(MergeReport(merger, StandardTypes())) << "not before every clash is known";
  WaitForCheck();
  const std::string conflicts = *merger.ReportText(StandardTypes());
  EXPECT_EQ(MergeReport(merger, StandardTypes()), conflicts);

  merger.Choose(std::vector<std::size_t>{*KeyOf("door", kNss)}, 2, 0);
  merger.Choose(std::vector<std::size_t>{*KeyOf("sword", kMdl)}, 0, 0);
  merger.Exclude(std::vector<std::size_t>{*KeyOf("top", k2da)});
  EXPECT_EQ(MergeReport(merger, StandardTypes()), conflicts + "door.nss: " + extra + " chosen over " + top + "\n" +
                                                      "sword.mdl: " + top + " chosen\n" + "top.2da: excluded\n" +
                                                      "5 resources in the merged pack: 2 chosen, 1 excluded\n");
}

// A pack that holds a name twice: the choice names which of its copies.
TEST_F(MergerTest, TheReportNamesWhichCopyOfAPackWasChosen) {
  const std::string twice =
      TPackBuilder().Add("door", kNss, "one").Add("DOOR", kNss, "two").WriteTo(dir.Path() / "twice.hak").string();
  const std::string other = TPackBuilder().Add("door", kNss, "three").WriteTo(dir.Path() / "other.hak").string();
  const std::vector<std::string> files{other, twice};
  ASSERT_TRUE(merger.Add(files, 0).empty());
  merger.Rebuild();
  WaitForCheck();
  merger.Choose(std::vector<std::size_t>{0}, 1, 1);
  EXPECT_EQ(ChoicesText(merger, StandardTypes()), "DOOR.nss: " + twice + " (copy 2 in that pack) chosen over " + other +
                                                      "\n1 resource in the merged pack: 1 chosen, 0 excluded\n");
}

}  // namespace
}  // namespace tarnwick::merge

namespace tarnwick::merge {
namespace {

// The 2DA merge of a stack: the rows a winner hides, the pick of a conflict, and the merged table
// written in place of the copies.
TEST_F(MergerTest, MergedTablesGoIntoThePackInPlaceOfTheirCopies) {
  auto table = [](const std::string& rows) { return "2DA V2.0\n\nLABEL NAME\n0 Cat 1\n1 Dog 2\n" + rows; };
  const std::string b =
      TPackBuilder().Add("appearance", k2da, table("2 Lion 3\n")).WriteTo(dir.Path() / "b.hak").string();
  const std::string c = TPackBuilder()
                            .Add("appearance", k2da, table("2 Tiger 3\n"))
                            .Add("x", kNss, "x")
                            .WriteTo(dir.Path() / "c.hak")
                            .string();
  const std::string a = TPackBuilder().Add("appearance", k2da, table("")).WriteTo(dir.Path() / "a.hak").string();
  const std::vector<std::string> files{b, c, a};
  ASSERT_TRUE(merger.Add(files, 0).empty());
  merger.Rebuild();
  WaitForCheck();
  const std::size_t key = *KeyOf("appearance", k2da);
  EXPECT_EQ(merger.TableRowsText(key), "  row 2: changed in " + c + " (hidden)\n");
  EXPECT_NE(merger.ReportText(StandardTypes())->find("  row 2: changed in " + c + " (hidden)\n"), std::string::npos);

  TTableMerging tables(merger.Stack(), {});
  ASSERT_EQ(tables.Conflicts().size(), 1u);
  EXPECT_EQ(contents::ConflictText("appearance.2da", tables.Conflicts()[0].Conflict, tables.SourceNames(0)),
            "appearance.2da row 2: b.hak \"Lion\" vs c.hak \"Tiger\"");
  EXPECT_EQ(tables.SourcePaths(0), (std::vector<std::filesystem::path>{b, c, a}));
  EXPECT_EQ(tables.SummaryText(),
            "appearance.2da: 3 copies merged against a.hak, 3 rows, 1 to pick\n  row 2 from b.hak\n");
  // A base file named otherwise is the one table's base, and the summary says so.
  const std::filesystem::path mine = dir.Path() / "mine.2da";
  testing::WriteAll(mine, table(""));
  const TTableMerging renamed(merger.Stack(), {TTableBase::TKind::File, mine});
  EXPECT_EQ(renamed.SummaryText().substr(0, renamed.SummaryText().find('\n') + 1),
            "appearance.2da: " + mine.string() + " taken as its base, the one table merged\n");
  EXPECT_FALSE(tables.Complete());
  EXPECT_TRUE(tables.Result().empty()) << "a table with a conflict left is not put in";
  tables.Pick(0, 1);
  ASSERT_TRUE(tables.Complete());
  EXPECT_EQ(tables.Conflicts()[0].Picked, 1u);
  merger.UseMergedTables(tables.Result());
  EXPECT_EQ(merger.StateOf(key), TKeyState::Merged);
  EXPECT_EQ(ChoicesText(merger, StandardTypes()),
            "appearance.2da: a table merged from 3 copies\n2 resources in the merged pack: 0 chosen, 0 excluded\n");

  const auto target = dir.Path() / "merged.hak";
  ASSERT_EQ(Write(target, "d").Kind, TKind::Written);
  EXPECT_EQ(testing::NamedContents(target),
            (std::vector<std::string>{
                "appearance.2da=" + contents::WriteTwoDA(contents::ReadTwoDA(table("2 Tiger 3\n")).Value), "x.nss=x"}));
  const std::vector<std::size_t> keys{key};
  merger.Reset(keys);
  EXPECT_EQ(merger.StateOf(key), TKeyState::Differs) << "a reset takes the merged table out";
}

}  // namespace
}  // namespace tarnwick::merge

namespace tarnwick::merge {
namespace {

std::string TalkBytes(const std::vector<contents::TTlkTextEntry>& entries) {
  return contents::WriteTlk(contents::TlkFromEntries(0, entries));
}

// The talk tables two packs hold beside their 2DA tables: merged into the lowest pack's, the copies
// of a table both hold rewritten before their merge, a table one holds rewritten alone.
TEST_F(MergerTest, TalkTablesBesideThe2DATablesAreMergedWithTheirReferences) {
  constexpr std::uint32_t kTlk = contents::kTlkResType;
  auto feats = [](const std::string& rows) { return "2DA V2.0\n\nLABEL FEAT\n0 Alert 16777216\n" + rows; };
  const std::string mine = TPackBuilder()
                               .Add("mine", kTlk, TalkBytes({{0, "Alert", "", {}}, {1, "Dodge", "", {}}}))
                               .Add("feat", k2da, feats("1 Dodge 16777217\n"))
                               .Add("classes", k2da, "2DA V2.0\n\nLabel Name\n0 Monk 16777217\n1 Odd 16777299\n")
                               .WriteTo(dir.Path() / "mine.hak")
                               .string();
  const std::string cep = TPackBuilder()
                              .Add("cep", kTlk, TalkBytes({{0, "Alert", "", {}}, {1, "Cleave", "", {}}}))
                              .Add("feat", k2da, feats(""))
                              .WriteTo(dir.Path() / "cep.hak")
                              .string();
  const std::vector<std::string> files{mine, cep};
  ASSERT_TRUE(merger.Add(files, 0).empty());
  merger.Rebuild();
  WaitForCheck();

  TTableMerging tables(merger.Stack(), {});
  EXPECT_EQ(tables.TalkTableCount(), 2u);
  EXPECT_FALSE(tables.MergesTalk());
  tables.SetMergeTalk(true);
  // mine's Dodge moves to 2, past cep's end; the reference past mine's end is unresolved.
  EXPECT_NE(tables.SummaryText().find("talk tables merged into cep.tlk of cep.hak: 3 entries, 1 moved\n"
                                      "  mine.tlk in mine.hak 1 -> 2\n"),
            std::string::npos)
      << tables.SummaryText();
  ASSERT_EQ(tables.Unresolved().size(), 1u);
  EXPECT_EQ(tables.Unresolved()[0].Cell, "16777299");
  EXPECT_FALSE(tables.Complete()) << "nothing goes in while a reference is unresolved";

  tables.SetMergeTalk(false);
  EXPECT_EQ(tables.Result().size(), 1u) << "without the talk merge: the 2DA table alone";

  // With the reference fixed in the packs, the merge is complete: the merged feat.2da refers to
  // the moved entry, classes.2da too, and cep.tlk holds all three.
  merger.Remove(std::vector<std::size_t>{0});
  const std::string fixed = TPackBuilder()
                                .Add("mine", kTlk, TalkBytes({{0, "Alert", "", {}}, {1, "Dodge", "", {}}}))
                                .Add("feat", k2da, feats("1 Dodge 16777217\n"))
                                .Add("classes", k2da, "2DA V2.0\n\nLabel Name\n0 Monk 16777217\n")
                                .WriteTo(dir.Path() / "fixed.hak")
                                .string();
  const std::vector<std::string> fixedFiles{fixed};
  ASSERT_TRUE(merger.Add(fixedFiles, 0).empty());
  merger.Rebuild();
  WaitForCheck();
  TTableMerging again(merger.Stack(), {});
  again.SetMergeTalk(true);
  ASSERT_TRUE(again.Complete()) << again.SummaryText();
  std::map<std::string, std::string> bytes;
  for (const TMergedTable& table : again.Result())
    bytes[analysis::ListedName(*merger.Stack(), merger.Stack()->Copies(table.Key)[0], ExtendedTypes())] = table.Bytes;
  ASSERT_EQ(bytes.size(), 3u);
  EXPECT_EQ(contents::ReadTwoDA(bytes["feat.2da"]).Value.Cell(1, 1), "16777218");
  EXPECT_EQ(contents::ReadTwoDA(bytes["feat.2da"]).Value.Cell(0, 1), "16777216");
  EXPECT_EQ(contents::ReadTwoDA(bytes["classes.2da"]).Value.Cell(0, 1), "16777218");
  const contents::TTlk merged =
      contents::ReadTlk({reinterpret_cast<const unsigned char*>(bytes["cep.tlk"].data()), bytes["cep.tlk"].size()}).Value;
  EXPECT_EQ(merged.Text(1), "Cleave");
  EXPECT_EQ(merged.Text(2), "Dodge");
}

}  // namespace
}  // namespace tarnwick::merge
