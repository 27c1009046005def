// THAKFile: loading, display lines, rename, delete, injection and extraction.

#include <gtest/gtest.h>

#include <functional>

#include "ArchiveTestSupport.h"
#include "archive/HAKFile.h"
#include "format/Text.h"
#include "platform/File.h"
#include "support/PackBuilder.h"
#include "support/ScriptedPrompter.h"

namespace tarnwick::archive {
namespace {

using testing::ReadText;
using testing::TPackBuilder;
using testing::TScriptedPrompter;
using testing::TTempDir;

// Drives a THAKFile through small packs in throwaway directories and compares its records,
// outcomes, prompter messages and files on disk with literal expectations. The table-driven tests
// build a new object for each row, so no edit carries over, and name the row in failures through
// SCOPED_TRACE. Rename and delete work on the records alone, so their tests fill Records by hand.
// The extraction tests load a real pack first: a record with an empty SourcePath takes its bytes
// from that pack on disk, one with a path from its loose file.
constexpr std::uint32_t kMdl = 2002;
constexpr std::uint32_t kTga = 3;

// Gives the names in record order and in their stored single-byte form, so a test with accents
// would have to convert them to UTF-8 before comparing.
std::vector<std::string> Names(const THAKFile& file) {
  std::vector<std::string> names;
  for (const auto& record : file.Records) names.push_back(NameFromResRef(record.ResRef));
  return names;
}

TEST(HAKFileLoad, ReadsWhatThePackHolds) {
  struct TCase {
    const char* Case;
    TPackBuilder Pack;
    std::string Description;
    std::vector<std::string> Lines;
  };
  // A line reads "index: name.extension (size)". A type the table has no name for is shown as its
  // number: 5 gives "x.5", and 0x10002 gives 65536 + 2 = 65538, which proves that the type is not
  // cut to 16 bits, where it would be 2. The stored byte E9 is shown as the UTF-8 pair C3 A9. The
  // literals are split before the "e" because a hex escape swallows every hex digit that follows
  // it.
  std::vector<TCase> cases = {
      {"lower-case signature",
       TPackBuilder().Signature("hak ", "v1.0").Add("sword", kMdl, "abc"),
       "",
       {"0: sword.mdl (3)"}},
      {"no entries", TPackBuilder().Description("empty"), "empty", {}},
      {"LF and CR LF", TPackBuilder().Description("a\nb\r\nc"), "a\r\nb\r\r\nc", {}},
      {"16-character name, unknown type, high bytes",
       TPackBuilder()
           .Add("abcdefghijklmnop", kTga, "")
           .Add("x", 5, "1")
           .Add("\xE9p\xE9"
                "e",
                0x10002, "12"),
       "",
       {"0: abcdefghijklmnop.tga (0)", "1: x.5 (1)",
        "2: \xC3\xA9p\xC3\xA9"
        "e.65538 (2)"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TTempDir dir;
    std::string path = c.Pack.WriteTo(dir / "a.hak").string();
    THAKFile file(1);
    ASSERT_TRUE(file.LoadFromFile(path));
    EXPECT_EQ(file.HAKFileName, path);
    EXPECT_FALSE(file.Modified);
    // Each LF gains a CR in front, even one that already has one: the stored "b", CR, LF, "c"
    // comes back as "b", CR, CR, LF, "c".
    EXPECT_EQ(file.Description, c.Description);
    EXPECT_EQ(file.FillFileList(), c.Lines);
    // An empty SourcePath marks a record whose bytes lie in the pack; injection is what fills it.
    for (const auto& record : file.Records) EXPECT_TRUE(record.SourcePath.empty());
  }
}

// A load can fail in two ways: unusable content returns false and leaves a text in LoadFailure,
// while a file that is not there throws TFileError. Both must drop what the object held before.
TEST(HAKFileLoad, RefusedOrMissingPackLeavesObjectEmpty) {
  TTempDir dir;
  auto good = TPackBuilder().Description("d").Add("a", kMdl, "xyz").WriteTo(dir / "good.hak");
  auto damaged = TPackBuilder().Add("a", kMdl, "xyz").Bytes();
  damaged.resize(damaged.size() - 1);  // the resource runs past the end
  testing::WriteAll(dir / "damaged.hak", damaged);
  TPackBuilder().Signature("BIFF", "V1  ").WriteTo(dir / "other.hak");

  for (const char* name : {"damaged.hak", "other.hak", "missing.hak"}) {
    SCOPED_TRACE(name);
    THAKFile file(1);
    // The good pack goes in first so that the checks below prove clearing. On a new object they
    // would pass even if a failed load touched nothing.
    ASSERT_TRUE(file.LoadFromFile(good.string()));
    // Set by hand, since a load leaves it false and the last check could not otherwise tell a
    // reset from an untouched flag.
    file.Modified = true;
    if (std::string(name) == "missing.hak") {
      EXPECT_THROW(file.LoadFromFile((dir / name).string()), TFileError);
    } else {
      EXPECT_FALSE(file.LoadFromFile((dir / name).string()));
      EXPECT_FALSE(file.LoadFailure().empty());
    }
    EXPECT_TRUE(file.Records.empty());
    EXPECT_TRUE(file.Description.empty());
    EXPECT_TRUE(file.HAKFileName.empty());
    EXPECT_FALSE(file.Modified);
  }
}

TEST(HAKFileRename, AcceptsOrRefusesTheTypedName) {
  const std::string tooLong = "abcdefghijklmnopq";
  // Shows that the limit of 16 counts stored bytes: measured as typed, this name would be 32 long
  // and refused.
  const std::string sixteenAccents = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "\xC3\xA9";  // 16 stored bytes, 32 typed
    return s;
  }();
  struct TCase {
    const char* Case;
    std::optional<std::string> Answer;
    std::string Stored;  // name afterwards, single-byte
    TRenameOutcome Outcome;
    std::vector<std::string> Messages;
  };
  using enum TRenameOutcome;
  // Names are compared without regard to case, and only among records of the same type. "SWORD" is
  // the entry's own name, so nothing changes and the old spelling stays; "sHiElD" meets the other
  // mdl record and is refused; "HELM" meets only a tga record and is accepted.
  const std::vector<TCase> cases = {
      {"cancel", std::nullopt, "sword", Unchanged, {}},
      {"same name other case", "SWORD", "sword", Unchanged, {}},
      {"16 characters", "abcdefghijklmnop", "abcdefghijklmnop", Renamed, {}},
      {"16 stored bytes", sixteenAccents, std::string(16, '\xE9'), Renamed, {}},
      {"17 characters", tooLong, "sword", BadLength, {kNameLength}},
      {"empty", "", "sword", BadLength, {kNameLength}},
      {"taken by same type, other case", "sHiElD", "sword", NameInUse, {kNameInUse}},
      {"taken by another type only", "HELM", "HELM", Renamed, {}},
      {"not storable", "\xE6\x97\xA5", "sword", NotStorable, {NameNotStorableMessage("\xE6\x97\xA5")}},
      {"a control byte",
       "two\nlines",
       "sword",
       NotStorable,
       {"ERROR: The name \"two\\x0alines\" holds a control character, which no file name may hold."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    THAKFile file(1);
    // The inner braces hold the entry as a pack describes it, beginning with ResRef and type; the
    // empty pair after them is SourcePath.
    file.Records = {{{ResRefFromName("sword"), kMdl, 0, 0}, {}},
                    {{ResRefFromName("Shield"), kMdl, 0, 0}, {}},
                    {{ResRefFromName("helm"), kTga, 0, 0}, {}}};
    TScriptedPrompter prompter;
    prompter.Text(c.Answer);
    EXPECT_EQ(file.RenameEntry(0, prompter), c.Outcome);
    // The question is logged as title, label and initial text, so this also checks that the old
    // name is offered for editing.
    EXPECT_EQ(prompter.Log().front().Text, "Rename File|Enter new name:|sword");
    EXPECT_EQ(NameFromResRef(file.Records[0].ResRef), c.Stored);
    // Every refused or unchanged row expects "sword" to stay, so a changed name and a set flag
    // must go together.
    EXPECT_EQ(file.Modified, c.Stored != "sword");
    EXPECT_EQ(prompter.Messages(), c.Messages);
  }
}

// The whole array is compared, not the decoded name, so bytes left behind the new name's end would
// show. They would otherwise be carried along in the record.
TEST(HAKFileRename, NewNameReplacesEveryByteOfTheOldResRef) {
  THAKFile file(1);
  TResRef old{};
  // Joined from pieces because a literal with a NUL inside would end there when converted to a
  // string. The result has 4 + 1 + 10 = 15 bytes, which fits the field.
  std::string raw = std::string("long") + '\0' + "junkbehind";
  std::copy(raw.begin(), raw.end(), old.begin());
  file.Records = {{{old, kMdl, 0, 0}, {}}};
  TScriptedPrompter prompter;
  prompter.Text("ab");
  file.RenameEntry(0, prompter);
  EXPECT_EQ(file.Records[0].ResRef, ResRefFromName("ab"));
}

// With two records, -1 and 2 are the nearest indexes outside the range; they must neither remove
// anything nor set Modified. Deleting the last record leaves file name and description alone,
// unlike a failed load, which clears them.
TEST(HAKFileDelete, RemovesByIndexAndIgnoresBadOnes) {
  THAKFile file(1);
  file.HAKFileName = "/x/a.hak";
  file.Description = "d";
  file.Records = {{{ResRefFromName("a"), kMdl, 0, 0}, {}}, {{ResRefFromName("b"), kMdl, 0, 0}, {}}};
  file.DeleteEntry(-1);
  file.DeleteEntry(2);
  EXPECT_FALSE(file.Modified);
  file.DeleteEntry(0);
  EXPECT_EQ(Names(file), std::vector<std::string>{"b"});
  // Index 0 again: the later records move up after a delete, so this one is "b".
  file.DeleteEntry(0);
  EXPECT_TRUE(file.Records.empty());
  EXPECT_TRUE(file.Modified);
  EXPECT_EQ(file.HAKFileName, "/x/a.hak");
  EXPECT_EQ(file.Description, "d");
}

TEST(HAKFileInject, JudgesEachFileInTheOrderOfItsChecks) {
  TTempDir dir;
  struct TCase {
    std::string FileName;
    TInjectOutcome Outcome;
    std::string Message;  // empty: none
  };
  // The rows pin which check speaks first: "abcdefghijklmnopq.xyz" has both a 17-character name
  // and an unknown extension, and the length is what gets reported. A duplicate needs the same
  // name, whatever its case, and the same type, so "x.mdl" collides with the record "X" while
  // "x.tga" does not. A name without an extension is shown with a bare dot, as "readme.".
  const std::vector<TCase> cases = {
      {"abcdefghijklmnop.mdl", TInjectOutcome::Added, ""},
      {"abcdefghijklmnopq.mdl", TInjectOutcome::TooLong,
       "The file name \"abcdefghijklmnopq\" is too long. It must be 16 characters or less."},
      {"abcdefghijklmnopq.xyz", TInjectOutcome::TooLong,
       "The file name \"abcdefghijklmnopq\" is too long. It must be 16 characters or less."},
      {"x.mdl", TInjectOutcome::Duplicate, "Unable to inject \"x.mdl\", because it is already part of the HAK."},
      {"x.tga", TInjectOutcome::Added, ""},
      {"x.hak", TInjectOutcome::Unsupported, "x.hak is an unsupported file type."},
      {"readme", TInjectOutcome::Unsupported, "readme. is an unsupported file type."},
      {"\xC3\x89P\xC3\x89"
       "E.MDL",
       TInjectOutcome::Added, ""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9.2da",
       TInjectOutcome::Added, ""},
      {".mdl", TInjectOutcome::TooShort,
       "The file name \".mdl\" has no name before its extension. It must be 1 to 16 characters long."},
      {"\xE6\x97\xA5.mdl", TInjectOutcome::NotEncodable, NameNotStorableMessage("\xE6\x97\xA5.mdl")},
      {"bell\x07.mdl", TInjectOutcome::NotEncodable,
       "ERROR: The name \"bell\\x07.mdl\" holds a control character, which no file name may hold."},
      {"gone.mdl", TInjectOutcome::Vanished, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FileName);
#ifdef _WIN32
    if (HoldsControlByte(c.FileName)) continue;  // no file of Windows may have one in its name
#endif
    // The file gets five bytes, the size expected further down. The Vanished row gets no file, so
    // its path leads nowhere.
    if (c.Outcome != TInjectOutcome::Vanished)
      testing::WriteAll(dir.Path() / PathFromUtf8(c.FileName), std::string("12345"));
    THAKFile file(1);
    // Offset 200 and size 9 differ from the 0 and 5 expected of the injected record, so values
    // taken from the wrong record would show.
    file.Records = {{{ResRefFromName("X"), kMdl, 200, 9}, {}}};
    TScriptedPrompter prompter;
    // Converted explicitly both ways, because on Windows a path built from a narrow string is read
    // in the code page, not as UTF-8.
    const std::string path = Utf8Of(dir.Path() / PathFromUtf8(c.FileName));
    EXPECT_EQ(file.InjectFile(path, prompter), c.Outcome);
    EXPECT_EQ(prompter.Messages(), c.Message.empty() ? std::vector<std::string>{} : std::vector{c.Message});
    // Fatal on a mismatch, because Records[1] is read below.
    ASSERT_EQ(file.Records.size(), c.Outcome == TInjectOutcome::Added ? 2u : 1u);
    EXPECT_EQ(file.Modified, c.Outcome == TInjectOutcome::Added);
    if (c.Outcome == TInjectOutcome::Added) {
      const tHAKFileRecord& added = file.Records[1];
      // The bytes are in no pack yet, so there is no offset to record; the loose file is found
      // through SourcePath.
      EXPECT_EQ(added.OffsetToResource, 0u);
      EXPECT_EQ(added.ResourceSize, 5u);
      EXPECT_EQ(added.SourcePath.string(), path);
      const std::string fileName = c.FileName;
      // The stored name is the file name up to its last dot with its case kept; only the
      // comparison for duplicates ignores case.
      EXPECT_EQ(Cp1252ToUtf8(NameFromResRef(added.ResRef)), fileName.substr(0, fileName.rfind('.')));
    }
  }
}

// Both names have a supported extension and a fitting length, so only the kind and the size of the
// file can refuse them. Sizes are 32-bit in a pack: 1 << 32 is 4294967296, one more than the
// largest that fits.
TEST(HAKFileInject, RefusesDirectoriesAndFilesAPackCannotAddress) {
  TTempDir dir;
  std::filesystem::create_directory(dir / "folder.mdl");
  testing::WriteAll(dir / "huge.mdl", std::string());
  std::filesystem::resize_file(dir / "huge.mdl", std::uint64_t{1} << 32);  // sparse: takes no disk space
  THAKFile file(1);
  TScriptedPrompter prompter;
  EXPECT_EQ(file.InjectFile((dir / "folder.mdl").string(), prompter), TInjectOutcome::NotAFile);
  EXPECT_EQ(file.InjectFile((dir / "huge.mdl").string(), prompter), TInjectOutcome::TooLarge);
  EXPECT_TRUE(file.Records.empty());
  ASSERT_EQ(prompter.Messages().size(), 2u);
  EXPECT_EQ(prompter.Messages()[1],
            "Unable to inject \"huge.mdl\", because it has 4294967296 bytes, more than the 4294967295 a HAK file "
            "can hold.");
}

// The pack lies beside the output folder, not in it, so counting the files in out_ counts just
// what the test and the extraction put there, including any temporary file left over.
class HAKFileExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "out");
    // The slash at the end is needed: the tests form paths by appending a file name directly to
    // out_.
    out_ = (dir_ / "out").string() + "/";
  }
  // Loads a pack built by `build` and gives the loaded object.
  THAKFile Load(const TPackBuilder& pack) {
    THAKFile file(1);
    // EXPECT, because a fatal assertion returns without a value and does not compile in a function
    // that returns one. The pack must stay on disk afterwards, since extraction reads the
    // resources from it; a second Load in one test would overwrite it.
    EXPECT_TRUE(file.LoadFromFile(pack.WriteTo(dir_ / "a.hak").string()));
    return file;
  }
  // ExtractEntries into out_, every outcome in the order asked; none when it was refused.
  static std::vector<TExtractResult> ExtractAll(const THAKFile& file, const std::vector<int>& order,
                                                const std::string& out, const TExtractSettings& settings = {}) {
    std::vector<TExtractResult> results(order.size());
    std::vector<bool> told(order.size(), false);
    // The callback is given the position in `order`, not the record index, so results[i] belongs
    // to order[i] however the results arrive. The `told` flags catch a position reported twice,
    // and the count below catches one never reported. The lambda takes no lock, so it relies on
    // calls that do not overlap.
    const TExtractSummary summary = file.ExtractEntries(
        order, out,
        [&](std::size_t position, const TExtractResult& result) {
          EXPECT_FALSE(told[position]) << position;
          told[position] = true;
          results[position] = result;
        },
        {}, settings);
    // An empty vector stands for a refusal, so callers should check the size before they index the
    // result.
    if (summary.Refusal != TExtractRefusal::None) return {};
    EXPECT_EQ(std::count(told.begin(), told.end(), true), static_cast<std::ptrdiff_t>(order.size()));
    return results;
  }
  TTempDir dir_;
  std::string out_;
};

TEST_F(HAKFileExtract, WritesTheResourceBytesUnderItsFileName) {
  THAKFile file = Load(TPackBuilder().Add("empty", kMdl, "").Add("sword", kMdl, "blade").Add("odd", 5, "?"));
  // Longer than "blade", so writing over it without replacing it would leave its tail in the
  // result.
  testing::WriteAll(out_ + "sword.mdl", std::string("an older and longer file"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(file.ExtractEntry(i, out_).Written);
  EXPECT_EQ(ReadText(out_ + "empty.mdl"), "");
  EXPECT_EQ(ReadText(out_ + "sword.mdl"), "blade");
  EXPECT_EQ(ReadText(out_ + "odd.5"), "?");
  // Three records end at index 2; an index past them is reported as not written, without an
  // exception.
  EXPECT_FALSE(file.ExtractEntry(3, out_).Written);
  EXPECT_EQ(testing::CountFiles(out_), 3u);  // no temporary files left
}

// AddRaw supplies the name as raw bytes. The backslash is expected to be refused on every system,
// also where it is an ordinary character in a file name.
TEST_F(HAKFileExtract, NamesThatLeaveTheDirectoryAreNeverWritten) {
  auto raw = [](std::string name) { return std::vector<unsigned char>(name.begin(), name.end()); };
  THAKFile file = Load(TPackBuilder()
                           .AddRaw(raw("../x"), kMdl, "evil")
                           .AddRaw(raw("a/b"), kMdl, "evil")
                           .AddRaw(raw("a\\b"), kMdl, "evil")
                           .AddRaw(raw(".."), kMdl, "evil")
                           .AddRaw(raw("."), kMdl, "evil")
                           .AddRaw(raw(""), kMdl, "evil"));
  // Gives "a/b" a folder to land in. Without it that write would fail anyway, and the test would
  // not show that the name itself is refused.
  std::filesystem::create_directory(out_ + "a");
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    TExtractResult result = file.ExtractEntry(i, out_);
    EXPECT_FALSE(result.Written);
    EXPECT_NE(result.Reason.find("cannot be used as a file name"), std::string::npos) << result.Reason;
  }
  // This is where "../x" would have ended up, one level above out_.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.mdl"));
  EXPECT_EQ(testing::CountFiles(out_), 1u);  // only the directory "a", still empty
  EXPECT_EQ(testing::CountFiles(out_ + "a"), 0u);
}

#ifndef _WIN32  // symbolic links, which Windows gives only to a privileged process
// Opening the target for writing would follow the link and overwrite "victim". The link itself has
// to give way to a regular file.
TEST_F(HAKFileExtract, ALinkAtTheTargetIsReplacedNotFollowed) {
  THAKFile file = Load(TPackBuilder().Add("x", kMdl, "new"));
  testing::WriteAll(dir_ / "victim", std::string("keep"));
  std::filesystem::create_symlink(dir_ / "victim", out_ + "x.mdl");
  ASSERT_TRUE(file.ExtractEntry(0, out_).Written);
  EXPECT_FALSE(std::filesystem::is_symlink(out_ + "x.mdl"));
  EXPECT_EQ(ReadText(out_ + "x.mdl"), "new");
  EXPECT_EQ(ReadText(dir_ / "victim"), "keep");
}
#endif

TEST_F(HAKFileExtract, FailuresWriteNothingAndSayWhy) {
  THAKFile file = Load(TPackBuilder().Add("a", kMdl, "0123456789").Add("ro", kMdl, "new"));
  testing::WriteAll(dir_ / "loose.tga", std::string("loose bytes"));
  // The recorded size is 3 but the file has 11 bytes, and all 11 are expected: the size comes from
  // the file as it is at extraction, not from the record.
  file.Records.push_back({{ResRefFromName("loose"), kTga, 0, 3}, dir_ / "loose.tga"});
  file.Records.push_back({{ResRefFromName("gone"), kTga, 0, 3}, dir_ / "gone.tga"});

  // An injected record comes from its loose file, whole, as a save would store it.
  EXPECT_TRUE(file.ExtractEntry(2, out_).Written);
  EXPECT_EQ(ReadText(out_ + "loose.tga"), "loose bytes");

  TExtractResult gone = file.ExtractEntry(3, out_);
  EXPECT_FALSE(gone.Written);
  // The reason has to name the loose file that is missing, since the pack itself is in order.
  EXPECT_NE(gone.Reason.find("gone.tga"), std::string::npos);

  // A read-only file of the target name is kept.
  testing::WriteAll(out_ + "ro.mdl", std::string("mine"));
  std::filesystem::permissions(out_ + "ro.mdl", std::filesystem::perms::owner_read);
  EXPECT_FALSE(file.ExtractEntry(1, out_).Written);
  EXPECT_EQ(ReadText(out_ + "ro.mdl"), "mine");

  // A pack that shrank since it was loaded: the failed read leaves no file.
  std::filesystem::resize_file(dir_ / "a.hak", std::filesystem::file_size(dir_ / "a.hak") - 8);
  TExtractResult shrunk = file.ExtractEntry(0, out_);
  EXPECT_FALSE(shrunk.Written);
  EXPECT_FALSE(shrunk.Reason.empty());
  EXPECT_FALSE(std::filesystem::exists(out_ + "a.mdl"));
  EXPECT_EQ(testing::CountFiles(out_), 2u);  // loose.tga, ro.mdl
}

TEST_F(HAKFileExtract, ManyAtOnceReadTheRightSourceForEachRecord) {
  THAKFile file = Load(TPackBuilder().Add("a", kMdl, "AAA").Add("../x", kMdl, "evil").Add("b", kTga, "BB"));
  testing::WriteAll(dir_ / "loose.tga", std::string("loose bytes"));
  file.Records.push_back({{ResRefFromName("loose"), kTga, 0, 3}, dir_ / "loose.tga"});
  file.Records.push_back({{ResRefFromName("gone"), kTga, 0, 3}, dir_ / "gone.tga"});

  // Mixes the sources and puts failures in between: 3 is the loose file, 0 and 2 come from the
  // pack, 1 has a name that is refused, 9 is no record, and 4 has lost its loose file. Because
  // positions differ from indexes, a result filed under the record index would show, and the
  // success at the end proves that earlier failures do not stop the rest.
  const std::vector<int> order = {3, 0, 1, 9, 4, 2};
  std::vector<TExtractResult> results = ExtractAll(file, order, out_);
  ASSERT_EQ(results.size(), order.size());
  const std::vector<bool> written = {true, true, false, false, false, true};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(results[i].Written, written[i]) << order[i];
  EXPECT_EQ(results[0].Target, std::filesystem::path(out_) / "loose.tga");
  EXPECT_EQ(ReadText(out_ + "loose.tga"), "loose bytes");
  EXPECT_EQ(ReadText(out_ + "a.mdl"), "AAA");
  EXPECT_EQ(ReadText(out_ + "b.tga"), "BB");
  EXPECT_EQ(testing::CountFiles(out_), 3u);

  // Without the pack, its records fail one by one and a loose file is still written.
  std::filesystem::remove_all(out_);
  std::filesystem::create_directory(out_);
  std::filesystem::remove(dir_ / "a.hak");
  results = ExtractAll(file, {0, 3}, out_);
  EXPECT_FALSE(results[0].Written);
  EXPECT_NE(results[0].Reason.find("Cannot open file"), std::string::npos) << results[0].Reason;
  EXPECT_TRUE(results[1].Written);
  EXPECT_EQ(testing::CountFiles(out_), 1u);
}

TEST_F(HAKFileExtract, NeverReplacesThePackBeingEdited) {
  // A pack whose own file name is one of its resources' file names.
  TPackBuilder pack;
  pack.Add("a", kMdl, "xyz");
  const auto packPath = pack.WriteTo(dir_ / "out" / "a.mdl");
  THAKFile file(1);
  ASSERT_TRUE(file.LoadFromFile(packPath.string()));
  // Record 0 would be written to out/a.mdl, which is the pack itself. Replacing it would destroy
  // the source from which the records are read.
  EXPECT_FALSE(file.ExtractEntry(0, out_).Written);
  EXPECT_EQ(testing::ReadAll(packPath), pack.Bytes());
}

// One pack under both tables: the table names the lines, the extracted files and the messages, and
// decides which extensions inject; a HAK pack injects under neither.
TEST(HAKFileTypes, TheTableNamesTheRecordsAndJudgesInjection) {
  TTempDir dir;
  std::filesystem::create_directory(dir / "out");
  const std::string out = (dir / "out").string() + "/";
  const std::string path =
      TPackBuilder().Add("c_wyvern", 2060, "SSF").Add("sword", kMdl, "blade").WriteTo(dir / "a.hak").string();
  for (const char* name : {"bark.ssf", "Map.PNG", "inner.hak", "INNER2.HAK"})
    testing::WriteAll(dir / name, std::string("x"));

  struct TCase {
    const char* Name;
    const TTypeTable& Types;
    std::vector<std::string> Lines;
    const char* Extracted;
    std::vector<TInjectOutcome> Injected;  // bark.ssf, Map.PNG, inner.hak, INNER2.HAK
  };
  using enum TInjectOutcome;
  // Type 2060 has the name "ssf" only in the extended table, so the same record is listed and
  // extracted as "c_wyvern.2060" under the standard one. "INNER2.HAK" shows that the refusal of
  // packs ignores the case of the extension.
  const TCase cases[] = {
      {"standard",
       StandardTypes(),
       {"0: c_wyvern.2060 (3)", "1: sword.mdl (5)"},
       "c_wyvern.2060",
       {Unsupported, Unsupported, Unsupported, Unsupported}},
      {"extended",
       ExtendedTypes(),
       {"0: c_wyvern.ssf (3)", "1: sword.mdl (5)"},
       "c_wyvern.ssf",
       {Added, Added, Unsupported, Unsupported}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THAKFile file(1);
    // Set before the load, which keeps it; display, extraction and injection below all go by this
    // table.
    file.Types = c.Types;
    ASSERT_TRUE(file.LoadFromFile(path));
    EXPECT_TRUE(file.Types == c.Types) << "a load keeps the table";
    EXPECT_EQ(file.FillFileList(), c.Lines);
    EXPECT_EQ(file.ExtractEntry(0, out).Target, out + c.Extracted);
    EXPECT_EQ(ReadText(out + c.Extracted), "SSF");

    TScriptedPrompter prompter;
    std::vector<TInjectOutcome> injected;
    // The same names in the same order as the columns of Injected.
    for (const char* name : {"bark.ssf", "Map.PNG", "inner.hak", "INNER2.HAK"})
      injected.push_back(file.InjectFile((dir / name).string(), prompter));
    EXPECT_EQ(injected, c.Injected);
    // Checks whatever was said, so a file refused for some other reason fails here even if the
    // outcomes match.
    for (const std::string& message : prompter.Messages())
      EXPECT_NE(message.find(" is an unsupported file type."), std::string::npos) << message;
    if (c.Types == ExtendedTypes()) {
      // Two records from the pack and the two accepted files, which are appended at indexes 2 and
      // 3.
      ASSERT_EQ(file.Records.size(), 4u);
      EXPECT_EQ(file.Records[2].ResType, 2060u);
      EXPECT_EQ(file.Records[3].ResType, 2080u);
      // The record keeps a type number, not the typed extension, so "Map.PNG" is shown with the
      // table's spelling "png" while the name keeps its capital.
      EXPECT_EQ(file.ShownFileName(3), "Map.png");
      // The path in the message is the loose file's own, whereas the name after "injected as" is
      // built from the record and the table.
      EXPECT_EQ(InjectedFileMissingMessage(file.Records[2], file.Types),
                "Unable to save the changes, because the file \"" + (dir / "bark.ssf").string() +
                    "\" injected as \"bark.ssf\" no longer exists.");
    }
  }
}

}  // namespace
}  // namespace tarnwick::archive
