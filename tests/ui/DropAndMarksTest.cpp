// Files dropped on the windows, the marks of names that stand on both sides, and the lines' tool tips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPalette>
#include <QSignalSpy>
#include <QStyle>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "ui/Application.h"
#include "archive/HAKFile.h"
#include "ui/ListModels.h"
#include "ui/MainForm.h"
#include "support/PackBuilder.h"
#include "format/PackReader.h"
#include "format/Text.h"
#include "format/ResTypes.h"
#include "support/ScopedTmpDir.h"
#include "support/ScriptedPrompter.h"
#include "UiTestSupport.h"
#include "ui/ZEZOrorurForm.h"

namespace tarnwick::ui {
namespace {

using tarnwick::testing::Drops;
using tarnwick::testing::Enters;
using tarnwick::testing::LocalFiles;
using tarnwick::testing::TPackBuilder;

const std::uint32_t kMdl = StandardTypeOf("mdl");
const std::uint32_t kTga = StandardTypeOf("tga");

class DropTest : public ::testing::Test {
 protected:
  std::string Pack(const std::string& name, const TPackBuilder& builder) {
    return builder.WriteTo(dir / name).string();
  }
  std::string Loose(const std::string& name, const std::string& bytes) {
    tarnwick::testing::WriteAll(dir / name, bytes);
    return (dir / name).string();
  }
  template <typename T>
  T* Find(QWidget* in, const char* name) const {
    T* widget = in->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static std::vector<QVariant> Column(QListView* list, int role) {
    std::vector<QVariant> values;
    QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) values.push_back(model->index(row, 0).data(role));
    return values;
  }
  static std::vector<bool> Marked(QListView* list) {
    std::vector<bool> marked;
    for (const QVariant& font : Column(list, Qt::FontRole))
      marked.push_back(font.isValid() && font.value<QFont>().bold());
    return marked;
  }
  static std::vector<QString> ToolTips(QListView* list) {
    std::vector<QString> tips;
    for (const QVariant& tip : Column(list, Qt::ToolTipRole)) tips.push_back(tip.toString());
    return tips;
  }

  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
};

class MainDropTest : public DropTest {
 protected:
  MainDropTest() { window->show(); }
  QListView* List(int side) const { return Find<QListView>(window.get(), side == 1 ? "HAK1FileList" : "HAK2FileList"); }
  QString FileLabel(int side) const {
    return Find<QLabel>(window.get(), side == 1 ? "HAK1FileLabel" : "HAK2FileLabel")->text();
  }

  std::unique_ptr<TfmMain> window = std::make_unique<TfmMain>(&prompter);
};

// A dropped pack goes the Load button's way, with its messages, minus the open dialog.
TEST_F(MainDropTest, DroppedPackLoadsIntoItsSide) {
  const std::string left = Pack("left.hak", TPackBuilder().Add("a", kMdl, "A"));
  const std::string right = Pack("right.hak", TPackBuilder().Add("b", kMdl, "BB").Add("c", kTga, "C"));
  const std::string notPack = Loose("notes.txt", "not a pack");
  QWidget* client = window->centralWidget();

  const struct {
    const char* what;
    QWidget* target;
    QPoint at;
    std::string file;
    int side;  // the side that shows `label` afterwards
    const char* label;
    std::vector<std::string> messages;
  } cases[] = {
      {"on side 2's list", List(2), {10, 10}, right, 2, "(right.hak)", {}},
      {"on side 1's description", client, {100, 150}, left, 1, "(left.hak)", {}},
      {"a file that is gone", List(1), {10, 10}, (dir / "gone.hak").string(), 1, "(left.hak)", {kFileDoesNotExist}},
      {"a file that is no pack", List(2), {10, 10}, notPack, 2, "(right.hak)",
       {std::string(kNotValidHAKMessage) + "\r\n\r\n" + tarnwick::VisibleText(ReadPack(notPack).Reason())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prompter.Clear();
    EXPECT_TRUE(Drops(c.target, *LocalFiles({c.file}), c.at));
    EXPECT_EQ(FileLabel(c.side), c.label);
    EXPECT_EQ(prompter.Messages(), c.messages);
    EXPECT_EQ(prompter.Log().size(), c.messages.size()) << "no open dialog";
  }
  EXPECT_EQ(Column(List(2), Qt::DisplayRole), (std::vector<QVariant>{"b.mdl", "c.tga"}));
  EXPECT_TRUE(Find<QWidget>(window.get(), "CombineButton")->isEnabled()) << "the enabling rule ran";
}

TEST_F(MainDropTest, RefusesWhatIsNotOneLocalFileAndEverythingWhileWriting) {
  const std::string pack = Pack("one.hak", TPackBuilder().Add("a", kMdl, "A"));
  QMimeData remote;
  remote.setUrls({QUrl(QStringLiteral("https://example.invalid/one.hak"))});
  QMimeData text;
  text.setText(QString::fromStdString(pack));
  const std::unique_ptr<QMimeData> two = LocalFiles({pack, pack});
  for (const QMimeData* data : {&remote, &text, two.get()}) {
    EXPECT_FALSE(Enters(List(1), *data));
    EXPECT_FALSE(Enters(window->centralWidget(), *data));
  }
  EXPECT_FALSE(Enters(List(1), *LocalFiles({pack}), {10, 10}, Qt::MoveAction)) << "a move would lose the file";

  window->BeginWrite();
  EXPECT_FALSE(Drops(List(1), *LocalFiles({pack})));
  window->EndWrite();
  tarnwick::testing::FlushDeletes();
  EXPECT_EQ(FileLabel(1), combine::kNoFileSelected);
  EXPECT_TRUE(prompter.Log().empty());

  EXPECT_TRUE(Drops(List(1), *LocalFiles({pack}))) << "taken again once the write is over";
  EXPECT_EQ(FileLabel(1), "(one.hak)");
}

// Names on both sides (letter case ignored) are bold and coloured on both sides after each load,
// the other side's lines are repainted, and every line's tool tip gives its type and size.
TEST_F(MainDropTest, NamesOnBothSidesAreMarkedAndLinesHaveToolTips) {
  Drops(List(1),
        *LocalFiles({Pack("l.hak", TPackBuilder().Add("a", kMdl, "A").Add("Shared", kMdl, "SSS").Add("c", 2017, ""))}));
  EXPECT_EQ(Marked(List(1)), std::vector<bool>(3, false));
  EXPECT_EQ(ToolTips(List(1)), (std::vector<QString>{"Type 2002, 1 byte", "Type 2002, 3 bytes", "Type 2017, 0 bytes"}));

  QSignalSpy repainted(List(1)->model(), &QAbstractItemModel::dataChanged);
  Drops(List(2),
        *LocalFiles({Pack("r.hak", TPackBuilder().Add("SHARED", kMdl, "x").Add("C", kTga, "y").Add("A", kMdl, "z"))}));
  EXPECT_EQ(Marked(List(1)), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(Marked(List(2)), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(Column(List(2), Qt::ForegroundRole)[0].value<QColor>(), ConflictColour());
  EXPECT_FALSE(Column(List(2), Qt::ForegroundRole)[1].isValid());
  ASSERT_FALSE(repainted.isEmpty()) << "side 1 was not told that its marks changed";
  EXPECT_TRUE(repainted.last().at(2).value<QList<int>>().contains(Qt::FontRole));

  Drops(List(2), *LocalFiles({Pack("r2.hak", TPackBuilder().Add("d", kMdl, "x"))}));
  EXPECT_EQ(Marked(List(1)), std::vector<bool>(3, false));
}

// The mark of a name on both sides is a red that reads on the list's own ground: dark on the light
// palette, light on a dark one, at a contrast of at least 4.5:1 either way.
TEST_F(MainDropTest, TheClashColourKeepsItsContrastInLightAndDarkPalettes) {
  Drops(List(1), *LocalFiles({Pack("l.hak", TPackBuilder().Add("shared", kMdl, "A"))}));
  Drops(List(2), *LocalFiles({Pack("r.hak", TPackBuilder().Add("SHARED", kMdl, "B"))}));
  const struct {
    const char* name;
    QPalette palette;
    bool darkRed;
  } palettes[] = {{"light", QApplication::style()->standardPalette(), true},
                  {"dark", tarnwick::testing::DarkPalette(), false}};
  for (const auto& c : palettes) {
    const tarnwick::testing::TPaletteScope scope(c.palette);
    for (int side : {1, 2}) {
      const QColor mark = Column(List(side), Qt::ForegroundRole)[0].value<QColor>();
      const QColor ground = List(side)->palette().color(QPalette::Base);
      EXPECT_GE(ContrastRatio(mark, ground), 4.5) << c.name << " side " << side;
      EXPECT_EQ(mark.hslHue(), 0) << c.name << ": still a red";
      EXPECT_EQ(mark.lightness() < ground.lightness(), c.darkRed) << c.name;
    }
  }
}

// Grounds where neither red of the two palettes has the contrast: the colour is taken darker or
// lighter until it has.
TEST(ClashColour, ReachesTheContrastOnEveryGround) {
  for (const QColor& ground :
       {QColor(Qt::white), QColor(Qt::black), QColor(0x77, 0x77, 0x77), QColor(0x59, 0x59, 0x59),
        QColor(0xB0, 0x10, 0x10), QColor(0xFF, 0x80, 0x80), QColor(0x00, 0x00, 0x80), QColor(0xFF, 0xFF, 0xC0)}) {
    QPalette palette;
    palette.setColor(QPalette::Base, ground);
    EXPECT_GE(ContrastRatio(ConflictColour(palette), ground), 4.5) << ground.name().toStdString();
  }
  EXPECT_DOUBLE_EQ(ContrastRatio(Qt::black, Qt::white), 21.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(Qt::white, Qt::black), 21.0);
}

class EditorDropTest : public DropTest {
 protected:
  EditorDropTest() {
    std::filesystem::create_directory(dir / "tmp");
    form->show();
  }
  QListView* List() const { return Find<QListView>(form.get(), "FileListBox"); }

  tarnwick::testing::TScopedTmpDir tmpDir{dir / "tmp"};
  std::unique_ptr<TfmZEZOrorur> form =
      std::make_unique<TfmZEZOrorur>(nullptr, QRect(100, 50, 520, 560), StandardTypes(), &prompter);
};

// A pack dropped on the window opens as Browse opens it, the save question first when there are
// changes; loose files dropped on the list are injected as Inject injects them.
TEST_F(EditorDropTest, DroppedPackOpensAndDroppedFilesAreInjected) {
  const std::string first = Pack("first.hak", TPackBuilder().Add("x", kMdl, "x"));
  const std::string second = Pack("second.HAK", TPackBuilder().Add("y", kMdl, "yy").Add("z", kTga, "zzz"));
  const std::string loose = Loose("new.mdl", "12345");
  const std::string unsupported = Loose("odd.zzz", "?");

  EXPECT_FALSE(Enters(List(), *LocalFiles({loose}))) << "nothing to inject into before a pack is open";
  EXPECT_TRUE(Drops(form.get(), *LocalFiles({first})));
  EXPECT_EQ(Find<QLineEdit>(form.get(), "FileField")->text().toStdString(), first);
  EXPECT_TRUE(prompter.Log().empty());

  EXPECT_TRUE(Drops(List(), *LocalFiles({loose, unsupported})));
  EXPECT_EQ(prompter.Messages(),
            (std::vector<std::string>{"odd.zzz is an unsupported file type.", archive::kInjectFinished}));
  EXPECT_EQ(Column(List(), Qt::DisplayRole), (std::vector<QVariant>{"0: x.mdl (1)", "1: new.mdl (5)"}));
  EXPECT_EQ(ToolTips(List()), (std::vector<QString>{"Type 2002, 1 byte", "Type 2002, 5 bytes"}));
  EXPECT_FALSE(Enters(form.get(), *LocalFiles({loose}))) << "loose files are only taken by the list";

  prompter.Clear();
  prompter.Answer(TAnswer::No);
  EXPECT_TRUE(Drops(List(), *LocalFiles({second})));
  ASSERT_FALSE(prompter.Log().empty());
  EXPECT_EQ(prompter.Log().front().Text, archive::kSaveQuestion);
  EXPECT_TRUE(prompter.AllAnswered());
  EXPECT_EQ(Find<QLineEdit>(form.get(), "FileField")->text().toStdString(), second);
  EXPECT_EQ(ToolTips(List()), (std::vector<QString>{"Type 2002, 2 bytes", "Type 3, 3 bytes"}));

  form->BeginWrite();
  EXPECT_FALSE(Enters(form.get(), *LocalFiles({first})));
  EXPECT_FALSE(Enters(List(), *LocalFiles({loose})));
  form->EndWrite();
  tarnwick::testing::FlushDeletes();
}

}  // namespace
}  // namespace tarnwick::ui
