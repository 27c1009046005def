// The Combine command: the checks before writing, the bytes written, and what failures leave behind.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "CombinerFixture.h"
#include "format/PackReader.h"
#include "format/Text.h"
#include "platform/File.h"
#include "support/ExpectedLayout.h"

namespace tarnwick::testing {
namespace {

using combine::kCombinedSuccessfully;
using combine::kMayNotOverwrite;
using combine::kSameNameTicked;
using combine::kSelectFromBoth;
namespace fs = std::filesystem;

std::vector<unsigned char> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<unsigned char> Slice(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t length) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + length)};
}

class CombineTest : public CombinerTest {
 protected:
  // Clicks Combine with the save dialog answering `target` and the description dialog `description`.
  void Combine(const fs::path& target, const std::string& description) {
    prompter.Text(target.string());
    prompter.Text(description);
    Told(combiner.CombineButtonClick());
  }
  void LoadBoth(const TPackBuilder& left, const TPackBuilder& right) {
    Load(1, Pack("left.hak", left));
    Load(2, Pack("right.hak", right));
    prompter.Clear();
  }
  void ExpectSucceeded() {
    EXPECT_EQ(prompter.Messages(), std::vector<std::string>{kCombinedSuccessfully});
    if (!prompter.Log().empty()) {
      EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Information);
    }
    EXPECT_EQ(window.Events, (std::vector<std::string>{"Begin busy=1", "End busy=1"}));
    EXPECT_FALSE(combiner.Busy());
  }
};

TEST_F(CombineTest, WritesTheWorkedExampleByteForByte) {
  LoadBoth(TPackBuilder().Add("a", 10, "0123456789"), TPackBuilder().Add("b", 2017, "abcdefghijklmnopqrst"));
  Tick(1, {0});
  Tick(2, {0});
  Combine(dir / "out.hak", "xyz");
  ExpectSucceeded();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"SaveFile:SaveHAKDialog",
                                               "Description:", std::string("Message:") + kCombinedSuccessfully}));

  const std::vector<unsigned char> expected =
      WrittenLayout("xyz", {{NameBytes("a"), 10, "0123456789"}, {NameBytes("b"), 2017, "abcdefghijklmnopqrst"}});
  EXPECT_EQ(ReadAll(dir / "out.hak"), expected);

  // Success leaves the ticks; the same ticks and description write the same bytes again.
  EXPECT_EQ(Ticks(1), std::vector<bool>{true});
  Combine(dir / "again.hak", "xyz");
  EXPECT_EQ(ReadAll(dir / "again.hak"), expected);
  EXPECT_EQ(DirectoryListing(), (std::vector<std::string>{"again.hak", "left.hak", "out.hak", "right.hak"}));
}

// Side 1's ticked lines in list order, then side 2's; ResID counts 0..n-1; the data follow in the
// same order back to back, size-0 resources included; ResRef and ResType are copied as read.
TEST_F(CombineTest, WritesTickedEntriesInOrderWithTheirBytes) {
  const std::vector<unsigned char> rawName = {'r', 'a', 'w', 0, 'J', 'U', 'N', 'K', 0, 0, 0, 0, 0, 0, 0, 1};
  const std::uint32_t unknownType = 0x00010002;
  LoadBoth(TPackBuilder()
               .Add("one", 10, "AAAA")
               .Add("skipped", 10, "SKIP")
               .Add("nothing", 10, "")
               .AddRaw(rawName, unknownType, "RAWDATA"),
           TPackBuilder().Add("two", 2017, "BBB").Add("gap", 10, "GG").Add("last", 4, ""));
  Tick(2, {2, 0});
  Tick(1, {3, 0, 2});
  Combine(dir / "out.hak", "d");
  ExpectSucceeded();

  EXPECT_EQ(ReadAll(dir / "out.hak"), WrittenLayout("d", {{NameBytes("one"), 10, "AAAA"},
                                                          {NameBytes("nothing"), 10, ""},
                                                          {rawName, unknownType, "RAWDATA"},
                                                          {NameBytes("two"), 2017, "BBB"},
                                                          {NameBytes("last"), 4, ""}}));
}

// A pack may hold two resources with one file name; the ticked line brings its own record's bytes.
TEST_F(CombineTest, TickedLineWritesItsOwnRecord) {
  LoadBoth(TPackBuilder().Add("dup", 10, "first").Add("dup", 10, "second"), TPackBuilder().Add("other", 10, "o"));
  Tick(1, {1});
  Tick(2, {0});
  Combine(dir / "out.hak", "");
  ExpectSucceeded();
  const TPackRead read = ReadPack(dir / "out.hak");
  ASSERT_TRUE(read.Ok());
  ASSERT_EQ(read.Value.Entries.size(), 2u);
  const std::vector<unsigned char> out = ReadAll(dir / "out.hak");
  EXPECT_EQ(Slice(out, read.Value.Entries[0].OffsetToResource, read.Value.Entries[0].ResourceSize), Bytes("second"));
}

TEST_F(CombineTest, StoresTheDescriptionWithoutCRsAsSingleBytes) {
  const struct {
    const char* typed;  // UTF-8, as the description dialog gives it
    std::string stored;
  } cases[] = {
      {"", ""},
      {"abcde\r\nfghij", "abcde\nfghij"},
      {"a\r\r\nb\r", "a\nb"},
      {"caf\u00e9 \u20ac", "caf\xE9 \x80"},
  };
  LoadBoth(TPackBuilder().Add("a", 10, "A"), TPackBuilder().Add("b", 10, "B"));
  Tick(1, {0});
  Tick(2, {0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Combine(dir / "out.hak", c.typed);
    const std::vector<unsigned char> out = ReadAll(dir / "out.hak");
    EXPECT_EQ(GetLe32(out, 163), c.stored.size()) << "StringSize";
    EXPECT_EQ(Slice(out, 167, c.stored.size()), Bytes(c.stored));
    EXPECT_EQ(GetLe32(out, 24), 167 + c.stored.size()) << "OffsetToKeyList";
  }
}

TEST_F(CombineTest, RefusesTwoTickedEntriesWithOneFileName) {
  using TNames = std::vector<std::string>;
  const struct {
    const char* name;
    TNames side1;
    std::initializer_list<std::size_t> ticks1;
    TNames side2;
    std::initializer_list<std::size_t> ticks2;
    bool refused;
  } cases[] = {
      {"across the sides, other letter case", {"Alpha"}, {0}, {"ALPHA"}, {0}, true},
      {"the side-2 namesake is not ticked", {"alpha"}, {0}, {"alpha", "beta"}, {1}, false},
      {"side 2 holds the name twice, the second ticked", {"alpha"}, {0}, {"alpha", "beta", "ALPHA"}, {2}, true},
      {"one side holds the name twice, both ticked", {"dup", "DUP"}, {0, 1}, {"x"}, {0}, true},
      {"side 2 holds the name twice, both ticked", {"a"}, {0}, {"dup", "dup"}, {0, 1}, true},
      {"one side holds the name twice, one ticked", {"dup", "dup"}, {1}, {"x"}, {0}, false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPackBuilder left, right;
    for (const std::string& name : c.side1) left.Add(name, 10, name);
    for (const std::string& name : c.side2) right.Add(name, 10, name);
    LoadBoth(left, right);
    Tick(1, c.ticks1);
    Tick(2, c.ticks2);
    window.Events.clear();
    const fs::path target = dir / ("out" + std::to_string(run++) + ".hak");
    if (c.refused) {
      Told(combiner.CombineButtonClick());
      EXPECT_EQ(Shown(), TNames{std::string("Message:") + kSameNameTicked});
      EXPECT_EQ(prompter.Log().at(0).Kind, TMessageKind::Warning);
      EXPECT_TRUE(window.Events.empty());
      EXPECT_FALSE(fs::exists(target));
    } else {
      Combine(target, "");
      ExpectSucceeded();
      EXPECT_EQ(ReadPack(target).Value.Entries.size(), c.ticks1.size() + c.ticks2.size());
    }
  }
  EXPECT_TRUE(prompter.AllAnswered());
}

TEST(FindDuplicateTest, GivesThePairWhoseSecondItemComesFirst) {
  const auto entry = [](const char* name, std::uint32_t type) {
    TPackEntry made;
    made.ResRef = ResRefFromName(name);
    made.ResType = type;
    return made;
  };
  const TPackEntry a = entry("a", 10), b = entry("b", 10), upperB = entry("B", 10), upperA = entry("A", 10),
                   a2da = entry("a", 2017);
  const std::vector<combine::TCombineItem> items = {{"x", &a}, {"x", &b}, {"y", &a2da}, {"y", &upperB}, {"y", &upperA}};
  EXPECT_EQ(combine::FindDuplicate(items, StandardTypes()), (std::pair<std::size_t, std::size_t>{1, 3}));
  EXPECT_FALSE(combine::FindDuplicate(std::span(items).first(3), StandardTypes()).has_value());
  EXPECT_FALSE(combine::FindDuplicate(std::span<const combine::TCombineItem>(), StandardTypes()).has_value());
  // Resources to write are compared the same way.
  const std::vector<TOutputResource> resources = combine::ResourcesOf(items);
  EXPECT_EQ(combine::FindDuplicate(resources, StandardTypes()), (std::pair<std::size_t, std::size_t>{1, 3}));
}

// Steps that stop before writing: nothing is created, the window is never locked, the sources stay.
TEST_F(CombineTest, RefusesMissingTicksAndEitherSourceAsTarget) {
  LoadBoth(TPackBuilder().Add("a", 10, "A"), TPackBuilder().Add("b", 10, "B"));
  const fs::path left = dir / "left.hak", right = dir / "right.hak";
  fs::create_directory(dir / "sub");
  testing::LinkTo(right, dir / "link.hak");
  fs::create_hard_link(left, dir / "hard.hak");
  const auto leftBytes = ReadAll(left), rightBytes = ReadAll(right);
  const auto listing = DirectoryListing();
  const std::string upperLeft = (dir.Path() / "LEFT.HAK").string();
  const std::string upperRight = (dir.Path() / "Right.Hak").string();

  const struct {
    const char* name;
    std::initializer_list<std::size_t> ticks1, ticks2;
    std::string target;  // empty: the save dialog is not reached
    const char* message;
  } cases[] = {
      {"no tick on side 1", {}, {0}, "", kSelectFromBoth},
      {"no tick on side 2", {0}, {}, "", kSelectFromBoth},
      {"no tick at all", {}, {}, "", kSelectFromBoth},
      {"side 1's path in other letter case", {0}, {0}, upperLeft, kMayNotOverwrite},
      {"side 2's path in other letter case", {0}, {0}, upperRight, kMayNotOverwrite},
      {"a link to side 2's pack", {0}, {0}, (dir / "link.hak").string(), kMayNotOverwrite},
      {"side 1's pack through ..", {0}, {0}, (dir.Path() / "sub" / ".." / "left.hak").string(), kMayNotOverwrite},
      {"a second hard link to side 1's pack", {0}, {0}, (dir / "hard.hak").string(), kMayNotOverwrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    combiner.UnselectAll(1);
    combiner.UnselectAll(2);
    Tick(1, c.ticks1);
    Tick(2, c.ticks2);
    prompter.Clear();
    std::vector<std::string> shown;
    if (!c.target.empty()) {
      prompter.Text(c.target);
      shown.push_back("SaveFile:SaveHAKDialog");
    }
    shown.push_back(std::string("Message:") + c.message);
    Told(combiner.CombineButtonClick());
    EXPECT_EQ(Shown(), shown);
    EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Warning);
    EXPECT_TRUE(window.Events.empty());
    EXPECT_EQ(DirectoryListing(), listing);
    EXPECT_EQ(ReadAll(left), leftBytes);
    EXPECT_EQ(ReadAll(right), rightBytes);
  }
  EXPECT_TRUE(prompter.AllAnswered());
}

TEST_F(CombineTest, CancelOrAnUnstorableDescriptionCreatesNothing) {
  LoadBoth(TPackBuilder().Add("a", 10, "A"), TPackBuilder().Add("b", 10, "B"));
  Tick(1, {0});
  Tick(2, {0});
  const auto listing = DirectoryListing();
  const std::string target = (dir / "out.hak").string();
  const struct {
    const char* name;
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> shown;
  } cases[] = {
      {"save dialog cancelled", {std::nullopt}, {"SaveFile:SaveHAKDialog"}},
      {"save dialog gave no path", {""}, {"SaveFile:SaveHAKDialog"}},
      {"description cancelled", {target, std::nullopt}, {"SaveFile:SaveHAKDialog", "Description:"}},
      {"description outside windows-1252",
       {target, "plain \u65e5\u672c"},
       {"SaveFile:SaveHAKDialog", "Description:", std::string("Message:") + kDescriptionNotStorable}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompter.Clear();
    for (const auto& answer : c.answers) prompter.Text(answer);
    Told(combiner.CombineButtonClick());
    EXPECT_EQ(Shown(), c.shown);
    if (c.shown.size() == 3) {
      EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Error);
    }
    EXPECT_TRUE(window.Events.empty());
    EXPECT_EQ(DirectoryListing(), listing);
  }
}

// The records of a side locate bytes in its pack as it was loaded. A pack rewritten since, with its
// resources elsewhere, is not read at the old places: the combine refuses until it is loaded again.
TEST_F(CombineTest, APackRewrittenSinceItWasLoadedIsRefused) {
  LoadBoth(TPackBuilder().Add("a", 10, "AAAA").Add("b", 10, "BBBB"), TPackBuilder().Add("c", 10, "CC"));
  Tick(1, {1});
  Tick(2, {0});
  // Rewritten as the editor's save does it: a new file renamed over the pack, same length.
  TPackBuilder().Add("b", 10, "BBBB").Add("a", 10, "AAAA").WriteTo(dir / "new.hak");
  fs::rename(dir / "new.hak", dir / "left.hak");
  const auto listing = DirectoryListing();

  prompter.Text((dir / "out.hak").string());
  prompter.Text("description");
  const combine::TCombineOutcome outcome = combiner.CombineButtonClick();
  ASSERT_EQ(outcome.Kind, combine::TCombineOutcome::TKind::PackChanged);
  // Worded as the other writers word it, not as a failed read.
  EXPECT_EQ(
      outcome.Message(),
      (TMessage{TMessageKind::Error, "Unable to combine, because the HAK file \"" + (dir / "left.hak").string() +
                                         "\" has changed on disk since it was loaded. Load it again, then combine."}));
  EXPECT_EQ(window.Events, (std::vector<std::string>{"Begin busy=1", "End busy=1"}));
  EXPECT_FALSE(combiner.Busy());
  EXPECT_EQ(DirectoryListing(), listing);

  ReloadSides();
  Tick(1, {1});
  Tick(2, {0});
  window.Events.clear();
  prompter.Clear();
  Combine(dir / "out.hak", "description");
  ExpectSucceeded();
  TPackRead read = ReadPack(dir / "out.hak");
  ASSERT_TRUE(read.Ok());
  ASSERT_EQ(read.Value.Entries.size(), 2u);
  const std::vector<unsigned char> out = ReadAll(dir / "out.hak");
  EXPECT_EQ(NameFromResRef(read.Value.Entries[0].ResRef), "a");
  EXPECT_EQ(Slice(out, read.Value.Entries[0].OffsetToResource, 4), Bytes("AAAA"));
}

// The writer that tarnwick-cli combine shares: a pack rewritten while the combine already writes
// (here once the first pack's bytes are in) is refused when it is opened for its own bytes.
TEST_F(CombineTest, APackRewrittenWhileTheCombineWritesIsRefusedWhenOpened) {
  const fs::path left = Pack("left.hak", TPackBuilder().Add("a", 10, "AAAA"));
  const fs::path right = Pack("right.hak", TPackBuilder().Add("b", 10, "BBBB"));
  std::vector<std::vector<combine::tHAKFileRecord>> records;
  std::vector<combine::TCombineItem> items;
  for (const fs::path& pack : {left, right}) {
    const TPackRead read = ReadPack(pack);
    ASSERT_TRUE(read.Ok());
    records.push_back(combine::RecordsFrom(read.Value, StandardTypes()));
    items.push_back({TSourcePath(pack, read.Value.Stamp), nullptr});
  }
  for (std::size_t i = 0; i < items.size(); ++i) items[i].Entry = &records[i].front();
  bool rewritten = false;
  auto rewriteRight = [&](std::uint64_t, std::uint64_t) {
    if (rewritten) return;
    rewritten = true;
    TPackBuilder().Add("b", 10, "XXXX").Add("c", 10, "CCCC").WriteTo(dir / "new.hak");
    fs::rename(dir / "new.hak", right);
  };
  try {
    combine::WriteCombinedPack(dir / "out.hak", "", items, rewriteRight);
    ADD_FAILURE() << "no error";
  } catch (const TFileChanged& changed) {
    EXPECT_EQ(changed.what(), (TPackChanged{right, TChangedDuring::Combine}.Text()));
  }
  EXPECT_TRUE(rewritten);
  EXPECT_EQ(DirectoryListing(), (std::vector<std::string>{"left.hak", "right.hak"}));
}

// A write that fails throws after the window is unlocked and Busy cleared, and leaves nothing
// half-written: no new file at the target, an existing target unchanged, no temporary file.
TEST_F(CombineTest, FailedWriteLeavesNothingBehindAndUnlocks) {
  const TPackBuilder leftPack = TPackBuilder().Add("a", 10, "AAAA").Add("z", 10, "ZZZZZZ");
  const fs::path left = dir / "left.hak";
  WriteAll(dir / "plain.txt", std::string("a regular file"));
  fs::create_directory(dir / "folder.hak");
  const std::string oldBytes = "an older pack that must survive";
  auto existing = [&](const char* name, fs::perms perms) {
    WriteAll(dir / name, oldBytes);
    fs::permissions(dir / name, perms);
    return dir / name;
  };
  auto shrinkLeft = [&] { fs::resize_file(left, fs::file_size(left) - 3); };

  const struct {
    const char* name;
    std::function<fs::path()> prepare;  // gives the target
    const char* error;
    bool changed;  // an outcome, not an error of a file
  } cases[] = {
      {"target under a regular file", [&] { return dir / "plain.txt" / "out.hak"; }, "Cannot create file", false},
      {"target in a missing folder", [&] { return dir / "nowhere" / "out.hak"; }, "Cannot create file", false},
      {"target is a folder", [&] { return dir / "folder.hak"; }, "Cannot create file", false},
      {"read-only existing target",
       [&] { return existing("locked.hak", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read); },
       "Cannot create file", false},
      {"source shrank, new target",
       [&] {
         shrinkLeft();
         return dir / "out.hak";
       },
       "has changed on disk since it was loaded", true},
      {"source shrank, existing target",
       [&] {
         shrinkLeft();
         return existing("old.hak", fs::perms::owner_read | fs::perms::owner_write);
       },
       "has changed on disk since it was loaded", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadBoth(leftPack, TPackBuilder().Add("b", 10, "B"));
    Tick(1, {0, 1});
    Tick(2, {0});
    const fs::path target = c.prepare();
    const bool targetExisted = fs::exists(target);
    const fs::perms targetPerms = targetExisted ? fs::status(target).permissions() : fs::perms::none;
    const auto listing = DirectoryListing();
    window.Events.clear();

    prompter.Text(target.string());
    prompter.Text("description");
    std::string failure;
    try {
      const combine::TCombineOutcome outcome = combiner.CombineButtonClick();
      EXPECT_TRUE(c.changed) << "no error";
      EXPECT_EQ(outcome.Kind, combine::TCombineOutcome::TKind::PackChanged);
      if (std::optional<TMessage> message = outcome.Message()) failure = message->Text;
    } catch (const TFileError& error) {
      EXPECT_FALSE(c.changed) << "thrown: " << error.what();
      failure = error.what();
    }
    EXPECT_NE(failure.find(c.error), std::string::npos) << failure;
    EXPECT_EQ(window.Events, (std::vector<std::string>{"Begin busy=1", "End busy=1"}));
    EXPECT_FALSE(combiner.Busy());
    EXPECT_TRUE(combiner.FormCloseQuery());
    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_EQ(DirectoryListing(), listing);
    if (targetExisted && fs::is_regular_file(target)) {
      EXPECT_EQ(ReadAll(target), Bytes(oldBytes));
      EXPECT_EQ(fs::status(target).permissions(), targetPerms);
    }
  }

  // The window is usable again afterwards.
  LoadBoth(leftPack, TPackBuilder().Add("b", 10, "B"));
  Tick(1, {0});
  Tick(2, {0});
  window.Events.clear();
  Combine(dir / "fine.hak", "");
  ExpectSucceeded();
}

}  // namespace
}  // namespace tarnwick::testing
