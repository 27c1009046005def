// The main window driven through its controls: start-up, loading, ticks, Combine, close, errors.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <memory>

#include "ui/Application.h"
#include "ui/MainForm.h"
#include "support/PackBuilder.h"
#include "format/PackReader.h"
#include "prompt/PackChanged.h"
#include "ui/ProgressForm.h"
#include "format/ResTypes.h"
#include "support/ScriptedPrompter.h"
#include "UiTestSupport.h"
#include "ui/ListModels.h"
#include "ui/ZEZOrorurForm.h"

namespace tarnwick::ui {
namespace {

using tarnwick::testing::TPackBuilder;

const std::uint32_t kMdl = StandardTypeOf("mdl");
const std::uint32_t kTga = StandardTypeOf("tga");

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() { window->show(); }

  template <typename T>
  T* Find(const char* name) const {
    T* widget = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString Text(const char* name) const {
    if (auto* label = window->findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
    if (auto* edit = window->findChild<QLineEdit*>(QString::fromLatin1(name))) return edit->text();
    if (auto* memo = window->findChild<QPlainTextEdit*>(QString::fromLatin1(name))) return memo->toPlainText();
    ADD_FAILURE() << "no text control " << name;
    return {};
  }
  bool Enabled(const char* name) const { return Find<QWidget>(name)->isEnabled(); }
  void Click(const char* name) { Find<QPushButton>(name)->click(); }
  QListView* List(int side) const { return Find<QListView>(side == 1 ? "HAK1FileList" : "HAK2FileList"); }

  std::string Pack(const std::string& name, const TPackBuilder& builder) {
    return builder.WriteTo(dir / name).string();
  }
  std::string TwoSidePacks() {
    Load(1, Pack("left.hak", TPackBuilder().Description("left").Add("a", kMdl, "A").Add("b", kMdl, "BB")));
    Load(2, Pack("right.hak", TPackBuilder().Description("right").Add("c", kTga, "CCC").Add("B", kMdl, "D")));
    return (dir / "out.hak").string();
  }
  void Load(int side, const std::string& path) {
    prompter.Text(path);
    Click(side == 1 ? "LoadHAK1Button" : "LoadHAK2Button");
  }
  std::vector<QString> Lines(int side) const {
    std::vector<QString> lines;
    QAbstractItemModel* model = List(side)->model();
    for (int row = 0; row < model->rowCount(); ++row) lines.push_back(model->index(row, 0).data().toString());
    return lines;
  }
  std::vector<bool> Ticks(int side) const {
    std::vector<bool> ticks;
    QAbstractItemModel* model = List(side)->model();
    for (int row = 0; row < model->rowCount(); ++row)
      ticks.push_back(model->index(row, 0).data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked);
    return ticks;
  }
  // Ticks a line as the user does: make it current and press Space.
  void Tick(int side, int row) {
    QListView* list = List(side);
    list->setCurrentIndex(list->model()->index(row, 0));
    QTest::keyClick(list, Qt::Key_Space);
  }
  void Trigger(const char* action) { Find<QAction>(action)->trigger(); }

  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  std::unique_ptr<TfmMain> window = std::make_unique<TfmMain>(&prompter);
};

TEST_F(MainWindowTest, StartsEmptyWithTheLayoutCaptionsAndTabOrder) {
  EXPECT_EQ(window->windowTitle(), "Tarnwick v" TARNWICK_VERSION);
  EXPECT_EQ(window->centralWidget()->size(), QSize(507, 510));
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";

  struct TPlace {
    const char* name;
    QRect rect;
    const char* caption;
  };
  const TPlace places[] = {
      {"LoadHAK1Button", {16, 16, 217, 25}, "Load HAK &1"},
      {"LoadHAK2Button", {272, 16, 217, 25}, "Load HAK &2"},
      {"HAK1FileLabel", {64, 56, 169, 13}, "(No File Selected)"},
      {"HAK2FileLabel", {320, 56, 169, 13}, "(No File Selected)"},
      {"HAK1FileField", {16, 80, 217, 21}, ""},
      {"HAK2DescField", {272, 136, 217, 105}, ""},
      {"HAK1FileList", {16, 272, 217, 193}, nullptr},
      {"HAK2FileList", {272, 272, 217, 193}, nullptr},
      {"CombineButton", {144, 480, 217, 25}, "&Combine Selected Files"},
  };
  for (const TPlace& place : places) {
    QWidget* widget = Find<QWidget>(place.name);
    EXPECT_EQ(widget->geometry(), place.rect) << place.name;
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), place.caption);
      EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor) << place.name;
    } else if (place.caption) {
      EXPECT_EQ(Text(place.name), place.caption) << place.name;
    }
  }
  for (const char* label : {"Label1", "Label2", "Label4", "Label5", "Label6", "Label7"}) {
    auto* widget = Find<QLabel>(label);
    EXPECT_GE(widget->width(), widget->sizeHint().width()) << label << " is clipped";
  }
  EXPECT_EQ(Find<QLabel>("Label7")->pos(), QPoint(272, 256));
  EXPECT_TRUE(Lines(1).empty());
  EXPECT_TRUE(Lines(2).empty());
  EXPECT_FALSE(Enabled("CombineButton"));

  std::vector<QString> order;
  QWidget* start = Find<QWidget>("LoadHAK1Button");
  QWidget* widget = start;
  do {
    if (widget->focusPolicy() & Qt::TabFocus) order.push_back(widget->objectName());
    widget = widget->nextInFocusChain();
  } while (widget != start);
  const std::vector<QString> expected{"LoadHAK1Button", "LoadHAK2Button", "HAK1DescField",
                                      "HAK2DescField",  "HAK1FileList",   "CombineButton",
                                      "HAK2FileList",   "HAK1FileField",  "HAK2FileField"};
  EXPECT_EQ(order, expected);

  QStringList menu;
  for (QAction* action : Find<QMenu>("File1")->actions()) menu << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(menu.join("|"), "&ZEZ Ororur|&Merge Packs...|&Browse Pack...|&Extended Resource Types|-|&About|-|E&xit");
  EXPECT_EQ(Find<QMenu>("File1")->title(), "&File");
}

// File, Extended Resource Types: checkable, in the group of ZEZ Ororur, remembered from one run to
// the next; a toggle names both sides anew with their ticks and marks, and the editor opened after
// it (or open while it happens) names its list by the same table.
TEST_F(MainWindowTest, ExtendedResourceTypesNamesEveryListAnewAndIsRemembered) {
  struct TForget {
    ~TForget() { tarnwick::testing::ClearSettings(); }
  } forget;
  QAction* item = Find<QAction>("ExtendedResourceTypes1");
  EXPECT_EQ(item->text(), "&Extended Resource Types");
  EXPECT_TRUE(item->isCheckable());
  EXPECT_FALSE(item->isChecked());
  const QList<QAction*> file = Find<QMenu>("File1")->actions();
  ASSERT_GE(file.size(), 5);
  EXPECT_EQ(file[0], Find<QAction>("ZEZOrorur1"));
  EXPECT_EQ(file[1], Find<QAction>("MergePacks1"));
  EXPECT_EQ(file[2], Find<QAction>("BrowsePack1"));
  EXPECT_EQ(file[3], item);
  EXPECT_TRUE(file[4]->isSeparator());

  const std::string left =
      Pack("left.hak", TPackBuilder().Add("c_wyvern", 2060, "1").Add("map", 2080, "2").Add("sword", kMdl, "3"));
  Load(1, left);
  Load(2, Pack("right.hak", TPackBuilder().Add("C_WYVERN", 2060, "4")));
  Tick(1, 0);
  Tick(1, 2);
  EXPECT_EQ(Lines(1), (std::vector<QString>{"c_wyvern.2060", "map.2080", "sword.mdl"}));

  item->trigger();
  EXPECT_TRUE(item->isChecked());
  EXPECT_EQ(Lines(1), (std::vector<QString>{"c_wyvern.ssf", "map.png", "sword.mdl"}));
  EXPECT_EQ(Lines(2), std::vector<QString>{"C_WYVERN.ssf"});
  EXPECT_EQ(Ticks(1), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(List(1)->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), ConflictColour());
  EXPECT_TRUE(QSettings().value(kExtendedTypesSetting).toBool());

  // The next run starts with the table chosen.
  TfmMain next(&prompter);
  EXPECT_TRUE(next.findChild<QAction*>("ExtendedResourceTypes1")->isChecked());
  prompter.Text(left);
  next.findChild<QPushButton*>("LoadHAK1Button")->click();
  EXPECT_EQ(next.findChild<QListView*>("HAK1FileList")->model()->index(1, 0).data().toString(), "map.png");

  // The editor takes the table from the window, and follows a change while it is open.
  std::vector<std::string> opened, renamed;
  std::vector<int> selected;
  tarnwick::testing::WhenModal([&](QWidget* modal) {
    auto* editor = qobject_cast<TfmZEZOrorur*>(modal);
    ASSERT_NE(editor, nullptr);
    editor->OpenPack(left);
    opened = editor->Editor().HAKFile.FillFileList();
    auto* list = editor->findChild<QListView*>("FileListBox");
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select);
    item->trigger();
    renamed = editor->Editor().HAKFile.FillFileList();
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), "1: map.2080 (1)");
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) selected.push_back(index.row());
    editor->close();
  });
  Trigger("ZEZOrorur1");
  EXPECT_EQ(opened, (std::vector<std::string>{"0: c_wyvern.ssf (1)", "1: map.png (1)", "2: sword.mdl (1)"}));
  EXPECT_EQ(renamed, (std::vector<std::string>{"0: c_wyvern.2060 (1)", "1: map.2080 (1)", "2: sword.mdl (1)"}));
  EXPECT_EQ(selected, std::vector<int>{1});
  EXPECT_FALSE(item->isChecked());
  EXPECT_EQ(Lines(1), (std::vector<QString>{"c_wyvern.2060", "map.2080", "sword.mdl"}));
  EXPECT_EQ(Ticks(1), (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(QSettings().value(kExtendedTypesSetting).toBool());
}

TEST_F(MainWindowTest, LoadsEachSideAndRefusesMissingAndInvalidFiles) {
  const std::string left =
      Pack("my.hak", TPackBuilder().Description("two\nlines").Add("sword", kMdl, "x").Add("SHIELD", kTga, "yy"));
  Load(1, left);
  EXPECT_EQ(Text("HAK1FileLabel"), "(my.hak)");
  EXPECT_EQ(Text("HAK1FileField"), QString::fromStdString(left));
  EXPECT_EQ(Text("HAK1DescField"), "two\nlines");
  EXPECT_EQ(Lines(1), (std::vector<QString>{"sword.mdl", "SHIELD.tga"}));
  EXPECT_EQ(Text("HAK2FileLabel"), "(No File Selected)");
  EXPECT_FALSE(Enabled("CombineButton"));

  Tick(1, 1);
  EXPECT_EQ(Ticks(1), (std::vector<bool>{false, true}));
  Load(1, (dir / "missing.hak").string());
  const std::string bad = Pack("bad.hak", TPackBuilder().Signature("HAK ", "V2.0"));
  Load(1, bad);
  EXPECT_EQ(prompter.Messages(), (std::vector<std::string>{"ERROR: File doesn't exist.",
                                                           "ERROR: Not a valid HAK file.\r\n\r\n" + ReadPack(bad).Reason()}));
  EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Error);
  EXPECT_EQ(Text("HAK1FileLabel"), "(my.hak)") << "a refused load keeps the side";
  EXPECT_EQ(Ticks(1), (std::vector<bool>{false, true}));

  Load(2, left);
  EXPECT_EQ(Lines(2), Lines(1)) << "the same pack may be on both sides";
  EXPECT_TRUE(Enabled("CombineButton"));
  Load(2, Pack("empty.hak", TPackBuilder().Description("none")));
  EXPECT_EQ(Text("HAK2FileLabel"), "(empty.hak)");
  EXPECT_FALSE(Enabled("CombineButton")) << "a side without resources";
  Load(1, left);
  EXPECT_EQ(Ticks(1), (std::vector<bool>{false, false})) << "loading again clears the ticks";
  EXPECT_TRUE(prompter.AllAnswered());
}

TEST_F(MainWindowTest, SelectionCommandsChangeOnlyTheirOwnSidesTicks) {
  TPackBuilder four;
  for (const char* name : {"one", "two", "three", "four"}) four.Add(name, kMdl, "d");
  const std::string path = Pack("four.hak", four);
  // Empty lists: nothing happens.
  for (const char* action : {"SelectAll1", "UnselectAll1", "oggleSelection1", "MenuItem1", "MenuItem2", "MenuItem3"})
    Trigger(action);
  Load(1, path);
  Load(2, path);
  ASSERT_TRUE(Enabled("CombineButton"));

  struct TCase {
    int side;
    const char* selectAll;
    const char* unselectAll;
    const char* toggle;
  };
  for (const TCase& c :
       {TCase{1, "SelectAll1", "UnselectAll1", "oggleSelection1"}, TCase{2, "MenuItem1", "MenuItem2", "MenuItem3"}}) {
    const int other = 3 - c.side;
    const std::vector<bool> otherTicks = Ticks(other);
    Tick(c.side, 0);
    Tick(c.side, 2);
    Trigger(c.toggle);
    EXPECT_EQ(Ticks(c.side), (std::vector<bool>{false, true, false, true}));
    Trigger(c.selectAll);
    EXPECT_EQ(Ticks(c.side), std::vector<bool>(4, true));
    Trigger(c.unselectAll);
    EXPECT_EQ(Ticks(c.side), std::vector<bool>(4, false));
    Trigger(c.toggle);
    EXPECT_EQ(Ticks(c.side), std::vector<bool>(4, true));
    EXPECT_EQ(Ticks(other), otherTicks) << "side " << c.side << " touched the other side";
    EXPECT_TRUE(Enabled("CombineButton"));
  }
  EXPECT_EQ(Find<QMenu>("HAK1Menu")->actions().size(), 3);
  EXPECT_EQ(List(1)->contextMenuPolicy(), Qt::CustomContextMenu);
}

// Each side tells how many resources it holds and how many are ticked in the tool tip of its
// "HAK Files:" caption and its list's accessible description; the caption itself stays as it is.
TEST_F(MainWindowTest, EachSideCountsItsResourcesAndTicksInTheCaptionsToolTip) {
  auto counts = [this](int side) {
    const QString tip = Find<QLabel>(side == 1 ? "Label6" : "Label7")->toolTip();
    EXPECT_EQ(List(side)->accessibleDescription(), tip);
    return tip;
  };
  EXPECT_EQ(counts(1), "0 resources, 0 ticked");
  TPackBuilder four;
  for (const char* name : {"one", "two", "three", "four"}) four.Add(name, kMdl, "d");
  Load(1, Pack("four.hak", four));
  Load(2, Pack("one.hak", TPackBuilder().Add("solo", kTga, "x")));
  EXPECT_EQ(counts(1), "4 resources, 0 ticked");
  EXPECT_EQ(counts(2), "1 resource, 0 ticked");
  Tick(1, 0);
  Tick(1, 2);
  EXPECT_EQ(counts(1), "4 resources, 2 ticked");
  Trigger("oggleSelection1");
  EXPECT_EQ(counts(1), "4 resources, 2 ticked");
  Trigger("SelectAll1");
  EXPECT_EQ(counts(1), "4 resources, 4 ticked");
  EXPECT_EQ(counts(2), "1 resource, 0 ticked");
  Tick(2, 0);
  EXPECT_EQ(counts(2), "1 resource, 1 ticked");
  Load(1, Pack("four.hak", four));
  EXPECT_EQ(counts(1), "4 resources, 0 ticked") << "a load clears the ticks";

  auto* caption = Find<QLabel>("Label6");
  EXPECT_EQ(caption->text(), "HAK Files:");
  EXPECT_EQ(caption->pos(), QPoint(16, 256));
}

TEST_F(MainWindowTest, CombinesThroughClicksAfterItsRefusals) {
  const std::string out = TwoSidePacks();
  Tick(1, 0);
  Click("CombineButton");
  Tick(1, 1);
  Tick(2, 1);
  Click("CombineButton");
  Trigger("MenuItem3");  // side 2 now has only c.tga ticked
  prompter.Text((dir / "LEFT.HAK").string());
  Click("CombineButton");
  EXPECT_EQ(prompter.Messages(),
            (std::vector<std::string>{
                "You must select files for combination from both HAK packs.",
                "You have selected two files with the same name. You may only combine uniquely named files.",
                "You may not overwrite either of the files being combined."}));
  prompter.Clear();

  // The write: the window is locked, the overlay sits on it and a close request is refused.
  struct {
    bool loadEnabled = true, listEnabled = true, combineEnabled = true, menuEnabled = true, overlayShown = false;
    QPoint overlayAt;
  } during;
  const QPoint expectedOverlay = OverlayPosition(window->frameGeometry());
  tarnwick::testing::AtNextPass([&] {
    during.loadEnabled = Enabled("LoadHAK1Button") || Enabled("LoadHAK2Button");
    during.listEnabled = Enabled("HAK1FileList") || Enabled("HAK2FileList");
    during.combineEnabled = Enabled("CombineButton");
    during.menuEnabled = Find<QMenu>("File1")->menuAction()->isEnabled();
    auto overlays = window->findChildren<TfmProgress*>();
    during.overlayShown = overlays.size() == 1 && overlays.front()->isVisible();
    if (!overlays.empty()) during.overlayAt = overlays.front()->pos();
    window->close();
  });
  prompter.Text(out);
  prompter.Text("new\r\npack");
  Click("CombineButton");
  EXPECT_FALSE(during.loadEnabled || during.listEnabled || during.combineEnabled || during.menuEnabled);
  EXPECT_TRUE(during.overlayShown);
  EXPECT_EQ(during.overlayAt, expectedOverlay);
  EXPECT_TRUE(window->isVisible()) << "closing is refused while the pack is written";
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{"ZID Uvadozad Successfully."});
  EXPECT_EQ(prompter.Log()[1].What, "Description");
  EXPECT_EQ(prompter.Log()[1].Text, "") << "a new pack's description starts empty";

  const TPackRead written = ReadPack(out);
  ASSERT_TRUE(written.Ok());
  EXPECT_EQ(written.Value.StoredDescription, "new\npack");
  ASSERT_EQ(written.Value.Entries.size(), 3u);
  EXPECT_TRUE(Enabled("LoadHAK1Button") && Enabled("HAK2FileList") && Enabled("CombineButton"));
  EXPECT_TRUE(Find<QMenu>("File1")->menuAction()->isEnabled());
  tarnwick::testing::FlushDeletes();
  EXPECT_TRUE(window->findChildren<TfmProgress*>().empty()) << "the overlay is gone";

  Trigger("Exit1");
  EXPECT_FALSE(window->isVisible()) << "Exit closes at once when nothing is written";
  EXPECT_TRUE(prompter.AllAnswered());
}

// A pack rewritten since it was loaded is told as the combine's own error, not as a failure of a
// file: one error box with the situation's text, nothing written, the window usable again.
TEST_F(MainWindowTest, APackChangedOnDiskIsToldAndNothingIsWritten) {
  std::vector<std::string> reported;
  auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  application->SetErrorReport([&](const std::string& text) { reported.push_back(text); });
  const std::string out = TwoSidePacks();
  Tick(1, 0);
  Tick(2, 0);
  TPackBuilder().Add("b", kMdl, "BB").Add("a", kMdl, "A").WriteTo(dir / "new.hak");
  std::filesystem::rename(dir / "new.hak", dir / "left.hak");

  prompter.Clear();
  prompter.Text(out);
  prompter.Text("d");
  Click("CombineButton");
  application->SetErrorReport(nullptr);
  EXPECT_TRUE(reported.empty());
  const std::string changed = TPackChanged{(dir / "left.hak").string(), TChangedDuring::Combine}.Text();
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{changed});
  EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Error);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(Enabled("LoadHAK1Button") && Enabled("HAK1FileList") && Enabled("CombineButton"));
  tarnwick::testing::FlushDeletes();
  EXPECT_TRUE(window->findChildren<TfmProgress*>().empty());
}

// Packs from packers that were given no description hold no localized string (LanguageCount 0,
// the string offset at the key list): they load with an empty description and combine as any other.
TEST_F(MainWindowTest, LoadsAndCombinesPacksWrittenWithoutADescription) {
  Load(1, Pack("described.hak", TPackBuilder().Description("shown before").Add("a", kMdl, "A")));
  ASSERT_EQ(Text("HAK1DescField"), "shown before");
  Load(1, Pack("bare1.hak", TPackBuilder().NoStrings().Add("sword", kMdl, "MODEL").Add("tex", kTga, "TGA-bytes")));
  Load(2, Pack("bare2.hak", TPackBuilder().NoStrings().DataFirst().BuildDate(125, 40).Add("shield", kMdl, "SHIELD")));
  EXPECT_TRUE(prompter.Messages().empty());
  EXPECT_EQ(Text("HAK1FileLabel"), "(bare1.hak)");
  EXPECT_EQ(Text("HAK1DescField"), "");
  EXPECT_EQ(Text("HAK2DescField"), "");
  ASSERT_EQ(Lines(1), (std::vector<QString>{"sword.mdl", "tex.tga"}));
  ASSERT_EQ(Lines(2), std::vector<QString>{"shield.mdl"});

  Tick(1, 0);
  Tick(1, 1);
  Tick(2, 0);
  const std::string out = (dir / "out.hak").string();
  prompter.Text(out);
  prompter.Text("");
  Click("CombineButton");
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{"ZID Uvadozad Successfully."});
  const auto bytes = tarnwick::testing::ReadAll(out);
  EXPECT_EQ(tarnwick::testing::GetLe32(bytes, 8), 1u) << "the written layout has its one string";
  EXPECT_EQ(tarnwick::testing::GetLe32(bytes, 20), 159u);
  EXPECT_EQ(tarnwick::testing::GetLe32(bytes, 24), 167u);
  const TPackRead written = ReadPack(out);
  ASSERT_TRUE(written.Ok()) << written.Reason();
  const std::vector<std::string> data = {"MODEL", "TGA-bytes", "SHIELD"};
  ASSERT_EQ(written.Value.Entries.size(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const TPackEntry& entry = written.Value.Entries[i];
    EXPECT_EQ(std::string(bytes.begin() + entry.OffsetToResource,
                          bytes.begin() + entry.OffsetToResource + entry.ResourceSize),
              data[i]);
  }
  EXPECT_TRUE(prompter.AllAnswered());
}

TEST_F(MainWindowTest, AnErrorInAHandlerReachesTheReportAndTheWindowStaysUsable) {
  std::vector<std::string> reported;
  auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  application->SetErrorReport([&](const std::string& text) { reported.push_back(text); });

  const std::string out = TwoSidePacks();
  Tick(1, 0);
  Tick(2, 0);
  const std::string unwritable = (dir / "no-such-directory" / "out.hak").string();
  prompter.Text(unwritable);
  prompter.Text("d");
  Click("CombineButton");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported.front().find(unwritable.substr(0, unwritable.rfind('/'))), std::string::npos) << reported.front();
  EXPECT_TRUE(prompter.Messages().empty()) << "no success is told";
  EXPECT_TRUE(Enabled("LoadHAK1Button") && Enabled("HAK1FileList") && Enabled("CombineButton"));
  tarnwick::testing::FlushDeletes();
  EXPECT_TRUE(window->findChildren<TfmProgress*>().empty());
  window->close();
  EXPECT_FALSE(window->isVisible()) << "Busy was cleared";
  window->show();

  prompter.Text(out);
  prompter.Text("d");
  Click("CombineButton");
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{"ZID Uvadozad Successfully."});

  // An exception from any event handler, not only a button's, is caught at the top.
  struct TThrowing : QObject {
    bool event(QEvent*) override { throw std::runtime_error("thrown by an event handler"); }
  } throwing;
  QEvent event(QEvent::User);
  QCoreApplication::sendEvent(&throwing, &event);
  EXPECT_EQ(reported.back(), "thrown by an event handler");
  application->SetErrorReport(nullptr);
}

}  // namespace
}  // namespace tarnwick::ui
