// How the windows draw their lists and labels, and what the keyboard reaches: an underscore in the
// highlighted line, a long pack name in a side's label, Ctrl+O in the editor, Shift+F10 on the lists.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "support/PackBuilder.h"
#include "support/ScriptedPrompter.h"
#include "ui/BrowseForm.h"
#include "ui/ListModels.h"
#include "ui/MainForm.h"
#include "ui/ZEZOrorurForm.h"
#include "UiTestSupport.h"

namespace tarnwick::ui {
namespace {

using tarnwick::testing::TPackBuilder;

constexpr std::uint32_t kMdl = 2002;

void Activate(QWidget& window, QWidget* focus) {
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  focus->setFocus();
}

// Line 0 of `list` as it is drawn current and selected, with the focus in the list.
QImage HighlightedFirstLine(QListView* list) {
  const QModelIndex first = list->model()->index(0, 0);
  list->setCurrentIndex(first);
  list->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect);
  EXPECT_TRUE(list->hasFocus());
  EXPECT_EQ(list->visualRect(first).height(), kLineHeight);
  return list->viewport()->grab(list->visualRect(first)).toImage();
}

// The pixels of `with` that stand out from the same pixels of `without` at least three fifths as far
// as the highlighted text colour: strokes drawn in full, not blended into the highlight or a frame.
int StrokePixels(const QImage& with, const QImage& without, const QColor& text) {
  int count = 0;
  for (int y = 0; y < std::min(with.height(), without.height()); ++y)
    for (int x = 0; x < std::min(with.width(), without.width()); ++x) {
      const int ground = qGray(without.pixel(x, y));
      const int full = qGray(text.rgb()) - ground;
      const int drawn = qGray(with.pixel(x, y)) - ground;
      if (full != 0 && (full > 0 ? drawn : -drawn) * 10 >= std::abs(full) * 6) ++count;
    }
  return count;
}

// "c_wyvern" and "c¯wyvern" differ only by where the line of their second character lies (both are
// as wide): the underscore, drawn in the highlighted current line, must show in full strokes, in both
// windows' lists.
TEST(LineLooks, AnUnderscoreShowsInTheHighlightedLine) {
  TARNWICK_SKIP_UNDER_WINES_FONTS();
  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  const std::string underscore = TPackBuilder().Add("c_wyvern", kMdl, "x").WriteTo(dir / "u.hak").string();
  const std::string macron =
      TPackBuilder().AddRaw({'c', 0xAF, 'w', 'y', 'v', 'e', 'r', 'n'}, kMdl, "x").WriteTo(dir / "m.hak").string();
  const QFontMetricsF metrics(QApplication::font());
  ASSERT_EQ(metrics.horizontalAdvance(QChar('_')), metrics.horizontalAdvance(QChar(0xAF)))
      << "the comparison needs characters of one width";

  struct TList {
    const char* Window;
    QWidget* Form;
    QListView* List;
    std::function<void(const std::string&)> Open;
  };
  TfmMain main(&prompter);
  TfmZEZOrorur editor(nullptr, QRect(100, 50, 520, 560), StandardTypes(), &prompter);
  const TList lists[] = {
      {"main window", &main, main.HAK1FileList,
       [&](const std::string& path) {
         prompter.Text(path);
         main.LoadHAK1Button->click();
       }},
      {"editor", &editor, editor.FileListBox, [&](const std::string& path) { editor.OpenPack(path); }},
  };
  for (const TList& list : lists) {
    SCOPED_TRACE(list.Window);
    Activate(*list.Form, list.List);
    list.Open(underscore);
    const QImage with = HighlightedFirstLine(list.List);
    list.Open(macron);
    const QImage without = HighlightedFirstLine(list.List);
    const QColor text = list.List->palette().color(QPalette::Active, QPalette::HighlightedText);
    EXPECT_GE(StrokePixels(with, without, text), 4) << "the underscore is hidden or faint";
    list.Form->hide();
  }
}

// The selected line's text stands out from its highlight in every style there is: Windows' own
// draws the highlight pale, so the text must not be the palette's white highlighted text.
TEST(LineLooks, TheSelectedLinesTextStandsOutFromItsHighlightInEveryStyle) {
  ASSERT_FALSE(QStyleFactory::keys().isEmpty());
  for (const QString& key : QStyleFactory::keys()) {
    SCOPED_TRACE(key.toStdString());
    // A widget does not own the style it is given: this one outlives the list and goes after it.
    const std::unique_ptr<QProxyStyle> style = std::make_unique<QProxyStyle>(QStyleFactory::create(key));
    QListView list;
    auto* model = new TLinesModel(&list);
    model->SetLines({"shield.mdl"});
    list.setModel(model);
    list.setItemDelegate(new TLineDelegate(&list));
    list.setStyle(style.get());
    list.resize(200, 60);
    Activate(list, &list);
    const QImage line = HighlightedFirstLine(&list);
    // The ground: near the line's end, where no text reaches; the text: inside the focus frame.
    const int ground = qGray(line.pixel(line.width() - 4, line.height() / 2));
    int farthest = 0;
    for (int y = 2; y < line.height() - 2; ++y)
      for (int x = 8; x < line.width() / 2; ++x)
        farthest = std::max(farthest, std::abs(qGray(line.pixel(x, y)) - ground));
    EXPECT_GE(farthest, 100) << "the text is hardly to be told from its highlight (ground " << ground << ")";
  }
}

// A pack name longer than the label keeps its start and end around "…"; the tool tip names the
// whole path.
TEST(LineLooks, ALongPackNameIsElidedInTheMiddle) {
  TARNWICK_SKIP_UNDER_WINES_FONTS();
  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  TfmMain main(&prompter);
  main.show();
  const std::string longName =
      TPackBuilder().Add("a", kMdl, "x").WriteTo(dir / "northern_marches_creatures_v2_final.hak").string();
  const std::string shortName = TPackBuilder().Add("a", kMdl, "x").WriteTo(dir / "my.hak").string();
  for (auto [side, load, label] : {std::tuple{1, main.LoadHAK1Button, main.HAK1FileLabel},
                                   std::tuple{2, main.LoadHAK2Button, main.HAK2FileLabel}}) {
    SCOPED_TRACE(side);
    EXPECT_TRUE(label->toolTip().isEmpty());
    prompter.Text(longName);
    load->click();
    const QString shown = label->text();
    EXPECT_TRUE(shown.startsWith("(northern_")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("final.hak)")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), 169);
    EXPECT_EQ(label->width(), 169);
    EXPECT_EQ(label->toolTip().toStdString(), longName);
    EXPECT_EQ(label->accessibleName(), "(northern_marches_creatures_v2_final.hak)");

    prompter.Text(shortName);
    load->click();
    EXPECT_EQ(label->text(), "(my.hak)");
    EXPECT_EQ(label->toolTip().toStdString(), shortName);
  }
}

// The "..." button takes no focus; Ctrl+O opens a pack as clicking it does, and its tool tip says so.
TEST(Keys, CtrlOBrowsesInTheEditor) {
  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  TfmZEZOrorur editor(nullptr, QRect(100, 50, 520, 560), StandardTypes(), &prompter);
  Activate(editor, editor.FileListBox);
  auto* browse = editor.findChild<QToolButton*>("BrowseButton");
  EXPECT_EQ(browse->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(browse->toolTip(), "Open a HAK pack (Ctrl+O)");

  const std::string pack = TPackBuilder().Add("sword", kMdl, "x").WriteTo(dir / "p.hak").string();
  prompter.Text(pack);
  QTest::keyClick(&editor, Qt::Key_O, Qt::ControlModifier);
  // A button's shortcut shows the button pressed for a moment, then clicks it.
  for (int waited = 0; prompter.Log().empty() && waited < 5000; waited += 10) QTest::qWait(10);
  ASSERT_FALSE(prompter.Log().empty());
  EXPECT_EQ(prompter.Log().front().Text, "OpenHAKDialog");
  EXPECT_EQ(editor.FileField->text().toStdString(), pack);
  EXPECT_EQ(editor.Editor().HAKFile.FillFileList(), std::vector<std::string>{"0: sword.mdl (1)"});
}

// Ctrl+B, or the list's context menu, opens Browse Pack on the editor's pack beside the editor,
// whose fixed layout stays as it was.
TEST(Keys, CtrlBOpensBrowsePackOnTheEditorsPack) {
  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  TfmZEZOrorur editor(nullptr, QRect(100, 50, 520, 560), StandardTypes(), &prompter);
  const std::string pack = TPackBuilder().Add("sword", kMdl, "x").Add("shield", kMdl, "y").WriteTo(dir / "p.hak").string();
  editor.OpenPack(pack);
  Activate(editor, editor.FileListBox);
  ASSERT_EQ(editor.FileListBox->contextMenuPolicy(), Qt::ActionsContextMenu);
  EXPECT_EQ(editor.FileListBox->actions(), QList<QAction*>{editor.BrowsePackAction});
  EXPECT_EQ(editor.size(), QSize(409, 499));

  QTest::keyClick(&editor, Qt::Key_B, Qt::ControlModifier);
  TfmBrowse* browse = editor.findChild<TfmBrowse*>();
  ASSERT_NE(browse, nullptr);
  EXPECT_TRUE(browse->isVisible());
  EXPECT_TRUE(browse->isWindow());
  EXPECT_EQ(browse->Model->rowCount(), 2);
  EXPECT_EQ(browse->Editor().HAKFile.HAKFileName, pack);
  EXPECT_EQ(editor.size(), QSize(409, 499));
  browse->close();
  tarnwick::testing::ClearSettings();
}

// Shift+F10 opens a side's pop-up menu from the keyboard, below the current line.
TEST(Keys, ShiftF10OpensTheListsPopUpMenu) {
  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  TfmMain main(&prompter);
  Activate(main, main.HAK1FileList);
  const std::string pack = TPackBuilder().Add("a", kMdl, "x").Add("b", kMdl, "y").WriteTo(dir / "p.hak").string();
  for (auto [side, load, list, menu] : {std::tuple{1, main.LoadHAK1Button, main.HAK1FileList, main.HAK1Menu},
                                        std::tuple{2, main.LoadHAK2Button, main.HAK2FileList, main.HAK2Menu}}) {
    SCOPED_TRACE(side);
    prompter.Text(pack);
    load->click();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(menu->isVisible());
    const QRect line = list->visualRect(list->currentIndex());
    EXPECT_EQ(menu->pos(), list->viewport()->mapToGlobal(line.bottomLeft()));
    menu->hide();
    QTest::keyClick(list, Qt::Key_F10);
    EXPECT_FALSE(menu->isVisible()) << "F10 alone opens nothing";
  }
}

}  // namespace
}  // namespace tarnwick::ui
