// THAKFile's save: the question, the layout written, temporary names, refusals and putting the new
// pack in place.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ArchiveTestSupport.h"
#include "support/ExpectedLayout.h"
#include "format/Files.h"
#include "archive/HAKFile.h"
#include "format/PackReader.h"
#include "support/ScriptedPrompter.h"
#include "format/Text.h"

namespace tarnwick::archive {
namespace {

using testing::GetLe32;
using testing::ReadAll;
using testing::ReadText;
using testing::TFakeWindow;
using testing::TPackBuilder;
using testing::TScopedTmpDir;
using testing::TScriptedPrompter;

constexpr std::uint32_t kMdl = 2002;
constexpr std::uint32_t kTga = 3;

// A pack under edit, a private temporary directory, a prompter and a window.
class Save : public ::testing::Test {
 protected:
  Save() : tmpDir_(dir_ / "tmp") { std::filesystem::create_directory(dir_ / "tmp"); }

  void Load(const TPackBuilder& pack) {
    pack_ = pack.WriteTo(dir_ / "a.hak");
    ASSERT_TRUE(file_.LoadFromFile(pack_.string()));
  }
  std::string Inject(const std::string& name, const std::string& bytes) {
    testing::WriteAll(dir_ / name, bytes);
    EXPECT_EQ(file_.InjectFile((dir_ / name).string(), prompter_), TInjectOutcome::Added);
    return (dir_ / name).string();
  }
  TSaveOutcome SaveNow() { return file_.SaveChanges({.Prompter = prompter_, .Window = &window_, .Busy = &busy_}); }
  // Answers the question with `answer` and runs the save.
  TSaveOutcome Run(TAnswer answer) {
    prompter_.Clear();
    prompter_.Answer(answer);
    const TSaveOutcome outcome = SaveNow();
    EXPECT_FALSE(busy_);
    EXPECT_EQ(window_.Begun, window_.Ended);
    return outcome;
  }
  std::string Data(const TReadResult& read, std::size_t i) {
    std::string all = ReadText(pack_);
    const TPackEntry& entry = read.Pack.Entries.at(i);
    return all.substr(entry.OffsetToResource, entry.ResourceSize);
  }
  std::size_t TempFiles() { return testing::CountFiles(dir_ / "tmp"); }

  testing::TTempDir dir_;
  TScopedTmpDir tmpDir_;
  std::filesystem::path pack_;
  THAKFile file_{7};
  TScriptedPrompter prompter_;
  bool busy_ = false;
  TFakeWindow window_{&busy_};
};

TEST_F(Save, WritesTheLayoutOfTheEditedArchive) {
  Load(TPackBuilder().Description("old").Add("keep", kMdl, "KKK").Add("zero", kTga, "").Add("gone", kMdl, "GG"));
  file_.DeleteEntry(2);
  Inject("new.tga", "NEWDATA");
  file_.Description = "a\r\nb";

  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  EXPECT_EQ(prompter_.Messages(), (std::vector<std::string>{kSaveQuestion, kSaved}));
  EXPECT_TRUE(window_.BusyWhileWriting);
  EXPECT_FALSE(file_.Modified);
  EXPECT_EQ(TempFiles(), 0u);

  // ResIDs renumbered, the size-0 record's entry at the next one's data, the injected bytes last.
  EXPECT_EQ(ReadAll(pack_), testing::WrittenLayout("a\nb", {{testing::NameBytes("keep"), kMdl, "KKK"},
                                                            {testing::NameBytes("zero"), kTga, ""},
                                                            {testing::NameBytes("new"), kTga, "NEWDATA"}}));
  EXPECT_EQ(ReadPack(pack_).Pack.Description, "a\r\nb");
}

TEST_F(Save, AnArchiveWithNoRecordsEndsAfterTheDescription) {
  Load(TPackBuilder().Description("four").Add("a", kMdl, "x"));
  file_.DeleteEntry(0);
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  const auto bytes = ReadAll(pack_);
  EXPECT_EQ(GetLe32(bytes, 16), 0u);
  EXPECT_EQ(GetLe32(bytes, 24), 167u + 4);
  EXPECT_EQ(GetLe32(bytes, 28), 167u + 4);
  EXPECT_EQ(bytes.size(), 167u + 4);
}

TEST_F(Save, AsksFirstAndOnlyWhenModified) {
  Load(TPackBuilder().Add("a", kMdl, "x"));
  const auto before = ReadAll(pack_);
  EXPECT_EQ(SaveNow(), TSaveOutcome::NothingToSave);
  EXPECT_TRUE(prompter_.Log().empty());

  file_.Modified = true;
  EXPECT_EQ(Run(TAnswer::No), TSaveOutcome::Declined);
  EXPECT_EQ(Run(TAnswer::Cancel), TSaveOutcome::Cancelled);
  EXPECT_TRUE(file_.Modified);
  EXPECT_EQ(window_.Begun, 0);
  EXPECT_EQ(ReadAll(pack_), before);
  EXPECT_EQ(prompter_.Log().at(0).Kind, TMessageKind::Confirmation);
  EXPECT_EQ(prompter_.Log().at(0).Buttons, TButtons::YesNoCancel);
}

TEST_F(Save, TempNameTakenGrowsByAnotherSixDigits) {
  THAKFile first(42), second(42);
  const std::filesystem::path taken = first.MakeTempFileName();
  ASSERT_EQ(taken.parent_path(), dir_ / "tmp");
  const std::string digits = taken.stem().string();
  ASSERT_EQ(digits.size(), 6u);
  EXPECT_EQ(taken.extension(), ".HAK");
  EXPECT_FALSE(std::filesystem::exists(taken));  // named, not created
  testing::WriteAll(taken, std::string("taken"));

  const std::filesystem::path next = second.MakeTempFileName();
  EXPECT_EQ(next.stem().string().size(), 12u);
  EXPECT_EQ(next.stem().string().substr(0, 6), digits);
  EXPECT_EQ(ReadText(taken), "taken");
}

TEST_F(Save, NoTemporaryDirectoryRefusesTheSave) {
  Load(TPackBuilder().Add("a", kMdl, "x"));
  file_.Modified = true;
  TScopedTmpDir missing(dir_ / "no-such-dir");
  EXPECT_EQ(Run(TAnswer::Yes), TSaveOutcome::NoTempFile);
  EXPECT_EQ(prompter_.Messages(), (std::vector<std::string>{kSaveQuestion, kNoTempFile}));
  EXPECT_TRUE(file_.Modified);
  EXPECT_EQ(window_.Begun, 0);
}

TEST_F(Save, AVanishedInjectedFileRefusesTheSave) {
  Load(TPackBuilder().Add("a", kMdl, "x"));
  const auto before = ReadAll(pack_);
  std::filesystem::remove(Inject("loose.tga", "bytes"));
  EXPECT_EQ(Run(TAnswer::Yes), TSaveOutcome::SourceMissing);
  ASSERT_EQ(prompter_.Messages().size(), 2u);
  EXPECT_EQ(prompter_.Messages()[1], InjectedFileMissingMessage(file_.Records[1]));
  EXPECT_NE(prompter_.Messages()[1].find((dir_ / "loose.tga").string()), std::string::npos);
  EXPECT_TRUE(file_.Modified);
  EXPECT_EQ(window_.Begun, 0);
  EXPECT_EQ(TempFiles(), 0u);
  EXPECT_EQ(ReadAll(pack_), before);
}

TEST_F(Save, AnInjectedFileIsTakenAsItIsAtSaveTime) {
  Load(TPackBuilder());
  const std::string grows = Inject("grows.tga", "abc");
  const std::string shrinks = Inject("shrinks.mdl", "abcdef");
  testing::WriteAll(grows, std::string("abcdefgh"));
  testing::WriteAll(shrinks, std::string("ab"));
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  TReadResult read = ReadPack(pack_);
  ASSERT_EQ(read.Status, TReadStatus::Ok);
  EXPECT_EQ(Data(read, 0), "abcdefgh");
  EXPECT_EQ(Data(read, 1), "ab");
  EXPECT_EQ(file_.Records[0].ResourceSize, 8u);
}

TEST_F(Save, AReadOnlyPackIsKeptAndTheCompleteTempFileNamed) {
  Load(TPackBuilder().Description("d").Add("a", kMdl, "AAA").Add("b", kMdl, "BBB"));
  file_.DeleteEntry(0);
  std::filesystem::permissions(pack_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
  const auto before = ReadAll(pack_);

  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::KeptInTempFile);
  ASSERT_EQ(prompter_.Messages().size(), 2u);
  const std::string message = prompter_.Messages()[1];
  ASSERT_EQ(message.rfind(kSaveFailedTempKept, 0), 0u) << message;
  EXPECT_EQ(prompter_.Log()[1].Kind, TMessageKind::Error);
  const std::size_t end = message.find("\r\n");
  const std::string temp = message.substr(std::string(kSaveFailedTempKept).size(), end - std::string(kSaveFailedTempKept).size());
  EXPECT_EQ(std::filesystem::path(temp).parent_path(), dir_ / "tmp");
  EXPECT_EQ(message.substr(end), "\r\n\r\n\"" + pack_.string() + "\" is read-only.") << "the reason";
  EXPECT_EQ(ReadAll(pack_), before);
  // The pack lacks the edits: they are not dropped as if saved, and the window still offers Apply.
  EXPECT_TRUE(file_.Modified);
  EXPECT_EQ(file_.Records.size(), 1u);
  EXPECT_FALSE(SaveResult(TSaveOutcome::KeptInTempFile).Written);
  EXPECT_TRUE(SaveResult(TSaveOutcome::KeptInTempFile).Cancelled);

  TReadResult kept = ReadPack(temp);
  ASSERT_EQ(kept.Status, TReadStatus::Ok);
  ASSERT_EQ(kept.Pack.Entries.size(), 1u);
  EXPECT_EQ(NameFromResRef(kept.Pack.Entries[0].ResRef), "b");

  // The object still reads from the untouched pack.
  std::filesystem::create_directory(dir_ / "out");
  ASSERT_TRUE(file_.ExtractEntry(0, (dir_ / "out/").string()).Written);
  EXPECT_EQ(ReadText(dir_ / "out/b.mdl"), "BBB");
}

TEST_F(Save, ASecondSaveAndAnExtractionFindTheNewLayout) {
  Load(TPackBuilder().Description("long description").Add("a", kMdl, "AAAA").Add("b", kMdl, "BB").Add("c", kTga, "C"));
  std::filesystem::permissions(pack_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read);
  file_.DeleteEntry(0);
  const std::string loose = Inject("d.mdl", "DDDDD");
  file_.Description = "";
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  for (const auto& record : file_.Records) EXPECT_TRUE(record.SourcePath.empty());
  std::filesystem::remove(loose);  // the pack holds it now

  std::filesystem::create_directory(dir_ / "out");
  const std::string out = (dir_ / "out/").string();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(file_.ExtractEntry(i, out).Written);
  EXPECT_EQ(ReadText(out + "b.mdl"), "BB");
  EXPECT_EQ(ReadText(out + "c.tga"), "C");
  EXPECT_EQ(ReadText(out + "d.mdl"), "DDDDD");

  file_.DeleteEntry(0);
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  TReadResult read = ReadPack(pack_);
  ASSERT_EQ(read.Status, TReadStatus::Ok);
  ASSERT_EQ(read.Pack.Entries.size(), 2u);
  EXPECT_EQ(Data(read, 0), "C");
  EXPECT_EQ(Data(read, 1), "DDDDD");
  EXPECT_EQ(std::filesystem::status(pack_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

TEST_F(Save, AWriteErrorRemovesTheTempFileAndKeepsThePack) {
  Load(TPackBuilder().Add("a", kMdl, "AAAA").Add("b", kMdl, "BBBB"));
  file_.DeleteEntry(0);
  // An injected file that has grown past what a pack can hold fails the write part-way.
  const std::string loose = Inject("huge.tga", "small");
  std::filesystem::resize_file(loose, kMaxPackSize + 1);
  const auto before = ReadAll(pack_);
  prompter_.Answer(TAnswer::Yes);
  EXPECT_THROW(SaveNow(), TFileError);
  EXPECT_FALSE(busy_);
  EXPECT_EQ(window_.Begun, 1);
  EXPECT_EQ(window_.Ended, 1);
  EXPECT_TRUE(file_.Modified);
  EXPECT_EQ(TempFiles(), 0u);
  EXPECT_EQ(ReadAll(pack_), before);
}

TEST_F(Save, APackOpenedThroughALinkIsReplacedWhereTheLinkPoints) {
  Load(TPackBuilder().Add("a", kMdl, "AAAA"));
  std::filesystem::create_symlink(pack_, dir_ / "link.hak");
  ASSERT_TRUE(file_.LoadFromFile((dir_ / "link.hak").string()));
  file_.Description = "new";
  file_.Modified = true;
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.hak"));
  EXPECT_EQ(ReadPack(pack_).Pack.Description, "new");
}

TEST_F(Save, AcrossFileSystemsThePackIsCopiedBesideAndRenamed) {
  const std::filesystem::path shm = "/dev/shm";
  struct stat a {}, b {};
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir_.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to put the temporary directory on";
  std::string pattern = (shm / "tarnwick-save-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  TScopedTmpDir other(pattern);

  Load(TPackBuilder().Add("a", kMdl, "AAAA").Add("b", kMdl, "BB"));
  std::filesystem::permissions(pack_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  file_.DeleteEntry(0);
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  EXPECT_EQ(prompter_.Messages().back(), kSaved);
  EXPECT_EQ(testing::CountFiles(pattern), 0u);
  EXPECT_EQ(testing::CountFiles(dir_.Path()), 2u);  // a.hak and tmp, no leftover beside the pack
  TReadResult read = ReadPack(pack_);
  ASSERT_EQ(read.Pack.Entries.size(), 1u);
  EXPECT_EQ(Data(read, 0), "BB");
  EXPECT_EQ(std::filesystem::status(pack_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace tarnwick::archive
