// The editor window's logic: opening a pack, the button states, and each button's handler.
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "ArchiveTestSupport.h"
#include "archive/Editor.h"
#include "support/PackBuilder.h"
#include "format/PackReader.h"
#include "support/ScriptedPrompter.h"
#include "format/Text.h"

namespace tarnwick::archive {
namespace {

using testing::ReadText;
using testing::TFakeWindow;
using testing::TPackBuilder;
using testing::TScopedTmpDir;
using testing::TScriptedPrompter;

constexpr std::uint32_t kMdl = 2002;
constexpr std::uint32_t kTga = 3;
using TLines = std::vector<std::size_t>;

std::vector<std::string> Names(const THAKFile& file) {
  std::vector<std::string> names;
  for (const auto& record : file.Records) names.push_back(NameFromResRef(record.ResRef));
  return names;
}

class Editor : public ::testing::Test {
 protected:
  Editor() : tmpDir_(dir_ / "tmp") { std::filesystem::create_directory(dir_ / "tmp"); }

  // A pack of `count` resources named r0, r1, ... opened through Browse; earlier changes are dropped.
  void Open(std::size_t count) {
    editor_.HAKFile.Modified = false;
    TPackBuilder pack;
    pack.Description("line 1\nline 2");
    for (std::size_t i = 0; i < count; ++i) pack.Add("r" + std::to_string(i), kMdl, "data" + std::to_string(i));
    pack_ = pack.WriteTo(dir_ / "a.hak").string();
    prompter_.Text(pack_);
    TListUpdate update = editor_.BrowseButtonClick();
    ASSERT_TRUE(update.Refill);
    ASSERT_EQ(editor_.HAKFile.Records.size(), count);
    prompter_.Clear();
  }
  static TEditorButtons Loaded() {
    TEditorButtons buttons;
    buttons.EditDesc = buttons.Inject = true;
    return buttons;
  }
  static void ExpectButtons(const TEditorButtons& actual, const TEditorButtons& expected) {
    EXPECT_EQ(actual.EditDesc, expected.EditDesc);
    EXPECT_EQ(actual.Inject, expected.Inject);
    EXPECT_EQ(actual.Extract, expected.Extract);
    EXPECT_EQ(actual.Rename, expected.Rename);
    EXPECT_EQ(actual.Delete, expected.Delete);
    EXPECT_EQ(actual.Apply, expected.Apply);
  }

  testing::TTempDir dir_;
  TScopedTmpDir tmpDir_;
  std::string pack_;
  TScriptedPrompter prompter_;
  TFakeWindow window_;
  TEditor editor_{prompter_, &window_};
};

// The injection dialog's filter is made from the type table and reads as it always has; the
// extended table names two of the fixed numbers as the current release does, and its further rows
// follow, without the HAK pack's own type.
TEST(InjectionFilter, ListsEveryTypeOfTheTableAfterAllFiles) {
  const std::string standard =
      "All Files|*.*|RES|*.res|BMP|*.bmp|MVE|*.mve|TGA|*.tga|WAV|*.wav|PLT|*.plt|INI|*.ini|MP3|*.mp3|TXT|*.txt|"
      "MDL|*.mdl|NSS|*.nss|NCS|*.ncs|MOD|*.mod|ARE|*.are|SET|*.set|IFO|*.ifo|BIC|*.bic|WOK|*.wok|2DA|*.2da|"
      "DLG|*.dlg|TXI|*.txi|GIT|*.git|UTI|*.uti|BTI|*.bti|UTC|*.utc|ITP|*.itp|UTT|*.utt|DDS|*.dds|UTS|*.uts|"
      "LTR|*.ltr|GFF|*.gff|FAC|*.fac|BTE|*.bte|UTE|*.ute|BTD|*.btd|UTD|*.utd|BTP|*.btp|UTP|*.utp|DFT|*.dft|"
      "GIC|*.gic|GUI|*.gui|CSS|*.css|CCS|*.ccs|BTM|*.btm|UTM|*.utm|DWK|*.dwk|PWK|*.pwk|BTG|*.btg|UTG|*.utg|"
      "JRL|*.jrl|SAV|*.sav|UTW|*.utw|4PC|*.4pc";
  EXPECT_EQ(InjectionDialog(StandardTypes()).Filter, standard);
  std::string renamed = standard;
  renamed.replace(renamed.find("MP3|*.mp3"), 9, "BMU|*.bmu");
  renamed.replace(renamed.find("BTI|*.bti"), 9, "BTC|*.btc");
  EXPECT_EQ(InjectionDialog(ExtendedTypes()).Filter,
            renamed +
                "|WFX|*.wfx|MPG|*.mpg|PLH|*.plh|TEX|*.tex|THG|*.thg|FNT|*.fnt|LUA|*.lua|SLT|*.slt|TLK|*.tlk|BTI|*.bti|"
                "BTT|*.btt|BTS|*.bts|SSF|*.ssf|NWM|*.nwm|BIK|*.bik|NDB|*.ndb|PTM|*.ptm|PTT|*.ptt|BAK|*.bak|DAT|*.dat|"
                "SHD|*.shd|XBC|*.xbc|WBM|*.wbm|MTR|*.mtr|KTX|*.ktx|TTF|*.ttf|SQL|*.sql|TML|*.tml|SQ3|*.sq3|"
                "LOD|*.lod|GIF|*.gif|PNG|*.png|JPG|*.jpg|CAF|*.caf|JUI|*.jui|IDS|*.ids|ERF|*.erf|BIF|*.bif|"
                "KEY|*.key");
  const TResTypeRow other[] = {{1, "bmp"}, {2029, "dlg"}, {9000, "x1y"}, {2061, "hak"}, {7000, "long1"}};
  EXPECT_EQ(InjectionFilter(other), "All Files|*.*|BMP|*.bmp|DLG|*.dlg|X1Y|*.x1y|LONG1|*.long1");
  EXPECT_EQ(InjectionFilter({}), "All Files|*.*");
}

TEST_F(Editor, BrowseLoadsAPackAndEnablesEditing) {
  ExpectButtons(editor_.Buttons, {});
  Open(2);
  ExpectButtons(editor_.Buttons, Loaded());
  EXPECT_EQ(editor_.FileFieldText(), pack_);
  EXPECT_EQ(editor_.DescFieldText(), "line 1\r\nline 2");
  EXPECT_EQ(editor_.HAKFile.FillFileList(), (std::vector<std::string>{"0: r0.mdl (5)", "1: r1.mdl (5)"}));
}

TEST_F(Editor, BrowseRefusalsLeaveTheWindowAsTheyShould) {
  Open(1);
  // Cancelling the dialog and a missing file change nothing.
  prompter_.Text(std::nullopt);
  EXPECT_FALSE(editor_.BrowseButtonClick().Refill);
  prompter_.Text((dir_ / "missing.hak").string());
  EXPECT_FALSE(editor_.BrowseButtonClick().Refill);
  EXPECT_EQ(prompter_.Messages(), std::vector<std::string>{kFileDoesNotExist});
  EXPECT_EQ(editor_.HAKFile.Records.size(), 1u);
  ExpectButtons(editor_.Buttons, Loaded());

  // A file that is not a pack, or a damaged pack, empties the window without a word.
  auto damaged = TPackBuilder().Add("a", kMdl, "xyz").Bytes();
  damaged.resize(damaged.size() - 1);
  testing::WriteAll(dir_ / "damaged.hak", damaged);
  testing::WriteAll(dir_ / "text.hak", std::string("just some text"));
  for (const char* name : {"damaged.hak", "text.hak"}) {
    SCOPED_TRACE(name);
    Open(1);
    editor_.Buttons.Extract = editor_.Buttons.Apply = true;
    prompter_.Text((dir_ / name).string());
    const TListUpdate update = editor_.BrowseButtonClick();
    EXPECT_TRUE(update.Refill);
    // The update's message, told after the list is emptied: the one line, then the reader's reason.
    EXPECT_EQ(update.Message, std::string(kNotValidHAKMessage) + "\r\n\r\n" + VisibleText(ReadPack(dir_ / name).Reason()));
    EXPECT_TRUE(prompter_.Messages().empty());
    EXPECT_TRUE(editor_.HAKFile.Records.empty());
    EXPECT_EQ(editor_.FileFieldText(), "");
    ExpectButtons(editor_.Buttons, {});
  }
}

#ifndef _WIN32
// A pack in a folder the user may not enter is told as unreadable, with its path, not as missing.
TEST_F(Editor, BrowseIntoAFolderThatCannotBeEnteredSaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root enters every folder";
  std::filesystem::create_directory(dir_ / "closed");
  const std::string hidden = TPackBuilder().Add("a", kMdl, "x").WriteTo(dir_ / "closed" / "a.hak").string();
  std::filesystem::permissions(dir_ / "closed", std::filesystem::perms::none);
  prompter_.Text(hidden);
  try {
    (void)editor_.BrowseButtonClick();
    ADD_FAILURE() << "no error";
  } catch (const TFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + hidden + "\": Permission denied");
  }
  EXPECT_TRUE(prompter_.Messages().empty()) << "not told as a missing file";
  std::filesystem::permissions(dir_ / "closed", std::filesystem::perms::owner_all);
}
#endif

TEST_F(Editor, WithChangesBrowseAsksFirst) {
  Open(1);
  editor_.HAKFile.Modified = true;
  prompter_.Answer(TAnswer::Cancel);
  editor_.BrowseButtonClick();
  ASSERT_EQ(prompter_.Log().size(), 1u);  // the question only, no open dialog
  EXPECT_TRUE(editor_.HAKFile.Modified);

  prompter_.Clear();
  prompter_.Answer(TAnswer::No);
  prompter_.Text(std::nullopt);
  editor_.BrowseButtonClick();
  ASSERT_EQ(prompter_.Log().size(), 2u);
  EXPECT_EQ(prompter_.Log()[1].What, "OpenFile");
  EXPECT_EQ(prompter_.Log()[1].Text, "OpenHAKDialog");
  EXPECT_TRUE(prompter_.AllAnswered());
}

TEST_F(Editor, ASaveRefusedForAGoneInjectedFileKeepsTheEdits) {
  Open(1);
  testing::WriteAll(dir_ / "loose.tga", std::string("bytes"));
  prompter_.Files({(dir_ / "loose.tga").string()});
  editor_.InjectButtonClick();
  std::filesystem::remove(dir_ / "loose.tga");

  // Closing: the user wants the changes saved, the save is refused, so the window stays open.
  prompter_.Clear();
  prompter_.Answer(TAnswer::Yes);
  EXPECT_FALSE(editor_.FormCloseQuery());
  EXPECT_TRUE(editor_.HAKFile.Modified);

  // Opening another pack: no open dialog after the refusal.
  prompter_.Clear();
  prompter_.Answer(TAnswer::Yes);
  editor_.BrowseButtonClick();
  ASSERT_EQ(prompter_.Log().size(), 2u);  // the question and the refusal
  EXPECT_EQ(prompter_.Log()[1].What, "Message");
  EXPECT_EQ(editor_.HAKFile.Records.size(), 2u);
  EXPECT_TRUE(prompter_.AllAnswered());
}

TEST_F(Editor, EditDescription) {
  Open(0);
  prompter_.Text(std::nullopt);
  editor_.EditDescButtonClick();
  EXPECT_FALSE(editor_.HAKFile.Modified);

  prompter_.Text("line 1\r\nline 2");  // accepted unchanged
  editor_.EditDescButtonClick();
  EXPECT_EQ(prompter_.Log()[0].Text, "line 1\r\nline 2");
  EXPECT_TRUE(editor_.HAKFile.Modified);
  EXPECT_TRUE(editor_.Buttons.Apply);

  prompter_.Text("caf\xC3\xA9");
  editor_.EditDescButtonClick();
  EXPECT_EQ(editor_.HAKFile.Description, "caf\xE9");

  prompter_.Text("\xE6\x97\xA5");
  editor_.EditDescButtonClick();
  EXPECT_EQ(prompter_.Messages(), std::vector<std::string>{kDescriptionNotStorable});
  EXPECT_EQ(editor_.HAKFile.Description, "caf\xE9");
}

TEST_F(Editor, SelectionDecidesExtractRenameDelete) {
  Open(3);
  struct TCase {
    TLines Selected;
    bool Extract, Rename, Delete;
  };
  for (const TCase& c : std::vector<TCase>{{{}, false, false, false},
                                           {{1}, true, true, true},
                                           {{0, 2}, true, false, true},
                                           {{}, false, false, false}}) {
    editor_.FileListBoxClick(c.Selected);
    EXPECT_EQ(editor_.Buttons.Extract, c.Extract);
    EXPECT_EQ(editor_.Buttons.Rename, c.Rename);
    EXPECT_EQ(editor_.Buttons.Delete, c.Delete);
  }
}

TEST_F(Editor, Rename) {
  Open(3);
  editor_.Buttons.Rename = true;
  EXPECT_FALSE(editor_.RenameButtonClick({0, 1}).Refill);
  EXPECT_FALSE(editor_.Buttons.Rename);
  EXPECT_TRUE(prompter_.Log().empty());

  prompter_.Text("R1");  // same name in other case: nothing
  TListUpdate same = editor_.RenameButtonClick({1});
  EXPECT_EQ(same.Select, TLines{1});
  EXPECT_FALSE(editor_.Buttons.Apply);

  prompter_.Text("hammer");
  TListUpdate renamed = editor_.RenameButtonClick({1});
  EXPECT_TRUE(renamed.Refill);
  EXPECT_EQ(renamed.Select, TLines{1});
  EXPECT_TRUE(editor_.Buttons.Apply);
  EXPECT_EQ(Names(editor_.HAKFile), (std::vector<std::string>{"r0", "hammer", "r2"}));
}

TEST_F(Editor, DeleteSelectsTheLowestDeletedLineOrTheLast) {
  struct TCase {
    const char* Case;
    std::size_t Count;
    TLines Selected;
    TLines Select;
    std::vector<std::string> Left;
  };
  const std::vector<TCase> cases = {
      {"lines 2 and 5", 7, {2, 5}, {2}, {"r0", "r1", "r3", "r4", "r6"}},
      {"the last line", 3, {2}, {1}, {"r0", "r1"}},
      {"every line", 2, {0, 1}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Open(c.Count);
    prompter_.Answer(TAnswer::Yes);
    TListUpdate update = editor_.DeleteButtonClick(c.Selected);
    EXPECT_EQ(prompter_.Log().at(0).Text, kDeleteQuestion);
    EXPECT_EQ(prompter_.Log().at(0).Buttons, TButtons::YesNo);
    EXPECT_TRUE(update.Refill);
    EXPECT_EQ(update.Select, c.Select);
    EXPECT_EQ(Names(editor_.HAKFile), c.Left);
    const bool any = !c.Select.empty();
    ExpectButtons(editor_.Buttons, {true, true, any, any, any, true});
  }
}

TEST_F(Editor, DeleteAnsweredNoOrWithNothingSelected) {
  Open(2);
  editor_.Buttons.Delete = true;
  prompter_.Answer(TAnswer::Cancel);
  EXPECT_FALSE(editor_.DeleteButtonClick({0}).Refill);
  EXPECT_EQ(editor_.HAKFile.Records.size(), 2u);
  EXPECT_TRUE(editor_.Buttons.Delete);
  EXPECT_FALSE(editor_.DeleteButtonClick({}).Refill);
  EXPECT_FALSE(editor_.Buttons.Delete);
  EXPECT_FALSE(editor_.HAKFile.Modified);
}

TEST_F(Editor, ExtractTellsWhereTheFilesWentAndWhichFailed) {
  TPackBuilder pack;
  pack.Add("sword", kMdl, "blade").AddRaw({'.', '.', '/', 'x'}, kMdl, "evil").Add("shield", kTga, "round");
  pack_ = pack.WriteTo(dir_ / "a.hak").string();
  prompter_.Text(pack_);
  editor_.BrowseButtonClick();
  std::filesystem::create_directory(dir_ / "out");
  const std::string out = (dir_ / "out").string();

  prompter_.Clear();
  prompter_.Text(out);  // no trailing separator: one is added
  editor_.ExtractButtonClick({0, 2});
  EXPECT_EQ(prompter_.Log().at(0).Text, kSelectTargetDirectory);
  EXPECT_EQ(prompter_.Messages(), std::vector<std::string>{kExtracted + std::string("\r\n") + out + "/"});
  EXPECT_EQ(prompter_.Log().back().Kind, TMessageKind::Information);
  EXPECT_EQ(ReadText(out + "/sword.mdl"), "blade");
  EXPECT_EQ(ReadText(out + "/shield.tga"), "round");

  prompter_.Clear();
  prompter_.Text(out + "/");
  editor_.ExtractButtonClick({0, 1, 2});
  ASSERT_EQ(prompter_.Messages().size(), 1u);
  const std::string expectedStart =
      kExtracted + std::string("\r\n") + out + "/\r\n\r\n" + kNotExtracted + "\r\n../x.mdl: ";
  EXPECT_EQ(prompter_.Messages()[0].rfind(expectedStart, 0), 0u) << prompter_.Messages()[0];
  EXPECT_EQ(prompter_.Log().back().Kind, TMessageKind::Warning);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.mdl"));
}

TEST_F(Editor, ExtractFromAPackThatChangedOnDiskIsOneErrorAndWritesNothing) {
  Open(2);
  std::filesystem::create_directory(dir_ / "out");
  TPackBuilder().Add("other", kMdl, "a pack written since").WriteTo(dir_ / "new.hak");
  std::filesystem::rename(dir_ / "new.hak", pack_);
  prompter_.Clear();
  prompter_.Text((dir_ / "out").string());
  editor_.ExtractButtonClick({0, 1});
  EXPECT_EQ(prompter_.Messages(), std::vector<std::string>{(TPackChanged{pack_, TChangedDuring::Extraction}.Text())});
  EXPECT_EQ(prompter_.Log().back().Kind, TMessageKind::Error);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));
}

TEST_F(Editor, ExtractStopsWithoutADirectory) {
  Open(1);
  editor_.Buttons.Extract = true;
  editor_.ExtractButtonClick({});
  EXPECT_FALSE(editor_.Buttons.Extract);
  editor_.Buttons.Extract = true;
  prompter_.Text(std::nullopt);
  editor_.ExtractButtonClick({0});
  prompter_.Text("");
  editor_.ExtractButtonClick({0});
  prompter_.Text((dir_ / "nowhere").string());
  editor_.ExtractButtonClick({0});
  EXPECT_EQ(prompter_.Messages(), std::vector<std::string>{kDirectoryDoesNotExist});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
}

TEST_F(Editor, InjectAddsWhatPassesAndAlwaysSaysFinished) {
  Open(1);
  prompter_.Files({});
  TListUpdate cancelled = editor_.InjectButtonClick();
  EXPECT_EQ(prompter_.Log().at(0).Text, "InjectionDialog");
  EXPECT_EQ(cancelled.Message, kInjectFinished);
  EXPECT_FALSE(editor_.Buttons.Apply);
  EXPECT_TRUE(cancelled.Refill);

  testing::WriteAll(dir_ / "R0.MDL", std::string("dup"));
  testing::WriteAll(dir_ / "r0.tga", std::string("tex"));
  testing::WriteAll(dir_ / "notes.txt2", std::string("?"));
  prompter_.Clear();
  TListUpdate update = editor_.InjectFiles({(dir_ / "R0.MDL").string(), (dir_ / "gone.mdl").string(),
                                            (dir_ / "r0.tga").string(), (dir_ / "notes.txt2").string()});
  editor_.ShowMessage(update);
  EXPECT_EQ(prompter_.Messages(),
            (std::vector<std::string>{"Unable to inject \"R0.MDL\", because it is already part of the HAK.",
                                      "notes.txt2 is an unsupported file type.", kInjectFinished}));
  EXPECT_TRUE(update.Refill);
  EXPECT_TRUE(update.Select.empty());
  EXPECT_TRUE(editor_.Buttons.Apply);
  EXPECT_EQ(editor_.HAKFile.FillFileList().back(), "1: r0.tga (3)");
}

// "Finished injecting files." is left to the window, which tells it once it shows the new list.
TEST_F(Editor, InjectLeavesItsFinishedMessageForAfterTheList) {
  Open(1);
  testing::WriteAll(dir_ / "added.tga", std::string("tex"));
  TListUpdate update = editor_.InjectFiles({(dir_ / "added.tga").string()});
  EXPECT_TRUE(prompter_.Messages().empty());
  EXPECT_TRUE(update.Refill);
  EXPECT_EQ(update.Message, kInjectFinished);
  EXPECT_TRUE(editor_.Buttons.Apply);
  editor_.ShowMessage(update);
  EXPECT_EQ(prompter_.Messages(), std::vector<std::string>{kInjectFinished});
  EXPECT_EQ(prompter_.Log().back().Kind, TMessageKind::Information);
  prompter_.Clear();
  editor_.ShowMessage({true, {0}, {}});
  EXPECT_TRUE(prompter_.Log().empty());
}

// A change of table names the open pack's lines anew, keeps the selection and what was edited, and
// the next injection offers and accepts the types of the new table.
TEST_F(Editor, ATableChangeNamesTheListAnewAndJudgesLaterInjections) {
  class TFilterPrompter : public TScriptedPrompter {
   public:
    std::vector<std::string> OpenFiles(const TFileDialog& dialog) override {
      Filter = dialog.Filter;
      return TScriptedPrompter::OpenFiles(dialog);
    }
    std::string Filter;
  } prompter;
  TEditor editor(prompter, &window_);
  const std::string path =
      TPackBuilder().Add("c_wyvern", 2060, "S").Add("r", kMdl, "M").WriteTo(dir_ / "w.hak").string();
  ASSERT_TRUE(editor.OpenPack(path).Refill);
  editor.HAKFile.DeleteEntry(1);
  editor.Buttons.Apply = true;
  testing::WriteAll(dir_ / "bark.ssf", std::string("B"));

  prompter.Files({(dir_ / "bark.ssf").string()});
  editor.InjectButtonClick();
  EXPECT_EQ(prompter.Filter, InjectionDialog(StandardTypes()).Filter);
  EXPECT_EQ(prompter.Messages(), (std::vector<std::string>{"bark.ssf is an unsupported file type."}));

  const TListUpdate update = editor.SetTypeTable(ExtendedTypes(), {0});
  EXPECT_TRUE(update.Refill);
  EXPECT_EQ(update.Select, std::vector<std::size_t>{0});
  EXPECT_TRUE(update.Message.empty());
  EXPECT_EQ(editor.HAKFile.FillFileList(), std::vector<std::string>{"0: c_wyvern.ssf (1)"});
  EXPECT_TRUE(editor.HAKFile.Modified);
  EXPECT_TRUE(editor.Buttons.Apply);

  prompter.Clear();
  prompter.Files({(dir_ / "bark.ssf").string()});
  editor.InjectButtonClick();
  EXPECT_EQ(prompter.Filter, InjectionDialog(ExtendedTypes()).Filter);
  EXPECT_EQ(editor.HAKFile.FillFileList(), (std::vector<std::string>{"0: c_wyvern.ssf (1)", "1: bark.ssf (1)"}));

  editor.SetTypeTable(StandardTypes(), {});
  EXPECT_EQ(editor.HAKFile.FillFileList(), (std::vector<std::string>{"0: c_wyvern.2060 (1)", "1: bark.2060 (1)"}));
}

TEST_F(Editor, ApplyAndClosing) {
  Open(2);
  EXPECT_TRUE(editor_.FormCloseQuery());  // nothing to save, nothing asked
  EXPECT_TRUE(prompter_.Log().empty());

  editor_.HAKFile.DeleteEntry(0);
  editor_.Buttons.Apply = true;
  prompter_.Answer(TAnswer::No);
  editor_.ApplyButtonClick();
  EXPECT_TRUE(editor_.Buttons.Apply);
  EXPECT_TRUE(editor_.HAKFile.Modified);

  prompter_.Answer(TAnswer::Cancel);
  EXPECT_FALSE(editor_.FormCloseQuery());
  prompter_.Answer(TAnswer::No);
  EXPECT_TRUE(editor_.FormCloseQuery());

  editor_.Busy = true;
  prompter_.Clear();
  EXPECT_FALSE(editor_.FormCloseQuery());
  EXPECT_TRUE(prompter_.Log().empty());
  editor_.Busy = false;

  prompter_.Answer(TAnswer::Yes);
  editor_.ApplyButtonClick();
  EXPECT_FALSE(editor_.Buttons.Apply);
  EXPECT_FALSE(editor_.HAKFile.Modified);
  EXPECT_EQ(prompter_.Messages().back(), kSaved);
  EXPECT_EQ(window_.Begun, 1);
  EXPECT_EQ(window_.Ended, 1);
  EXPECT_EQ(ReadPack(pack_).Value.Entries.size(), 1u);
  EXPECT_TRUE(prompter_.AllAnswered());
}

}  // namespace
}  // namespace tarnwick::archive
