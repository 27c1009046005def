// The editor window driven through its controls: the button states, each handler's messages, the
// save questions on Apply and on closing, and the main window's reload after it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ui/Application.h"
#include "ui/MainForm.h"
#include "support/PackBuilder.h"
#include "format/PackReader.h"
#include "format/Text.h"
#include "ui/ProgressForm.h"
#include "format/ResTypes.h"
#include "support/ScopedTmpDir.h"
#include "support/ScriptedPrompter.h"
#include "UiTestSupport.h"
#include "ui/ZEZOrorurForm.h"

namespace tarnwick::ui {
namespace {

using tarnwick::testing::ReadAll;
using tarnwick::testing::TPackBuilder;
using tarnwick::testing::WriteAll;

const std::uint32_t kMdl = StandardTypeOf("mdl");
const QRect kMainFrame(100, 50, 520, 560);

class EditorWindowTest : public ::testing::Test {
 protected:
  EditorWindowTest() {
    std::filesystem::create_directory(dir / "tmp");
    form->show();
  }

  template <typename T>
  T* Find(const char* name) const {
    T* widget = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void Click(const char* name) { Find<QAbstractButton>(name)->click(); }
  // The enabled ones of the six buttons that the handlers switch.
  std::string Buttons() const {
    std::string on;
    for (const char* name :
         {"EditDescButton", "InjectButton", "ExtractButton", "RenameButton", "DeleteButton", "ApplyButton"})
      if (Find<QPushButton>(name)->isEnabled()) on += std::string(on.empty() ? "" : " ") + name;
    return on;
  }
  std::vector<QString> Lines() const {
    std::vector<QString> lines;
    QAbstractItemModel* model = Find<QListView>("FileListBox")->model();
    for (int row = 0; row < model->rowCount(); ++row) lines.push_back(model->index(row, 0).data().toString());
    return lines;
  }
  std::vector<int> Selected() const {
    std::vector<int> rows;
    for (const QModelIndex& index : Find<QListView>("FileListBox")->selectionModel()->selectedIndexes())
      rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  void Select(std::initializer_list<int> rows) {
    QListView* list = Find<QListView>("FileListBox");
    QItemSelection selection;
    for (int row : rows) selection.select(list->model()->index(row, 0), list->model()->index(row, 0));
    list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (rows.size() > 0)
      list->selectionModel()->setCurrentIndex(list->model()->index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
  }
  std::string Pack(const std::string& name, const TPackBuilder& builder) {
    return builder.WriteTo(dir / name).string();
  }
  // Seven resources r0.mdl ... r6.mdl.
  std::string SevenPack() {
    TPackBuilder builder;
    builder.Description("seven");
    for (int i = 0; i < 7; ++i)
      builder.Add("r" + std::to_string(i), kMdl, std::string(static_cast<std::size_t>(i), 'x'));
    return Pack("seven.hak", builder);
  }
  void Browse(const std::string& path) {
    prompter.Text(path);
    Click("BrowseButton");
  }

  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScopedTmpDir tmpDir{dir / "tmp"};
  tarnwick::testing::TScriptedPrompter prompter;
  std::unique_ptr<TfmZEZOrorur> form = std::make_unique<TfmZEZOrorur>(nullptr, kMainFrame, StandardTypes(), &prompter);
};

TEST_F(EditorWindowTest, OpensEmptyWithItsLayoutAndTabOrder) {
  TARNWICK_SKIP_UNDER_WINES_FONTS();
  EXPECT_EQ(form->windowTitle(), "ZEZ Ororur");
  EXPECT_EQ(form->size(), QSize(409, 499));
  EXPECT_EQ(Buttons(), "");
  EXPECT_TRUE(Find<QToolButton>("BrowseButton")->isEnabled());
  EXPECT_EQ(Find<QToolButton>("BrowseButton")->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(Find<QPushButton>("CancelButton")->isEnabled());
  auto* warning = Find<QLabel>("Label3");
  EXPECT_EQ(warning->text(),
            "WARNING: when injecting files, don't move or delete the injected file's source file until after clicking "
            "the apply button. When Apply is clicked it will go back to the source file for the information.");
  EXPECT_EQ(warning->geometry(), QRect(16, 416, 377, 41));
  EXPECT_LE(warning->heightForWidth(377), 41) << "the warning does not fit its label";

  struct TPlace {
    const char* name;
    QRect rect;
    const char* caption;
  };
  const TPlace places[] = {
      {"FileField", {8, 24, 361, 21}, nullptr},
      {"BrowseButton", {376, 25, 23, 21}, "..."},
      {"DescField", {8, 80, 273, 57}, nullptr},
      {"EditDescButton", {296, 96, 97, 25}, "Edi&t Description"},
      {"FileListBox", {8, 168, 273, 233}, nullptr},
      {"InjectButton", {296, 216, 97, 25}, "&Inject File(s)"},
      {"ExtractButton", {296, 248, 97, 25}, "&Extract File(s)"},
      {"DeleteButton", {296, 280, 97, 25}, "&Delete File(s)"},
      {"RenameButton", {296, 312, 97, 25}, "&Rename File"},
      {"ApplyButton", {248, 472, 75, 25}, "&Apply"},
      {"CancelButton", {328, 472, 75, 25}, "&Cancel"},
  };
  for (const TPlace& place : places) {
    QWidget* widget = Find<QWidget>(place.name);
    EXPECT_EQ(widget->geometry(), place.rect) << place.name;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text(), place.caption);
      if (auto* push = qobject_cast<QPushButton*>(button)) {
        EXPECT_FALSE(push->isDefault() || push->autoDefault()) << place.name << " would answer Enter";
        EXPECT_EQ(push->cursor().shape(), Qt::PointingHandCursor) << place.name;
      }
    }
  }
  std::vector<QString> order;
  QWidget* start = Find<QWidget>("FileField");
  QWidget* widget = start;
  do {
    if (widget->focusPolicy() & Qt::TabFocus) order.push_back(widget->objectName());
    widget = widget->nextInFocusChain();
  } while (widget != start);
  const std::vector<QString> expected{"FileField",    "FileListBox",  "CancelButton",  "ApplyButton",    "InjectButton",
                                      "RenameButton", "DeleteButton", "ExtractButton", "EditDescButton", "DescField"};
  EXPECT_EQ(order, expected);
}

TEST_F(EditorWindowTest, ButtonsFollowOpeningSelectingRenamingAndDeleting) {
  const std::string seven = SevenPack();
  Browse(seven);
  // A file that is not a valid pack empties the window, and then says so in front of it.
  auto damaged = ReadAll(seven);
  damaged.resize(damaged.size() - 1);
  WriteAll(dir / "damaged.hak", damaged);
  for (const std::string& bad :
       {Pack("text.hak", TPackBuilder().Signature("TEXT", "FILE")), (dir / "damaged.hak").string()}) {
    prompter.Clear();
    std::vector<QString> linesWhenTold{QStringLiteral("not told")};
    prompter.WhenShown = [&](const tarnwick::testing::TShown&) { linesWhenTold = Lines(); };
    Browse(bad);
    prompter.WhenShown = {};
    EXPECT_EQ(Buttons(), "");
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(linesWhenTold.empty()) << "the window is empty behind the message";
    ASSERT_EQ(prompter.Log().size(), 2u);  // the open dialog, then the message
    EXPECT_EQ(prompter.Log()[1].Text, "ERROR: Not a valid HAK file.\r\n\r\n" + VisibleText(ReadPack(bad).Reason()));
    EXPECT_EQ(prompter.Log()[1].Kind, TMessageKind::Error);
  }
  prompter.Clear();

  Browse(seven);
  EXPECT_EQ(Find<QLineEdit>("FileField")->text(), QString::fromStdString(seven));
  EXPECT_EQ(Find<QPlainTextEdit>("DescField")->toPlainText(), "seven");
  ASSERT_EQ(Lines().size(), 7u);
  EXPECT_EQ(Lines()[3], "3: r3.mdl (3)");
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton");

  Select({1});
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton ExtractButton RenameButton DeleteButton");
  QTest::keyClick(Find<QListView>("FileListBox"), Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 2})) << "the keyboard extends the selection";
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton ExtractButton DeleteButton");
  Select({});
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton");

  Select({1});
  prompter.Text("renamed");
  Click("RenameButton");
  EXPECT_EQ(Lines()[1], "1: renamed.mdl (1)");
  EXPECT_EQ(Selected(), std::vector<int>{1});
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton ExtractButton RenameButton DeleteButton ApplyButton");

  Select({2, 5});
  prompter.Answer(TAnswer::No);
  Click("DeleteButton");
  EXPECT_EQ(Lines().size(), 7u) << "No removes nothing";
  prompter.Answer(TAnswer::Yes);
  Click("DeleteButton");
  ASSERT_EQ(Lines().size(), 5u);
  EXPECT_EQ(Selected(), std::vector<int>{2});
  EXPECT_EQ(Lines()[2], "2: r3.mdl (3)");
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton ExtractButton RenameButton DeleteButton ApplyButton");

  Select({4});
  prompter.Answer(TAnswer::Yes);
  Click("DeleteButton");
  EXPECT_EQ(Selected(), std::vector<int>{3}) << "deleting the last line selects the new last line";

  Select({0, 1, 2, 3});
  prompter.Answer(TAnswer::Yes);
  Click("DeleteButton");
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton ApplyButton");
  EXPECT_EQ(prompter.Log()[prompter.Log().size() - 1].Text,
            "Are you sure you want to remove the selected file(s) from the HAK file?");
  EXPECT_TRUE(prompter.AllAnswered());
}

TEST_F(EditorWindowTest, InjectTellsEveryRefusalAndAddsTheRest) {
  Browse(Pack("one.hak", TPackBuilder().Add("X", kMdl, "x").Add("y", kMdl, "y")));
  Select({0});
  ASSERT_EQ(Buttons(), "EditDescButton InjectButton ExtractButton RenameButton DeleteButton");

  std::vector<std::string> files;
  for (const char* name : {"abcdefghijklmnopq.mdl", "abcdefghijklmnop.mdl", "x.mdl", "x.tga", "x.zzz", "noext"}) {
    tarnwick::testing::WriteAll(dir / name, std::string("data"));
    files.push_back((dir / name).string());
  }
  files.push_back((dir / "vanished.mdl").string());
  prompter.Files(files);
  std::vector<QString> linesWhenFinished;
  std::string buttonsWhenFinished;
  prompter.WhenShown = [&](const tarnwick::testing::TShown& shown) {
    if (shown.Text != archive::kInjectFinished) return;
    linesWhenFinished = Lines();
    buttonsWhenFinished = Buttons();
  };
  Click("InjectButton");
  prompter.WhenShown = {};
  EXPECT_EQ(
      prompter.Messages(),
      (std::vector<std::string>{"The file name \"abcdefghijklmnopq\" is too long. It must be 16 characters or less.",
                                "Unable to inject \"x.mdl\", because it is already part of the HAK.",
                                "x.zzz is an unsupported file type.", "noext. is an unsupported file type.",
                                "Finished injecting files."}));
  EXPECT_EQ(Lines(),
            (std::vector<QString>{"0: X.mdl (1)", "1: y.mdl (1)", "2: abcdefghijklmnop.mdl (4)", "3: x.tga (4)"}));
  EXPECT_EQ(linesWhenFinished, Lines()) << "the list is shown before \"Finished injecting files.\"";
  EXPECT_NE(buttonsWhenFinished.find("ApplyButton"), std::string::npos) << buttonsWhenFinished;
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton ExtractButton RenameButton DeleteButton ApplyButton");

  // With nothing selected each of these buttons only disables itself.
  prompter.Clear();
  Click("RenameButton");
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton ExtractButton DeleteButton ApplyButton");
  Click("DeleteButton");
  Click("ExtractButton");
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton ApplyButton");
  EXPECT_TRUE(prompter.Log().empty());

  prompter.Files({});
  Click("InjectButton");
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{"Finished injecting files."}) << "also when cancelled";
}

TEST_F(EditorWindowTest, ExtractsEditsTheDescriptionAndAppliesWithEachAnswer) {
  const std::string pack = Pack("pack.hak", TPackBuilder().Description("old").Add("sword", kMdl, "blade"));
  Browse(pack);
  Select({0});
  prompter.Text((dir / "nowhere").string());
  Click("ExtractButton");
  std::filesystem::create_directory(dir / "out");
  prompter.Text((dir / "out").string());
  Click("ExtractButton");
  EXPECT_EQ(prompter.Messages(), (std::vector<std::string>{"ERROR: The specified directory doesn't exist.",
                                                           "The selected files have been extracted to: \r\n" +
                                                               (dir / "out").string() + "/"}));
  EXPECT_EQ(tarnwick::testing::ReadAll(dir / "out" / "sword.mdl").size(), 5u);

  prompter.Text("new\r\ntext");
  Click("EditDescButton");
  EXPECT_EQ(prompter.Log().back().Text, "old") << "the dialog starts with the description";
  EXPECT_EQ(Find<QPlainTextEdit>("DescField")->toPlainText(), "new\ntext");
  EXPECT_TRUE(Find<QPushButton>("ApplyButton")->isEnabled());

  for (TAnswer answer : {TAnswer::No, TAnswer::Cancel}) {
    prompter.Answer(answer);
    Click("ApplyButton");
    EXPECT_TRUE(Find<QPushButton>("ApplyButton")->isEnabled());
  }
  EXPECT_EQ(ReadPack(pack).Value.StoredDescription, "old");

  // The save: the overlay lies on the main window's last rectangle and closing is refused.
  QPoint overlayAt;
  bool stillOpen = false;
  tarnwick::testing::AtNextPass([&] {
    auto overlays = form->findChildren<TfmProgress*>();
    if (!overlays.empty()) overlayAt = overlays.front()->pos();
    form->close();
    stillOpen = form->isVisible();
  });
  prompter.Clear();
  prompter.Answer(TAnswer::Yes);
  Click("ApplyButton");
  EXPECT_EQ(overlayAt, OverlayPosition(kMainFrame));
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(prompter.Messages(),
            (std::vector<std::string>{"Would you like to save your changes to the current HAK file?",
                                      "The changes have been saved."}));
  EXPECT_FALSE(Find<QPushButton>("ApplyButton")->isEnabled());
  EXPECT_EQ(ReadPack(pack).Value.StoredDescription, "new\ntext");
  EXPECT_TRUE(Find<QPushButton>("CancelButton")->isEnabled() && Find<QToolButton>("BrowseButton")->isEnabled());
  tarnwick::testing::FlushDeletes();
  EXPECT_TRUE(form->findChildren<TfmProgress*>().empty());
}

// A pack without a localized string (LanguageCount 0, the string offset at the key list) opens
// with an empty description, and saving it gives the written layout with the same resources.
// A module opens in the editor, shows what it is beside its name, and after a rename and Apply is
// still a module.
TEST_F(EditorWindowTest, AModuleStaysAModuleThroughRenameAndApply) {
  const std::string pack =
      Pack("x.mod", TPackBuilder().Signature("MOD ", "V1.0").Add("a", 2009, "void main(){}").Add("b", 2017, "2DA"));
  Browse(pack);
  EXPECT_EQ(Find<QLabel>("PackKindLabel")->text(), "MOD V1.0");
  Select({0});
  prompter.Text("c");
  Click("RenameButton");
  prompter.Answer(TAnswer::Yes);
  Click("ApplyButton");
  EXPECT_EQ(prompter.Messages().back(), "The changes have been saved.");
  const TPackRead after = ReadPack(pack);
  ASSERT_TRUE(after.Ok()) << after.Reason();
  EXPECT_EQ(after.Value.Format.FileType, "MOD ");
  EXPECT_EQ(after.Value.Format.Version, TPackVersion::V10);
  EXPECT_EQ(NameFromResRef(after.Value.Entries.at(0).ResRef), "c");
  EXPECT_EQ(Find<QLabel>("PackKindLabel")->text(), "MOD V1.0");
}

TEST_F(EditorWindowTest, OpensAndSavesAPackWrittenWithoutADescription) {
  const std::string pack = Pack("bare.hak", TPackBuilder()
                                                .NoStrings()
                                                .DataFirst()
                                                .BuildDate(125, 40)
                                                .Add("sword", kMdl, "blade")
                                                .AddRaw({'t', 'e', 'x', 0, 'j', 'u', 'n', 'k'}, 0x00010003u, "TGA"));
  Browse(pack);
  EXPECT_TRUE(prompter.Messages().empty());
  EXPECT_EQ(Find<QPlainTextEdit>("DescField")->toPlainText(), "");
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[0], "0: sword.mdl (5)");
  EXPECT_EQ(Buttons(), "EditDescButton InjectButton");
  const TPackRead before = ReadPack(pack);
  ASSERT_TRUE(before.Ok()) << before.Reason();

  prompter.Text("");
  Click("EditDescButton");
  prompter.Answer(TAnswer::Yes);
  Click("ApplyButton");
  EXPECT_EQ(prompter.Messages().back(), "The changes have been saved.");

  using tarnwick::testing::GetLe32;
  const auto bytes = tarnwick::testing::ReadAll(pack);
  EXPECT_EQ(GetLe32(bytes, 8), 1u);   // LanguageCount
  EXPECT_EQ(GetLe32(bytes, 12), 8u);  // LocalizedStringSize: LanguageID, StringSize and no text
  EXPECT_EQ(GetLe32(bytes, 20), 159u);
  EXPECT_TRUE(std::all_of(bytes.begin() + 32, bytes.begin() + 159, [](unsigned char b) { return b == 0; }))
      << "the build date is not carried over";
  EXPECT_EQ(GetLe32(bytes, 159), 0u);  // LanguageID
  EXPECT_EQ(GetLe32(bytes, 163), 0u);  // StringSize
  EXPECT_EQ(GetLe32(bytes, 24), 167u);
  EXPECT_EQ(GetLe32(bytes, 28), 167u + 2 * 24);
  EXPECT_EQ(GetLe32(bytes, 167 + 16), 0u) << "ResIDs are the indexes";
  EXPECT_EQ(GetLe32(bytes, 167 + 24 + 16), 1u);
  EXPECT_EQ(bytes.size(), 167u + 2 * 32 + 5 + 3);

  const TPackRead after = ReadPack(pack);
  ASSERT_TRUE(after.Ok()) << after.Reason();
  EXPECT_EQ(after.Value.StoredDescription, "");
  ASSERT_EQ(after.Value.Entries.size(), 2u);
  const std::vector<std::string> data = {"blade", "TGA"};
  for (std::size_t i = 0; i < 2; ++i) {
    const TPackEntry& entry = after.Value.Entries[i];
    EXPECT_EQ(entry.ResRef, before.Value.Entries[i].ResRef) << "all 16 bytes kept";
    EXPECT_EQ(entry.ResType, before.Value.Entries[i].ResType);
    EXPECT_EQ(std::string(bytes.begin() + entry.OffsetToResource,
                          bytes.begin() + entry.OffsetToResource + entry.ResourceSize),
              data[i]);
  }
}

TEST_F(EditorWindowTest, ClosingWithUnsavedChangesAsksFirst) {
  Browse(Pack("pack.hak", TPackBuilder().Description("d").Add("a", kMdl, "a")));
  prompter.Text("changed");
  Click("EditDescButton");
  prompter.Clear();

  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(prompter.Log().empty()) << "Escape closes nothing and asks nothing";

  prompter.Answer(TAnswer::Cancel);
  form->close();
  EXPECT_TRUE(form->isVisible()) << "Cancel keeps the window";
  prompter.Answer(TAnswer::No);
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Rejected) << "the close box gives Cancel";

  auto second = std::make_unique<TfmZEZOrorur>(nullptr, kMainFrame, StandardTypes(), &prompter);
  second->show();
  second->findChild<QPushButton*>("CancelButton")->click();
  EXPECT_FALSE(second->isVisible());
  EXPECT_EQ(second->result(), QDialog::Accepted) << "the \"&Cancel\" button gives OK";
  EXPECT_TRUE(prompter.AllAnswered());
}

// Another program (here another window's save) rewrites the pack while it is open. Apply then
// writes nothing and tells why; the edit stays in the window with Apply on, and neither closing nor
// opening another pack goes on as after a save.
TEST_F(EditorWindowTest, APackChangedOnDiskIsNotSavedOverAndTheEditStays) {
  const std::string pack =
      Pack("pack.hak", TPackBuilder().Description("d").Add("sword", kMdl, "blade").Add("shield", kMdl, "wood"));
  Browse(pack);
  Select({0});
  prompter.Text("renamed");
  Click("RenameButton");
  TPackBuilder()
      .Description("from outside")
      .Add("sword", kMdl, "BLADE")
      .Add("shield", kMdl, "WOOD")
      .WriteTo(dir / "new.hak");
  std::filesystem::rename(dir / "new.hak", pack);
  const auto theirs = ReadAll(pack);

  const std::vector<std::string> refused = {archive::kSaveQuestion, TPackChanged{pack, TChangedDuring::Save}.Text()};
  prompter.Clear();
  prompter.Answer(TAnswer::Yes);
  Click("ApplyButton");
  EXPECT_EQ(prompter.Messages(), refused);
  EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Error);
  EXPECT_EQ(Lines()[0], "0: renamed.mdl (5)");
  EXPECT_TRUE(Find<QPushButton>("ApplyButton")->isEnabled());

  prompter.Clear();
  prompter.Answer(TAnswer::Yes);
  form->close();
  EXPECT_TRUE(form->isVisible()) << "closing is refused like a cancelled save";
  prompter.Answer(TAnswer::Yes);
  Click("BrowseButton");  // no open dialog follows: the scripted prompter has no file to give
  EXPECT_EQ(prompter.Messages(), (std::vector<std::string>{refused[0], refused[1], refused[0], refused[1]}));
  EXPECT_TRUE(prompter.AllAnswered());
  EXPECT_EQ(Lines()[0], "0: renamed.mdl (5)");
  EXPECT_EQ(ReadAll(pack), theirs);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

// A pack that could not be replaced lacks the edits: they stay, Apply stays on and closing asks.
TEST_F(EditorWindowTest, APackThatCouldNotBeReplacedKeepsTheEditsAndApply) {
  const std::string pack = Pack("pack.hak", TPackBuilder().Description("old").Add("a", kMdl, "a"));
  ::chmod(pack.c_str(), 0444);
  Browse(pack);
  prompter.Text("new");
  Click("EditDescButton");
  prompter.Clear();
  prompter.Answer(TAnswer::Yes);
  Click("ApplyButton");
  ASSERT_EQ(prompter.Messages().size(), 2u);
  EXPECT_EQ(prompter.Messages()[1].rfind(archive::kSaveFailedTempKept, 0), 0u);
  EXPECT_NE(prompter.Messages()[1].find("\"" + pack + "\" is read-only."), std::string::npos) << prompter.Messages()[1];
  EXPECT_TRUE(Find<QPushButton>("ApplyButton")->isEnabled());

  prompter.Clear();
  prompter.Answer(TAnswer::Cancel);
  form->close();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{archive::kSaveQuestion}) << "closing asks";

  ::chmod(pack.c_str(), 0644);
  prompter.Answer(TAnswer::Yes);
  Click("ApplyButton");
  EXPECT_EQ(prompter.Messages().back(), archive::kSaved);
  EXPECT_FALSE(Find<QPushButton>("ApplyButton")->isEnabled());
  EXPECT_EQ(ReadPack(pack).Value.StoredDescription, "new");
}

TEST_F(EditorWindowTest, AFailedOpenReachesTheReportAndLeavesTheWindowEmptyAndUsable) {
  std::vector<std::string> reported;
  auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
  application->SetErrorReport([&](const std::string& text) { reported.push_back(text); });
  const std::string pack = Pack("pack.hak", TPackBuilder().Description("d").Add("a", kMdl, "a"));
  Browse(pack);
  std::filesystem::create_directory(dir / "folder.hak");
  Browse((dir / "folder.hak").string());
  application->SetErrorReport(nullptr);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported.front().find("folder.hak"), std::string::npos) << reported.front();
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Find<QLineEdit>("FileField")->text(), "");
  EXPECT_EQ(Buttons(), "");
  Browse(pack);
  EXPECT_EQ(Lines().size(), 1u);
}

// The main window hides while the editor runs and reloads its sides only after the "&Cancel" button.
TEST(EditorFromTheMainWindow, ReloadsTheSidesAfterItsCancelButtonButNotAfterTheCloseBox) {
  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  TfmMain window(&prompter);
  window.show();
  const std::string path = TPackBuilder().Add("a", kMdl, "a").Add("b", kMdl, "b").WriteTo(dir / "p.hak").string();
  for (const char* button : {"LoadHAK1Button", "LoadHAK2Button"}) {
    prompter.Text(path);
    window.findChild<QPushButton*>(button)->click();
  }
  auto ticked = [&](int side) {
    auto* model = window.findChild<QListView*>(side == 1 ? "HAK1FileList" : "HAK2FileList")->model();
    return model->index(0, 0).data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
  };
  struct TCase {
    const char* closeBy;
    bool reloaded;
  };
  for (const TCase& c : {TCase{"CancelButton", true}, TCase{"close box", false}}) {
    window.findChild<QAction*>("SelectAll1")->trigger();
    window.findChild<QAction*>("MenuItem1")->trigger();
    bool mainShown = true;
    tarnwick::testing::WhenModal([&](QWidget* modal) {
      mainShown = window.isVisible();
      auto* editor = qobject_cast<TfmZEZOrorur*>(modal);
      ASSERT_NE(editor, nullptr);
      EXPECT_EQ(editor->parent(), &window);
      if (c.reloaded)
        editor->findChild<QPushButton*>("CancelButton")->click();
      else
        editor->close();
    });
    window.findChild<QAction*>("ZEZOrorur1")->trigger();
    EXPECT_FALSE(mainShown) << c.closeBy;
    EXPECT_TRUE(window.isVisible()) << c.closeBy;
    EXPECT_EQ(ticked(1), !c.reloaded) << c.closeBy;
    EXPECT_EQ(ticked(2), !c.reloaded) << c.closeBy;
  }
  EXPECT_TRUE(prompter.AllAnswered());
}

}  // namespace
}  // namespace tarnwick::ui
