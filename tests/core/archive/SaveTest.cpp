// THAKFile's save: the question, the layout written, temporary names, refusals and putting the new
// pack in place.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ArchiveTestSupport.h"
#include "archive/HAKFile.h"
#include "archive/PackSources.h"
#include "format/PackWriter.h"
#include "format/PackReader.h"
#include "format/Sha1.h"
#include "format/Text.h"
#include "platform/File.h"
#include "support/ExpectedLayout.h"
#include "support/ScriptedPrompter.h"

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
  std::string Data(const TPackRead& read, std::size_t i) {
    std::string all = ReadText(pack_);
    const TPackEntry& entry = read.Value.Entries.at(i);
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
  EXPECT_EQ(ReadPack(pack_).Value.Description, "a\r\nb");
}

TEST_F(Save, KeepsTheFileTypeAndVersionItRead) {
  for (const char* type : {"MOD ", "erf ", "SAV ", "NWM "}) {
    SCOPED_TRACE(type);
    Load(TPackBuilder().Signature(type, "v1.0").Description("d").Add("keep", kMdl, "KKK").Add("gone", kMdl, "G"));
    file_.DeleteEntry(1);
    ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
    std::vector<unsigned char> expected = testing::WrittenLayout("d", {{testing::NameBytes("keep"), kMdl, "KKK"}});
    std::copy_n(type, 4, expected.begin());
    std::copy_n("v1.0", 4, expected.begin() + 4);
    EXPECT_EQ(ReadAll(pack_), expected);
  }
}

// An edit of an E1.0 pack keeps its OID and every kept resource's stored bytes and digest; an
// injected file gets its digest and is stored as most of the pack is (here: compressed).
TEST_F(Save, AnE1PackKeepsItsStoredBytesAndDigestsAndInjectsAsMostOfItIs) {
  const std::string a(50000, 'a'), b = "bbbbbbbbbb";
  Load(TPackBuilder()
           .Version(TPackVersion::E10)
           .Oid("0123456789abcdef01234567")
           .AddStored("za", kMdl, a, testing::ZstdBuffer(a))
           .AddStored("lb", kMdl, b, testing::ZlibBuffer(b))
           .Add("gone", kMdl, "G"));
  const TPackRead before = ReadPack(pack_);
  const auto beforeBytes = ReadAll(pack_);
  file_.DeleteEntry(2);
  Inject("new.tga", std::string(20000, 'n'));
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);

  const TPackRead after = ReadPack(pack_);
  ASSERT_TRUE(after.Ok());
  EXPECT_EQ(after.Value.Format, before.Value.Format);
  EXPECT_EQ(after.Value.Oid, before.Value.Oid);
  const auto afterBytes = ReadAll(pack_);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TPackEntry &was = before.Value.Entries[i], &is = after.Value.Entries[i];
    EXPECT_EQ(is.Stored, was.Stored);
    EXPECT_TRUE(std::equal(beforeBytes.begin() + was.OffsetToResource,
                           beforeBytes.begin() + was.OffsetToResource + was.StoredSize(),
                           afterBytes.begin() + is.OffsetToResource));
  }
  const TPackEntry& injected = after.Value.Entries.at(2);
  EXPECT_EQ(injected.Stored.Compression, TCompression::Zstd);
  EXPECT_EQ(injected.ResourceSize, 20000u);
  const std::string n(20000, 'n');
  const TSha1Digest sum = Sha1Of(std::as_bytes(std::span(n.data(), n.size())));
  ASSERT_TRUE(injected.Stored.Sha1);
  EXPECT_TRUE(std::equal(sum.begin(), sum.end(), injected.Stored.Sha1->begin()));
  // The records now locate the new pack's bytes: a second save copies them as stored again.
  file_.Description = "again";
  file_.Modified = true;
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  EXPECT_EQ(ReadPack(pack_).Value.Entries.at(2).Stored, injected.Stored);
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

// Removed, or something other than a file in its place: as good as gone.
TEST_F(Save, AVanishedInjectedFileRefusesTheSave) {
  struct TRow {
    const char* Case;
    void (*Vanish)(const std::filesystem::path& loose);
  };
  for (const TRow& row : {
           TRow{"removed", [](const std::filesystem::path& loose) { std::filesystem::remove(loose); }},
           TRow{"a folder in its place",
                [](const std::filesystem::path& loose) {
                  std::filesystem::remove(loose);
                  std::filesystem::create_directory(loose);
                }},
#ifndef _WIN32  // symbolic links, which Windows gives only to a privileged process
           TRow{"a link that leads nowhere in its place",
                [](const std::filesystem::path& loose) {
                  std::filesystem::remove(loose);
                  std::filesystem::create_symlink("nowhere.tga", loose);
                }},
#endif
       }) {
    SCOPED_TRACE(row.Case);
    std::filesystem::remove_all(dir_ / "loose.tga");
    Load(TPackBuilder().Add("a", kMdl, "x"));
    const auto before = ReadAll(pack_);
    row.Vanish(Inject("loose.tga", "bytes"));
    EXPECT_EQ(Run(TAnswer::Yes), TSaveOutcome::SourceMissing);
    ASSERT_EQ(prompter_.Messages().size(), 2u);
    EXPECT_EQ(prompter_.Messages()[1], InjectedFileMissingMessage(file_.Records[1], StandardTypes()));
    EXPECT_NE(prompter_.Messages()[1].find((dir_ / "loose.tga").string()), std::string::npos);
    EXPECT_TRUE(file_.Modified);
    EXPECT_EQ(window_.Begun, 0);
    EXPECT_EQ(TempFiles(), 0u);
    EXPECT_EQ(ReadAll(pack_), before);
  }
}

TEST_F(Save, AnInjectedFileIsTakenAsItIsAtSaveTime) {
  Load(TPackBuilder());
  const std::string grows = Inject("grows.tga", "abc");
  const std::string shrinks = Inject("shrinks.mdl", "abcdef");
  testing::WriteAll(grows, std::string("abcdefgh"));
  testing::WriteAll(shrinks, std::string("ab"));
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  TPackRead read = ReadPack(pack_);
  ASSERT_TRUE(read.Ok());
  EXPECT_EQ(Data(read, 0), "abcdefgh");
  EXPECT_EQ(Data(read, 1), "ab");
  EXPECT_EQ(file_.Records[0].ResourceSize, 8u);
}

// A loose file judged to be read as it was found (create and edit --inject) and changed between the
// judgement and its read, the moment driven by the writer's progress after the first resource: it
// is refused with its path, nothing written, whichever writes it. Unchanged, it is written.
TEST_F(Save, ALooseFileIsReadOnlyAsTheFileThatWasFound) {
  struct TRow {
    const char* Case;
    std::function<void(const std::filesystem::path&)> Change;
    std::string Reason;  // empty: written
  };
  const std::filesystem::path secret = dir_ / "secret.nss";
  testing::WriteAll(secret, std::string("private"));
  const std::vector<TRow> rows = {
      {"unchanged", [](const std::filesystem::path&) {}, ""},
#ifndef _WIN32  // symbolic links, which Windows gives only to a privileged process
      {"swapped for a link to a file of mode 0600",
       [&](const std::filesystem::path& loose) {
         ::chmod(secret.c_str(), 0600);
         std::filesystem::remove(loose);
         std::filesystem::create_symlink(secret, loose);
       },
       "it is a link now"},
#endif
      {"another file in its place",
       [](const std::filesystem::path& loose) {
         testing::WriteAll(loose.string() + ".new", std::string("bbb"));
         std::filesystem::rename(loose.string() + ".new", loose);
       },
       "it is another file now"},
      {"grown", [](const std::filesystem::path& loose) { testing::WriteAll(loose, std::string("bbbbbb")); },
       "it has 6 bytes, not the 3 it had"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    std::filesystem::remove_all(dir_ / "src");
    std::filesystem::create_directory(dir_ / "src");
    testing::WriteAll(dir_ / "src/a.nss", std::string("aaa"));
    const std::filesystem::path loose = dir_ / "src" / "b.nss";
    testing::WriteAll(loose, std::string("bbb"));
    const std::string refusal =
        "\"" + loose.string() + "\" is no longer the file that was found there: " + row.Reason;
    bool changed = false;
    auto changeOnce = [&](std::uint64_t, std::uint64_t) {
      if (!changed) row.Change(loose);
      changed = true;
    };

    // As create writes a pack: the walk of the folder, then the writer.
    TSourceRules rules;
    rules.Inject.ReadAsFound = true;
    TScriptedPrompter walkPrompter;
    const std::string folder = (dir_ / "src").string();
    TPackSources sources = CollectSources(std::span(&folder, 1), rules, walkPrompter);
    ASSERT_EQ(sources.Resources.size(), 2u);
    const std::vector<TOutputResource>& resources = sources.Resources;
    {
      TOutputFile out(dir_ / "new.hak", TOutputFile::TMode::Truncate);
      if (row.Reason.empty()) {
        EXPECT_NO_THROW(WritePack(out, "", resources, changeOnce));
      } else {
        try {
          WritePack(out, "", resources, changeOnce);
          ADD_FAILURE() << "written";
        } catch (const TFileChanged& error) {
          EXPECT_EQ(error.what(), refusal);
        }
      }
    }

    // As edit --inject saves: injected, then the save.
    testing::WriteAll(loose.string() + ".new", std::string("bbb"));
    std::filesystem::remove(loose);
    std::filesystem::rename(loose.string() + ".new", loose);
    Load(TPackBuilder().Add("kept", kMdl, "x"));
    const auto before = ReadAll(pack_);
    TInjectRules inject;
    inject.ReadAsFound = true;
    ASSERT_EQ(file_.InjectFile((dir_ / "src/a.nss").string(), prompter_, inject), TInjectOutcome::Added);
    ASSERT_EQ(file_.InjectFile(loose.string(), prompter_, inject), TInjectOutcome::Added);
    changed = false;
    prompter_.Clear();
    prompter_.Answer(TAnswer::Yes);
    const TSaveOutcome outcome = file_.SaveChanges({.Prompter = prompter_, .Progress = changeOnce});
    if (row.Reason.empty()) {
      EXPECT_EQ(outcome, TSaveOutcome::Saved);
      continue;
    }
    EXPECT_EQ(outcome, TSaveOutcome::SourceMissing);
    EXPECT_EQ(prompter_.Messages().back(), "Unable to save the changes, because " + refusal + ".");
    EXPECT_EQ(ReadAll(pack_), before);
    EXPECT_TRUE(file_.Modified);
    EXPECT_EQ(TempFiles(), 0u);
  }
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
  const std::string temp =
      message.substr(std::string(kSaveFailedTempKept).size(), end - std::string(kSaveFailedTempKept).size());
  EXPECT_EQ(std::filesystem::path(temp).parent_path(), dir_ / "tmp");
  EXPECT_EQ(message.substr(end), "\r\n\r\n\"" + pack_.string() + "\" is read-only.") << "the reason";
  EXPECT_EQ(ReadAll(pack_), before);
  // The pack lacks the edits: they are not dropped as if saved, and the window still offers Apply.
  EXPECT_TRUE(file_.Modified);
  EXPECT_EQ(file_.Records.size(), 1u);
  EXPECT_FALSE(SaveResult(TSaveOutcome::KeptInTempFile).Written);
  EXPECT_TRUE(SaveResult(TSaveOutcome::KeptInTempFile).Cancelled);

  TPackRead kept = ReadPack(temp);
  ASSERT_TRUE(kept.Ok());
  ASSERT_EQ(kept.Value.Entries.size(), 1u);
  EXPECT_EQ(NameFromResRef(kept.Value.Entries[0].ResRef), "b");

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
  TPackRead read = ReadPack(pack_);
  ASSERT_TRUE(read.Ok());
  ASSERT_EQ(read.Value.Entries.size(), 2u);
  EXPECT_EQ(Data(read, 0), "C");
  EXPECT_EQ(Data(read, 1), "DDDDD");
#ifndef _WIN32  // the mode bits of POSIX
  EXPECT_EQ(
      std::filesystem::status(pack_).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
#endif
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

#ifndef _WIN32  // symbolic links, which Windows gives only to a privileged process
TEST_F(Save, APackOpenedThroughALinkIsReplacedWhereTheLinkPoints) {
  Load(TPackBuilder().Add("a", kMdl, "AAAA"));
  std::filesystem::create_symlink(pack_, dir_ / "link.hak");
  ASSERT_TRUE(file_.LoadFromFile((dir_ / "link.hak").string()));
  file_.Description = "new";
  file_.Modified = true;
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.hak"));
  EXPECT_EQ(ReadPack(pack_).Value.Description, "new");
}
#endif

// The records locate bytes in the pack as it was opened. A pack that another program (or another
// window) rewrote since is neither read at the old places nor replaced: nothing is written, and
// every edit stays to be saved once the user has opened the pack again.
TEST_F(Save, APackChangedOnDiskSinceItWasOpenedIsNeitherReadNorReplaced) {
  struct TRow {
    const char* Case;
    bool KeepsRecords;  // some record is read from the pack; else only the placement can tell
    std::function<void(const std::filesystem::path&)> Change;
  };
  const auto renamedOver = [this](const std::filesystem::path& pack) {
    TPackBuilder().Description("theirs").Add("b", kMdl, "XXXX").Add("a", kMdl, "YYYY").WriteTo(dir_ / "theirs.hak");
    std::filesystem::rename(dir_ / "theirs.hak", pack);
  };
  const TRow rows[] = {
      {"renamed over, records kept", true, renamedOver},
      {"written in place, records kept", true,
       [](const std::filesystem::path& pack) {
         TPackBuilder().Description("theirs, in place").Add("a", kMdl, "ZZZZ").WriteTo(pack);
       }},
      {"renamed over, no record kept", false, renamedOver},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    Load(TPackBuilder().Description("mine").Add("a", kMdl, "AAAA").Add("b", kMdl, "BBBB"));
    prompter_.Clear();
    prompter_.Text("renamed");
    ASSERT_EQ(file_.RenameEntry(0, prompter_), TRenameOutcome::Renamed);
    if (!row.KeepsRecords) {
      file_.DeleteEntry(1);
      file_.DeleteEntry(0);
      Inject("loose.tga", "LOOSE");
    }
    const std::vector<tHAKFileRecord> records = file_.Records;
    row.Change(pack_);
    const auto theirs = ReadAll(pack_);

    prompter_.Clear();
    prompter_.Answer(TAnswer::Yes);
    // A complete new pack that only its placement found the pack changed for may go elsewhere;
    // here it does not.
    if (!row.KeepsRecords) prompter_.Answer(TAnswer::No);
    ASSERT_EQ(SaveNow(), TSaveOutcome::PackChanged);
    EXPECT_EQ(prompter_.Messages(),
              (std::vector<std::string>{
                  kSaveQuestion, row.KeepsRecords ? (TPackChanged{pack_, TChangedDuring::Save}.Text())
                                                  : (TPackChanged{pack_, TChangedDuring::SaveElsewhere}.Text())}));
    EXPECT_EQ(prompter_.Log().back().Kind, TMessageKind::Error);
    EXPECT_EQ(ReadAll(pack_), theirs) << "their pack is kept";
    EXPECT_EQ(TempFiles(), 0u) << "nothing written";
    EXPECT_TRUE(file_.Modified);
    ASSERT_EQ(file_.Records.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(file_.Records[i].ResRef, records[i].ResRef);
    EXPECT_TRUE(SaveResult(TSaveOutcome::PackChanged).Cancelled) << "the window keeps the edits";
  }
  EXPECT_EQ((TPackChanged{"/x/a.hak", TChangedDuring::Save}.Text()),
            "Unable to save the changes, because the HAK file \"/x/a.hak\" has changed on disk since it was opened. "
            "Open it again, then make the changes again.");
  EXPECT_EQ((TPackChanged{"/x/a.hak", TChangedDuring::SaveElsewhere}.Text()),
            "Unable to save the changes, because the HAK file \"/x/a.hak\" has changed on disk since it was opened. "
            "Do you want to save the edited pack under another name?");
}

// Two editors of one pack (two windows, or two tarnwick-cli edit): the second to save finds the
// first one's pack, also when it had opened the old pack for its bytes before the first replaced
// it, and refuses rather than drop the first one's edits.
TEST_F(Save, OfTwoSavesOfOnePackTheSecondRefusesAndTheFirstsEditsStay) {
  Load(TPackBuilder().Description("d").Add("a", kMdl, "AAAA").Add("b", kMdl, "BBBB"));
  THAKFile first(1);
  ASSERT_TRUE(first.LoadFromFile(pack_.string()));
  first.DeleteEntry(0);
  file_.Description = "second";
  file_.Modified = true;

  // The second save has its bytes of the pack open when the first one saves.
  TScriptedPrompter firstPrompter;
  std::optional<TSaveOutcome> firstOutcome;
  auto firstSavesMeanwhile = [&](std::uint64_t, std::uint64_t) {
    if (firstOutcome) return;
    firstPrompter.Answer(TAnswer::Yes);
    firstOutcome = first.SaveChanges({.Prompter = firstPrompter});
  };
  prompter_.Answer(TAnswer::Yes);
  prompter_.Answer(TAnswer::No);  // not under another name either
  EXPECT_EQ(file_.SaveChanges({.Prompter = prompter_, .Progress = firstSavesMeanwhile}), TSaveOutcome::PackChanged);
  EXPECT_EQ(prompter_.Messages().back(), (TPackChanged{pack_, TChangedDuring::SaveElsewhere}.Text()));
  EXPECT_EQ(firstOutcome, TSaveOutcome::Saved);
  TPackRead read = ReadPack(pack_);
  ASSERT_EQ(read.Value.Entries.size(), 1u);
  EXPECT_EQ(Data(read, 0), "BBBB");
  EXPECT_EQ(read.Value.StoredDescription, "d");
  EXPECT_EQ(TempFiles(), 0u);
  EXPECT_TRUE(file_.Modified);

  // The first one goes on saving its own pack: its version is the one it put there.
  first.Description = "first again";
  first.Modified = true;
  firstPrompter.Answer(TAnswer::Yes);
  EXPECT_EQ(first.SaveChanges({.Prompter = firstPrompter}), TSaveOutcome::Saved);
  EXPECT_EQ(ReadPack(pack_).Value.StoredDescription, "first again");
}

#ifndef _WIN32  // symbolic links, which Windows gives only to a privileged process
// The edits kept after the pack changed on disk can be saved under another name, through the same
// writer; a name of the changed pack is refused and asked again. The window then edits that pack.
TEST_F(Save, AfterThePackChangedOnDiskTheEditsCanBeSavedUnderAnotherName) {
  Load(TPackBuilder().Description("d").Add("a", kMdl, "AAAA").Add("b", kMdl, "BBBB"));
  file_.Description = "mine";
  file_.Modified = true;
  std::filesystem::create_symlink(pack_, dir_ / "link.hak");
  bool replaced = false;
  auto replacedMeanwhile = [&](std::uint64_t done, std::uint64_t total) {
    if (replaced || done != total) return;
    replaced = true;
    TPackBuilder().Description("theirs").Add("c", kMdl, "CC").WriteTo(dir_ / "theirs.hak");
    std::filesystem::rename(dir_ / "theirs.hak", pack_);
  };
  const std::filesystem::path other = dir_ / "mine.hak";
  prompter_.Answer(TAnswer::Yes);
  prompter_.Answer(TAnswer::Yes);
  prompter_.Text((dir_ / "link.hak").string());
  prompter_.Text(other.string());
  EXPECT_EQ(file_.SaveChanges({.Prompter = prompter_, .Progress = replacedMeanwhile}), TSaveOutcome::Saved);
  EXPECT_EQ(prompter_.Messages(),
            (std::vector<std::string>{kSaveQuestion, (TPackChanged{pack_, TChangedDuring::SaveElsewhere}.Text()),
                                      (TPackChanged{pack_, TChangedDuring::Save}.Text()), kSaved}));
  EXPECT_EQ(ReadPack(pack_).Value.StoredDescription, "theirs");
  auto dataOf = [&](std::size_t i) {
    const TPackRead read = ReadPack(other);
    const std::string all = ReadText(other);
    const TPackEntry& entry = read.Value.Entries.at(i);
    return all.substr(entry.OffsetToResource, entry.ResourceSize);
  };
  EXPECT_EQ(ReadPack(other).Value.StoredDescription, "mine");
  ASSERT_EQ(ReadPack(other).Value.Entries.size(), 2u);
  EXPECT_EQ(dataOf(1), "BBBB");
  EXPECT_EQ(file_.HAKFileName, other.string());
  EXPECT_FALSE(file_.Modified);
  EXPECT_EQ(TempFiles(), 0u);
  // It goes on from there: the records locate their bytes in the pack saved.
  file_.Description = "mine again";
  file_.Modified = true;
  prompter_.Answer(TAnswer::Yes);
  EXPECT_EQ(file_.SaveChanges({.Prompter = prompter_}), TSaveOutcome::Saved);
  EXPECT_EQ(dataOf(0), "AAAA");
  EXPECT_EQ(ReadPack(other).Value.StoredDescription, "mine again");
}
#endif

#ifndef _WIN32  // a second file system (/dev/shm), modes and owners of POSIX
TEST_F(Save, AcrossFileSystemsThePackIsCopiedBesideAndRenamed) {
  const std::filesystem::path shm = "/dev/shm";
  struct stat a {};
  struct stat b {};
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir_.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to put the temporary directory on";
  std::string pattern = (shm / "tarnwick-save-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  TScopedTmpDir other(pattern);

  Load(TPackBuilder().Add("a", kMdl, "AAAA").Add("b", kMdl, "BB"));
  ::chmod(pack_.c_str(), 0640);
  // A user's pack saved by root keeps its owner and group, and the user keeps access to it.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(pack_.c_str(), 4321, 4322), 0);
  }
  file_.DeleteEntry(0);
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  EXPECT_EQ(prompter_.Messages().back(), kSaved);
  EXPECT_EQ(testing::CountFiles(pattern), 0u);
  EXPECT_EQ(testing::CountFiles(dir_.Path()), 2u);  // a.hak and tmp, no leftover beside the pack
  TPackRead read = ReadPack(pack_);
  ASSERT_EQ(read.Value.Entries.size(), 1u);
  EXPECT_EQ(Data(read, 0), "BB");
  struct stat info {};
  ASSERT_EQ(::stat(pack_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
  }

  // The version now at the pack's name is the copy's: the next save reads it.
  file_.DeleteEntry(0);
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved);
  EXPECT_TRUE(ReadPack(pack_).Value.Entries.empty());
  std::filesystem::remove_all(pattern);
}
#endif

// Paths are UTF-8 text inside the program on every system: a pack in folders whose names no code
// page holds loads, takes a file in, saves in its place and extracts into a folder beside it.
TEST_F(Save, APackInFoldersNamedOutsideTheCodePageLoadsSavesAndExtracts) {
  const std::filesystem::path folder = dir_.Path() / PathFromUtf8("\xd0\x9f\xd0\xb0\xd0\xba-\xe5\x8c\x85");  // Пак-包
  std::filesystem::create_directory(folder);
  pack_ = TPackBuilder().Add("keep", kMdl, "KKK").WriteTo(folder / PathFromUtf8("\xd0\xbc\xd0\xbe\xd0\xb4.hak"));
  ASSERT_TRUE(file_.LoadFromFile(Utf8Of(pack_)));
  testing::WriteAll(folder / "new.tga", std::string("NEW"));
  EXPECT_EQ(file_.InjectFile(Utf8Of(folder / "new.tga"), prompter_), TInjectOutcome::Added);
  ASSERT_EQ(Run(TAnswer::Yes), TSaveOutcome::Saved) << ::testing::PrintToString(prompter_.Messages());
  const TPackRead read = ReadPack(pack_);
  ASSERT_EQ(read.Value.Entries.size(), 2u);
  EXPECT_EQ(Data(read, 1), "NEW");

  const std::filesystem::path out = folder / PathFromUtf8("\xe5\x87\xba\xe5\x8a\x9b");  // 出力
  std::filesystem::create_directory(out);
  const std::vector<int> both{0, 1};
  EXPECT_EQ(file_.ExtractEntries(both, Utf8Of(out), {}).Written, 2u);
  EXPECT_EQ(ReadText(out / "keep.mdl"), "KKK");
  EXPECT_EQ(ReadText(out / "new.tga"), "NEW");
}

}  // namespace
}  // namespace tarnwick::archive
