// The previews on small resources built here: each viewer with what it shows, the hex fallback
// and its bound, two copies with what differs marked, the editor's Preview window and Merge
// Packs' pane.
#include <gtest/gtest.h>

#include <bit>

#include <QAbstractItemModel>
#include <QApplication>
#include <QImage>
#include <QStyle>
#include <QTextBlock>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTreeWidgetItemIterator>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "format/PackReader.h"
#include "contents/Texture.h"
#include "contents/Tlk.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "support/GffBuilder.h"
#include "support/PackBuilder.h"
#include "support/ScopedTmpDir.h"
#include "support/ScriptedPrompter.h"
#include "UiTestSupport.h"
#include "ui/ListModels.h"
#include "ui/MergeForm.h"
#include "ui/Preview.h"
#include "ui/PreviewForm.h"
#include "ui/ZEZOrorurForm.h"

namespace tarnwick::ui {
namespace {

using tarnwick::testing::TPackBuilder;

std::uint32_t TypeOf(const char* ext) { return StandardTypeOf(ext); }

// A 4x4 TGA, 32 bits a pixel stored top row first: red at the top left, the rest blue.
std::string Tga() {
  std::string bytes(18, '\0');
  bytes[2] = 2;  // uncompressed true colour
  bytes[12] = 4, bytes[14] = 4;
  bytes[16] = 32;
  bytes[17] = 0x28;  // 8 bits of alpha, the first row at the top
  for (int i = 0; i < 16; ++i)
    bytes += i == 0 ? std::string("\x00\x00\xff\xff", 4) : std::string("\xff\x00\x00\xff", 4);
  return bytes;
}

// A 4x4 DXT1 texture under the engine's 20-byte header: rows red, blue and the two shades between.
std::string EngineDds() {
  std::string bytes("\x04\0\0\0\x04\0\0\0\x03\0\0\0\x08\0\0\0\0\0\0\0", 20);
  return bytes + std::string("\x00\xF8\x1F\x00\x00\x55\xAA\xFF", 8);
}

// A 4x1 run-length TGA of 32 bits: two transparent pixels, a half-transparent blue, an opaque red.
std::string GlassTga() {
  std::string bytes(18, '\0');
  bytes[2] = 10;
  bytes[12] = 4, bytes[14] = 1;
  bytes[16] = 32;
  bytes[17] = 0x28;
  return bytes + std::string("\x81\x00\x00\x00\x00\x01\xff\x00\x00\x80\x00\x00\xff\xff", 14);
}

std::string Gff() {
  tarnwick::testing::TGffBuilder gff("UTI ");
  gff.ExoString(0, "Tag", "longsword");
  const std::uint32_t list = gff.ListField(0, "PropertiesList");
  gff.Simple(gff.AddToList(list, 0), 0, "PropertyName", 15);
  // Values that six significant digits would show wrongly.
  gff.Simple(0, 8, "Weight", std::bit_cast<std::uint32_t>(100000.5f));
  std::vector<unsigned char> cost(8);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(16777216.0);
  for (std::size_t i = 0; i < 8; ++i) cost[i] = static_cast<unsigned char>(bits >> (8 * i));
  gff.Complex(0, 9, "Cost", cost);
  gff.Simple(0, 8, "Scale", std::bit_cast<std::uint32_t>(0.1f));
  const std::vector<unsigned char> bytes = gff.Bytes();
  return {bytes.begin(), bytes.end()};
}

class PreviewTest : public ::testing::Test {
 protected:
  // Shows the resources `names` of `pack` in the pane and waits until they are on screen.
  void ShowInPane(const std::string& pack, const std::vector<std::string>& names) {
    const TPackRead read = ReadPack(pack);
    ASSERT_TRUE(read.Ok());
    std::vector<contents::TPreviewSource> sources;
    for (const std::string& name : names)
      for (const TPackEntry& entry : read.Value.Entries)
        if (ResourceFileName(entry.ResRef, entry.ResType, StandardTypes()) == name) {
          contents::TPreviewSource source;
          source.Title = name;
          source.Ext = std::string(ResTypeToExt(entry.ResType, StandardTypes()).value_or(""));
          source.Path = pack;
          source.Stamp = read.Value.Stamp;
          source.Entry = entry;
          sources.push_back(source);
        }
    ASSERT_EQ(sources.size(), names.size());
    QSignalSpy shown(&pane, &TPreviewPane::Shown);
    pane.ShowSources(sources);
    EXPECT_TRUE(pane.Pending()) << "decoded on a worker, not while the window waits";
    ASSERT_TRUE(shown.wait(10000));
  }
  std::string SamplePack(const std::string& file = "sample.hak") {
    return TPackBuilder()
        .Add("red", TypeOf("tga"), Tga())
        .Add("tex", TypeOf("dds"), EngineDds())
        .Add("table", TypeOf("2da"), "2DA V2.0\n\n   Name  Cost\n0  sword 10\n1  ****  20\n")
        .Add("item", TypeOf("uti"), Gff())
        .Add("door", TypeOf("nss"), "void main()\n{\n}\n")
        .Add("model", TypeOf("mdl"), std::string("\0\0\0\0binary", 10))
        .WriteTo(dir.Path() / file)
        .string();
  }
  QWidget* Current(TPreviewView* view) { return view->Viewers->currentWidget(); }

  tarnwick::testing::TTempDir dir;
  TPreviewPane pane;
};

TEST_F(PreviewTest, EachViewerShowsItsResource) {
  pane.resize(400, 300);
  pane.show();
  const std::string pack = SamplePack();

  ShowInPane(pack, {"red.tga"});
  ASSERT_EQ(pane.First->Viewers->currentIndex(), 1) << pane.First->ReasonLabel->text().toStdString();
  EXPECT_EQ(pane.First->InfoLabel->text(), "red.tga: 4 x 4, TGA");
  pane.First->ZoomBox->setCurrentIndex(3);  // 100%
  QImage tga = pane.First->ImageLabel->pixmap().toImage();
  ASSERT_EQ(tga.size(), QSize(4, 4));
  EXPECT_EQ(tga.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(tga.pixelColor(3, 3), QColor(0, 0, 255));
  pane.First->ZoomBox->setCurrentIndex(4);  // 200%
  EXPECT_EQ(pane.First->ImageLabel->pixmap().size(), QSize(8, 8));

  ShowInPane(pack, {"tex.dds"});
  EXPECT_EQ(pane.First->InfoLabel->text(), "tex.dds: 4 x 4, DDS DXT1 (engine header)");
  QImage dds = pane.First->ImageLabel->pixmap().toImage();
  ASSERT_EQ(dds.size(), QSize(8, 8));  // the zoom chosen stays
  EXPECT_EQ(dds.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(dds.pixelColor(0, 2), QColor(0, 0, 255));
  EXPECT_EQ(dds.pixelColor(7, 4), QColor(170, 0, 85));
  EXPECT_EQ(dds.pixelColor(7, 7), QColor(85, 0, 170));

  ShowInPane(pack, {"table.2da"});
  ASSERT_EQ(Current(pane.First), pane.First->TableView);
  const QAbstractItemModel* grid = pane.First->TableView->model();
  ASSERT_EQ(grid->rowCount(), 2);
  ASSERT_EQ(grid->columnCount(), 2);
  EXPECT_EQ(grid->headerData(1, Qt::Horizontal).toString(), "Cost");
  EXPECT_EQ(grid->headerData(1, Qt::Vertical).toString(), "1");
  EXPECT_EQ(grid->index(0, 0).data().toString(), "sword");
  EXPECT_EQ(grid->index(1, 0).data().toString(), "****");
  EXPECT_EQ(grid->index(1, 1).data().toString(), "20");

  ShowInPane(pack, {"item.uti"});
  ASSERT_EQ(Current(pane.First), pane.First->GffTree);
  const QTreeWidgetItem* top = pane.First->GffTree->topLevelItem(0);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->text(0), "UTI");
  ASSERT_EQ(top->childCount(), 5);
  EXPECT_EQ(top->child(2)->text(2), "100000.5");
  EXPECT_EQ(top->child(3)->text(2), "16777216");
  EXPECT_EQ(top->child(4)->text(2), "0.1");
  EXPECT_EQ(top->child(0)->text(0), "Tag");
  EXPECT_EQ(top->child(0)->text(1), "CExoString");
  EXPECT_EQ(top->child(0)->text(2), "longsword");
  EXPECT_EQ(top->child(1)->text(0), "PropertiesList");
  const QTreeWidgetItem* list = top->child(1);
  ASSERT_TRUE(list && list->childCount() == 1);
  const QTreeWidgetItem* element = list->child(0);
  ASSERT_TRUE(element && element->childCount() == 1);
  const QTreeWidgetItem* property = element->child(0);
  ASSERT_NE(property, nullptr);
  EXPECT_EQ(property->text(0), "PropertyName");
  EXPECT_EQ(property->text(2), "15");

  ShowInPane(pack, {"door.nss"});
  ASSERT_EQ(Current(pane.First), pane.First->TextView);
  EXPECT_EQ(pane.First->TextView->toPlainText(), "void main()\n{\n}\n");
  EXPECT_TRUE(pane.First->TextView->isReadOnly());
#ifndef _WIN32  // Wine has none of Windows' fixed-pitch fonts to give
  EXPECT_TRUE(QFontInfo(pane.First->TextView->font()).fixedPitch());
#endif

  ShowInPane(pack, {"model.mdl"});
  EXPECT_EQ(pane.First->Viewers->currentIndex(), 4);
  EXPECT_EQ(pane.First->ReasonLabel->text(), "no viewer for mdl resources that are not text");
  EXPECT_TRUE(pane.First->HexView->toPlainText().startsWith("00000000  00 00 00 00 62 69 6e 61  72 79"));
}

TEST_F(PreviewTest, TheImageZoomsByKeysAndWheelAndShowsAlphaOverACheckerboardOrAlone) {
  pane.resize(400, 300);
  pane.show();
  // One run of 64 opaque grey pixels: a row wider than the view at 800%.
  std::string wide(18, '\0');
  wide[2] = 10, wide[12] = 64, wide[14] = 1, wide[16] = 32, wide[17] = 0x28;
  wide += std::string("\xBF\x80\x80\x80\xFF", 5);
  const std::string pack = TPackBuilder()
                               .Add("glass", TypeOf("tga"), GlassTga())
                               .Add("wide", TypeOf("tga"), wide)
                               .WriteTo(dir.Path() / "glass.hak")
                               .string();
  ShowInPane(pack, {"glass.tga"});
  TPreviewView* view = pane.First;
  ASSERT_EQ(view->Viewers->currentIndex(), 1) << view->ReasonLabel->text().toStdString();
  EXPECT_EQ(view->InfoLabel->text(), "glass.tga: 4 x 1, TGA (run-length)");
  const auto width = [view] { return view->ImageLabel->pixmap().width(); };
  // Fit enlarges 4 pixels to the most, 800%; the keys step from what is shown.
  ASSERT_EQ(view->Zoom(), 0);
  EXPECT_EQ(width(), 32);
  const struct {
    Qt::Key key;
    int shown;  // the pixmap's width after it
  } keys[] = {{Qt::Key_Minus, 16}, {Qt::Key_Minus, 8}, {Qt::Key_Minus, 4}, {Qt::Key_Minus, 2},
              {Qt::Key_Minus, 1},  {Qt::Key_Minus, 1}, {Qt::Key_Plus, 2},  {Qt::Key_Equal, 4},
              {Qt::Key_0, 32},     {Qt::Key_Plus, 32}, {Qt::Key_Minus, 16}};
  for (const auto& k : keys) {
    QTest::keyClick(view->ImageArea, k.key, Qt::ControlModifier);
    EXPECT_EQ(width(), k.shown) << "after Ctrl and key " << static_cast<int>(k.key);
  }
  QTest::keyClick(view->ImageArea, Qt::Key_Plus);  // without Ctrl: no zoom
  EXPECT_EQ(width(), 16);

  const auto wheel = [view](int delta, Qt::KeyboardModifiers modifiers) {
    QWidget* viewport = view->ImageArea->viewport();
    const QPointF at(5, 5);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
  };
  wheel(120, Qt::ControlModifier);
  EXPECT_EQ(width(), 32);
  wheel(-120, Qt::ControlModifier);
  wheel(-120, Qt::ControlModifier);
  EXPECT_EQ(width(), 8);
  wheel(120, Qt::NoModifier);
  EXPECT_EQ(width(), 8);

  // At 800% every pixel is 8 wide, as are the checkerboard's squares: light, dark, light, dark.
  QTest::keyClick(view->ImageArea, Qt::Key_0, Qt::ControlModifier);
  QImage shown = view->ImageLabel->pixmap().toImage();
  ASSERT_EQ(shown.size(), QSize(32, 8));
  EXPECT_EQ(shown.pixelColor(4, 4), QColor(255, 255, 255));
  EXPECT_EQ(shown.pixelColor(12, 4), QColor(204, 204, 204));
  const QColor halfBlue = shown.pixelColor(20, 4);
  EXPECT_NEAR(halfBlue.red(), 127, 1);
  EXPECT_NEAR(halfBlue.green(), 127, 1);
  EXPECT_EQ(halfBlue.blue(), 255);
  EXPECT_EQ(shown.pixelColor(28, 4), QColor(255, 0, 0));

  // The alpha alone, as grey; by keyboard too.
  EXPECT_EQ(view->AlphaBox->accessibleName(), "Show the alpha channel alone");
  EXPECT_TRUE(view->AlphaBox->focusPolicy() & Qt::TabFocus);
  view->AlphaBox->setFocus();
  QTest::keyClick(view->AlphaBox, Qt::Key_Space);
  ASSERT_TRUE(view->AlphaBox->isChecked());
  shown = view->ImageLabel->pixmap().toImage();
  ASSERT_EQ(shown.size(), QSize(32, 8));
  EXPECT_EQ(shown.pixelColor(4, 4), QColor(0, 0, 0));
  EXPECT_EQ(shown.pixelColor(12, 4), QColor(0, 0, 0));
  EXPECT_EQ(shown.pixelColor(20, 4), QColor(128, 128, 128));
  EXPECT_EQ(shown.pixelColor(28, 4), QColor(255, 255, 255));
  view->AlphaBox->click();
  EXPECT_FALSE(view->AlphaBox->isChecked());
  EXPECT_EQ(view->ImageLabel->pixmap().size(), QSize(32, 8)) << view->Zoom();
  EXPECT_EQ(view->ImageLabel->pixmap().toImage().pixelColor(12, 4), QColor(204, 204, 204));

  // Dragging pans an image wider than the view.
  ShowInPane(pack, {"wide.tga"});
  view->ZoomBox->setCurrentIndex(6);
  QApplication::processEvents();
  QScrollBar* across = view->ImageArea->horizontalScrollBar();
  ASSERT_GT(across->maximum(), 0);
  across->setValue(across->maximum());
  QWidget* viewport = view->ImageArea->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(10, 5));
  QTest::mouseMove(viewport, QPoint(20, 5));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(20, 5));
  EXPECT_EQ(across->value(), across->maximum() - 10);
}

TEST_F(PreviewTest, SaveAsPngWritesTheImageThroughTheSaveDialog) {
  tarnwick::testing::TScriptedPrompter prompter;
  pane.SetPrompter(&prompter);
  pane.resize(400, 300);
  pane.show();
  ShowInPane(TPackBuilder().Add("glass", TypeOf("tga"), GlassTga()).WriteTo(dir.Path() / "glass.hak").string(),
             {"glass.tga"});
  const std::filesystem::path target = dir.Path() / "glass.png";
  tarnwick::testing::WriteAll(target, std::string("old"));
  prompter.Text(target.string());
  pane.First->AlphaBox->setChecked(true);  // what is shown does not change what is saved
  pane.First->SavePngButton->click();
  ASSERT_EQ(prompter.Log().size(), 1u);
  EXPECT_EQ(prompter.Log()[0].What, "SaveFile");
  EXPECT_EQ(prompter.Log()[0].Text, "SavePNGDialog");
  QImage saved(QString::fromStdString(target.string()), "PNG");
  ASSERT_EQ(saved.size(), QSize(4, 1));
  EXPECT_EQ(saved.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(saved.pixelColor(2, 0), QColor(0, 0, 255, 128));
  EXPECT_EQ(saved.pixelColor(3, 0), QColor(255, 0, 0));
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "scratch file left: " << entry.path();

  // Cancelled, nothing is written; a folder that is not there is told.
  prompter.Clear();
  prompter.Text(std::nullopt);
  pane.First->SavePngButton->click();
  prompter.Text((dir.Path() / "missing" / "x.png").string());
  pane.First->SavePngButton->click();
  ASSERT_EQ(prompter.Log().size(), 3u);
  EXPECT_EQ(prompter.Log()[2].What, "Message");
  EXPECT_EQ(prompter.Log()[2].Kind, TMessageKind::Error);
  EXPECT_NE(prompter.Log()[2].Text.find("x.png"), std::string::npos) << prompter.Log()[2].Text;
  EXPECT_TRUE(prompter.AllAnswered());
}

TEST_F(PreviewTest, ATalkTableIsAGridOfIdTextAndSoundThatTheFilterNarrows) {
  pane.resize(500, 300);
  pane.show();
  const std::string talk = contents::WriteTlk(contents::TlkFromEntries(
      1, {{0, "Bad Strref", "", std::nullopt},
          {1, "Bonjour,\nami", "vo_bonjour", 1.5f},
          {3, "Caf\xC3\xA9 noir", "", std::nullopt}}));
  // Type 2018 has its extension in the extended table only: the signature tells the viewer.
  constexpr std::uint32_t kTlk = 2018;
  const std::string pack = TPackBuilder().Add("custom", kTlk, talk).WriteTo(dir.Path() / "t.hak").string();
  const std::string name = ResourceFileName(ResRefFromName("custom"), kTlk, StandardTypes());

  ShowInPane(pack, {name});
  ASSERT_EQ(Current(pane.First), pane.First->TalkView->parentWidget());
  EXPECT_EQ(pane.First->InfoLabel->text().toStdString(), name + ": talk table, 4 entries, French");
  const QAbstractItemModel* grid = pane.First->TalkView->model();
  ASSERT_EQ(grid->rowCount(), 4);
  ASSERT_EQ(grid->columnCount(), 3);
  EXPECT_EQ(grid->headerData(1, Qt::Horizontal).toString(), "Text");
  EXPECT_EQ(grid->index(1, 1).data().toString(), QString::fromUtf8("Bonjour,\u21B5ami"));
  EXPECT_EQ(grid->index(1, 1).data(Qt::ToolTipRole).toString(), "Bonjour,\nami");
  EXPECT_EQ(grid->index(1, 2).data().toString(), "vo_bonjour");
  EXPECT_EQ(grid->index(2, 1).data().toString(), "") << "an empty entry";
  EXPECT_EQ(grid->index(3, 1).data().toString(), QString::fromUtf8("Caf\xC3\xA9 noir"));

  // Typed into the filter: the entries whose id, text or sound hold it, letter case ignored.
  QTest::keyClicks(pane.First->TalkFilter, "CAF");
  ASSERT_EQ(grid->rowCount(), 1);
  EXPECT_EQ(grid->index(0, 0).data().toString(), "3");
  pane.First->TalkFilter->setText("vo_");
  ASSERT_EQ(grid->rowCount(), 1);
  EXPECT_EQ(grid->index(0, 0).data().toString(), "1");
  pane.First->TalkFilter->clear();
  EXPECT_EQ(grid->rowCount(), 4);

  // A damaged table is shown as hex, saying why.
  const std::string cut = TPackBuilder().Add("custom", kTlk, talk.substr(0, 30)).WriteTo(dir.Path() / "c.hak").string();
  ShowInPane(cut, {name});
  EXPECT_EQ(pane.First->Viewers->currentIndex(), 4);
  EXPECT_TRUE(pane.First->ReasonLabel->text().startsWith("not a talk table: ")) << pane.First->ReasonLabel->text().toStdString();
}

TEST_F(PreviewTest, OnlyTheNewestRequestIsShown) {
  const std::string pack = SamplePack();
  const TPackRead read = ReadPack(pack);
  ASSERT_TRUE(read.Ok());
  auto source = [&](std::size_t index, const char* ext) {
    contents::TPreviewSource s;
    s.Title = std::to_string(index);
    s.Ext = ext;
    s.Path = pack;
    s.Stamp = read.Value.Stamp;
    s.Entry = read.Value.Entries[index];
    return s;
  };
  QSignalSpy shown(&pane, &TPreviewPane::Shown);
  pane.ShowSources({source(1, "dds")});
  pane.ShowSources({source(0, "tga")});
  pane.ShowSources({source(4, "nss")});
  ASSERT_TRUE(shown.wait(10000));
  QTest::qWait(100);  // time for the overtaken ones to come back, were they shown
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(pane.First->TextView->toPlainText(), "void main()\n{\n}\n");
}

TEST_F(PreviewTest, DamagedAndOversizedResourcesShowTheirFirstBytesAsHexAndSayWhy) {
  const std::string big(contents::kMaxDecodedBytes + 1, 'x');
  const std::string pack = TPackBuilder()
                               .Add("cut", TypeOf("dds"), EngineDds().substr(0, 24))
                               .Add("bad", TypeOf("2da"), "2DA V9.9\n")
                               .Add("huge", TypeOf("txt"), big)
                               .WriteTo(dir.Path() / "odd.hak")
                               .string();
  ShowInPane(pack, {"cut.dds"});
  EXPECT_EQ(pane.First->Viewers->currentIndex(), 4);
  EXPECT_NE(pane.First->ReasonLabel->text().indexOf("needs 8 bytes of blocks, the file holds 4"), -1)
      << pane.First->ReasonLabel->text().toStdString();
  ShowInPane(pack, {"bad.2da"});
  EXPECT_TRUE(pane.First->ReasonLabel->text().startsWith("not a 2DA table (line 1)"));
  ShowInPane(pack, {"huge.txt"});
  EXPECT_EQ(pane.First->Viewers->currentIndex(), 4);
  EXPECT_EQ(pane.First->ReasonLabel->text(),
            QStringLiteral("more than the 64 MiB a preview decodes (the first 65,536 of 67,108,865 bytes)"));
  EXPECT_EQ(pane.First->HexView->blockCount(), 65536 / 16 + 1);  // the last block is empty
}

TEST_F(PreviewTest, TwoCopiesSideBySideMarkWhatDiffers) {
  const std::string pack = TPackBuilder()
                               .Add("a", TypeOf("nss"), "one\ntwo\nthree\n")
                               .Add("b", TypeOf("nss"), "one\n2\nthree\nfour\n")
                               .Add("a", TypeOf("2da"), "2DA V2.0\n\n  Name Cost\n0 sword 10\n1 axe 20\n")
                               .Add("b", TypeOf("2da"), "2DA V2.0\n\n  Name Cost\n0 sword 15\n1 axe 20\n")
                               .WriteTo(dir.Path() / "two.hak")
                               .string();
  ShowInPane(pack, {"a.nss", "b.nss"});
  EXPECT_TRUE(pane.Second->isVisibleTo(&pane));
  auto marked = [](QPlainTextEdit* text) {
    std::vector<int> lines;
    for (const QTextEdit::ExtraSelection& mark : text->extraSelections()) lines.push_back(mark.cursor.blockNumber());
    return lines;
  };
  EXPECT_EQ(marked(pane.First->TextView), (std::vector<int>{1}));
  EXPECT_EQ(marked(pane.Second->TextView), (std::vector<int>{1, 3}));

  ShowInPane(pack, {"a.2da", "b.2da"});
  for (TPreviewView* view : {pane.First, pane.Second}) {
    const QAbstractItemModel* grid = view->TableView->model();
    EXPECT_TRUE(grid->index(0, 1).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(grid->index(0, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(grid->index(1, 1).data(Qt::BackgroundRole).isValid());
  }

  // Two copies of a GFF: the changed field marked in both, the field only one holds in that one.
  const std::vector<unsigned char> before = tarnwick::testing::ModuleIfo({"top", "base"}, "t");
  const std::vector<unsigned char> after = tarnwick::testing::ModuleIfo({"top", "other", "base"}, "t");
  const std::string modules = TPackBuilder()
                                  .Add("a", TypeOf("ifo"), std::string(before.begin(), before.end()))
                                  .Add("b", TypeOf("ifo"), std::string(after.begin(), after.end()))
                                  .WriteTo(dir.Path() / "ifo.hak")
                                  .string();
  ShowInPane(modules, {"a.ifo", "b.ifo"});
  auto markedFields = [](TPreviewView* view) {
    std::vector<std::string> fields;
    for (QTreeWidgetItemIterator it(view->GffTree); *it; ++it)
      if ((*it)->background(0).color() == QColor(255, 222, 160))
        fields.push_back(((*it)->parent() ? (*it)->parent()->text(0).toStdString() + "/" : "") + (*it)->text(0).toStdString());
    return fields;
  };
  EXPECT_EQ(markedFields(pane.First), (std::vector<std::string>{"[1]/Mod_Hak"}));
  EXPECT_EQ(markedFields(pane.Second), (std::vector<std::string>{"[1]/Mod_Hak", "Mod_HakList/[2]"}));

  ShowInPane(pack, {"a.nss"});
  EXPECT_FALSE(pane.Second->isVisibleTo(&pane));
}

// The contrast of the most distinct pixel in `area` of `image` against the pixel at `ground`: the
// text of a marked cell or line against the mark, as drawn.
double InkContrast(const QImage& image, const QRect& area, QPoint ground) {
  const QColor back = image.pixelColor(ground);
  double best = 1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.rect().contains(x, y)) best = std::max(best, ContrastRatio(image.pixelColor(x, y), back));
  return best;
}

// A changed cell and a changed line read on their mark, on a light and on a dark palette alike:
// measured from the pixels drawn.
TEST_F(PreviewTest, WhatDiffersReadsOnItsMarkInLightAndDarkPalettes) {
  const std::string pack = TPackBuilder()
                               .Add("a", TypeOf("nss"), "one\ntwo WWW\nthree\n")
                               .Add("b", TypeOf("nss"), "one\n2 WWW\nthree\n")
                               .Add("a", TypeOf("2da"), "2DA V2.0\n\n  Name Cost\n0 sword 10\n")
                               .Add("b", TypeOf("2da"), "2DA V2.0\n\n  Name Cost\n0 sword 88\n")
                               .WriteTo(dir.Path() / "two.hak")
                               .string();
  pane.resize(900, 500);
  pane.show();
  const struct {
    const char* name;
    QPalette palette;
  } palettes[] = {{"light", QApplication::style()->standardPalette()}, {"dark", tarnwick::testing::DarkPalette()}};
  for (const auto& c : palettes) {
    SCOPED_TRACE(c.name);
    const tarnwick::testing::TPaletteScope scope(c.palette);
    const QColor base = c.palette.color(QPalette::Base);

    ShowInPane(pack, {"a.nss", "b.nss"});
    QPlainTextEdit* text = pane.First->TextView;
    const QRect line = text->cursorRect(QTextCursor(text->document()->findBlockByNumber(1)));
    const QImage drawn = text->viewport()->grab().toImage();
    const QPoint lineGround(text->viewport()->width() - 4, line.center().y());
    EXPECT_NE(drawn.pixelColor(lineGround), base) << "the line is marked";
    EXPECT_GE(InkContrast(drawn, QRect(0, line.top(), text->viewport()->width() / 2, line.height()), lineGround), 4.5);

    ShowInPane(pack, {"a.2da", "b.2da"});
    QTableView* grid = pane.Second->TableView;
    const QRect cell = grid->visualRect(grid->model()->index(0, 1));
    const QImage cells = grid->viewport()->grab().toImage();
    const QPoint cellGround = cell.topLeft() + QPoint(1, 1);
    EXPECT_NE(cells.pixelColor(cellGround), base) << "the cell is marked";
    EXPECT_GE(InkContrast(cells, cell.adjusted(0, 0, -2, -2), cellGround), 4.5);
  }
}

TEST_F(PreviewTest, TheEditorsPreviewWindowFollowsTheListAndLeavesTheEditorAsItWas) {
  tarnwick::testing::TScopedTmpDir tmpDir{dir.Path()};
  tarnwick::testing::TScriptedPrompter prompter;
  TfmZEZOrorur editor(nullptr, QRect(100, 50, 520, 560), StandardTypes(), &prompter);
  editor.show();
  editor.OpenPack(SamplePack());
  const QSize editorSize = editor.size();
  QListView* list = editor.FileListBox;
  list->setFocus();
  list->selectionModel()->setCurrentIndex(list->model()->index(4, 0), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(editor.Preview(), nullptr);

  QTest::keyClick(list, Qt::Key_Space);
  TfmPreview* preview = editor.Preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->isVisible());
  EXPECT_FALSE(preview->isModal());
  EXPECT_EQ(preview->windowTitle(), "Preview");
  EXPECT_TRUE(preview->isWindow());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->Pane->Pending(); }, 10000));
  EXPECT_EQ(preview->Pane->First->TextView->toPlainText(), "void main()\n{\n}\n");
  EXPECT_EQ(preview->Pane->First->InfoLabel->text().left(19), "door.nss in sample.");

  list->selectionModel()->setCurrentIndex(list->model()->index(2, 0), QItemSelectionModel::ClearAndSelect);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->Pane->Pending(); }, 10000));
  EXPECT_EQ(preview->Pane->First->TableView->model()->rowCount(), 2) << "it follows the selection";
  EXPECT_EQ(editor.size(), editorSize);
  EXPECT_EQ(list->geometry(), QRect(8, 168, 273, 233));

  preview->close();
  // A click, then the second press of the double click, as a mouse gives them.
  const QPoint first = list->visualRect(list->model()->index(0, 0)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first);
  EXPECT_TRUE(preview->isVisible()) << "a double click opens it again";
  EXPECT_TRUE(prompter.Log().empty());
}

// Opened from the editor's list, the Preview window leaves the keyboard on the list, names the
// line the keyboard is on at once (also when nothing is selected), stands beside the editor (to
// its right when there is room, else to its left) and closes with the editor's Escape.
TEST_F(PreviewTest, TheEditorsPreviewOpensBesideTheEditorAndLeavesItTheKeyboard) {
  tarnwick::testing::TScopedTmpDir tmpDir{dir.Path()};
  tarnwick::testing::TScriptedPrompter prompter;
  TfmZEZOrorur editor(nullptr, QRect(100, 50, 520, 560), StandardTypes(), &prompter);
  editor.show();
  editor.activateWindow();
  editor.OpenPack(SamplePack());
  QListView* list = editor.FileListBox;
  list->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
  const QRect area = editor.screen()->availableGeometry();
  QTest::keyClick(list, Qt::Key_Space);
  ASSERT_NE(editor.Preview(), nullptr);
  QTest::keyClick(list, Qt::Key_Escape);
  editor.Preview()->resize(240, 200);  // small enough for either side of the screen

  const struct {
    const char* name;
    int editorLeft;  // the editor's frame moved to stand here
    bool toTheRight;
  } cases[] = {{"room on the right", area.left(), true}, {"no room on the right", area.right() - 420, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    editor.move(c.editorLeft, area.top());
    list->selectionModel()->clearSelection();
    list->selectionModel()->setCurrentIndex(list->model()->index(4, 0), QItemSelectionModel::NoUpdate);
    ASSERT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
    QTest::keyClick(list, Qt::Key_Space);
    TfmPreview* preview = editor.Preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_TRUE(preview->Pane->First->InfoLabel->text().startsWith("door.nss in sample.")) << "not empty";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->Pane->Pending(); }, 10000));
    EXPECT_EQ(QApplication::activeWindow(), &editor);
    EXPECT_EQ(QApplication::focusWidget(), list) << "the list keeps the keyboard";
    EXPECT_EQ(preview->Pane->First->TextView->toPlainText(), "void main()\n{\n}\n");

    const QRect editorFrame = editor.frameGeometry(), previewFrame = preview->frameGeometry();
    EXPECT_FALSE(previewFrame.intersects(editorFrame)) << "clear of the editor's buttons";
    if (c.toTheRight)
      EXPECT_GT(previewFrame.left(), editorFrame.right());
    else
      EXPECT_LT(previewFrame.right(), editorFrame.left());

    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(preview->isVisible()) << "Escape closes the preview";
    EXPECT_TRUE(editor.isVisible()) << "and not the editor";
  }
}

// The grids of the previews let Tab go on to the next control; the arrows walk the cells.
TEST_F(PreviewTest, TabLeavesThePreviewsGrids) {
  ShowInPane(SamplePack(), {"table.2da"});
  QWidget host;  // the pane and a control after it
  auto* column = new QVBoxLayout(&host);
  column->addWidget(&pane);
  auto* next = new QLineEdit;
  column->addWidget(next);
  host.show();
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  for (QTableView* grid : {pane.First->TableView, pane.First->TalkView}) {
    SCOPED_TRACE(grid->objectName().toStdString());
    EXPECT_FALSE(grid->tabKeyNavigation());
  }
  QTableView* grid = pane.First->TableView;
  grid->setFocus();
  grid->setCurrentIndex(grid->model()->index(0, 0));
  QTest::keyClick(grid, Qt::Key_Right);
  EXPECT_EQ(grid->currentIndex().column(), 1);
  QTest::keyClick(grid, Qt::Key_Tab);
  EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 1)) << "Tab does not walk the cells";
  EXPECT_EQ(QApplication::focusWidget(), next) << "Tab leaves the grid";
  column->removeWidget(&pane);
  pane.setParent(nullptr);  // the fixture's own
}

// Two copies of a long, wide table: the grids scroll together, rows by position and columns by
// name, the labels down the side staying in view; Next and Previous difference (the buttons, F8 and
// Shift+F8) make each place where they differ the current cell of both.
TEST_F(PreviewTest, TwoGridsScrollTogetherAndGoFromDifferenceToDifference) {
  auto table = [](std::size_t rows, const std::string& extra, auto cell) {
    std::string text = "2DA V2.0\n\n";
    for (int c = 0; c < 30; ++c) text += "C" + std::to_string(c) + " ";
    text += extra + "\n";
    for (std::size_t r = 0; r < rows; ++r) {
      text += std::to_string(r);
      for (int c = 0; c < 30; ++c) text += " " + cell(r, c);
      text += "\n";
    }
    return text;
  };
  const std::string pack =
      TPackBuilder()
          .Add("a", TypeOf("2da"), table(200, "", [](std::size_t, int) { return std::string("v"); }))
          .Add("b", TypeOf("2da"), table(180, "", [](std::size_t r, int c) {
                 return std::string((r == 5 && (c == 2 || c == 3)) || (r == 120 && c == 25) ? "w" : "v");
               }))
          .WriteTo(dir.Path() / "wide.hak")
          .string();
  ShowInPane(pack, {"a.2da", "b.2da"});
  pane.resize(700, 300);
  pane.show();
  pane.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
  QTableView* a = pane.First->TableView;
  QTableView* b = pane.Second->TableView;

  a->verticalScrollBar()->setValue(100);
  EXPECT_EQ(b->verticalScrollBar()->value(), 100);
  b->horizontalScrollBar()->setValue(10);
  EXPECT_EQ(a->horizontalScrollBar()->value(), 10);
  EXPECT_TRUE(a->verticalHeader()->isVisible()) << "the labels stay beside the columns in view";
  EXPECT_EQ(a->verticalHeader()->logicalIndexAt(0), 100);
  EXPECT_EQ(a->columnAt(0), 10);

  ASSERT_TRUE(pane.NextDifferenceButton->isVisible());
  auto current = [](QTableView* grid) { return std::pair(grid->currentIndex().row(), grid->currentIndex().column()); };
  a->setCurrentIndex({});
  pane.NextDifferenceButton->click();
  EXPECT_EQ(current(a), std::pair(5, 2));
  EXPECT_EQ(current(b), std::pair(5, 2));
  pane.NextDifferenceButton->click();
  EXPECT_EQ(current(a), std::pair(120, 25));
  EXPECT_EQ(current(b), std::pair(120, 25));
  EXPECT_TRUE(a->viewport()->rect().contains(a->visualRect(a->currentIndex()).center()));
  pane.NextDifferenceButton->click();
  EXPECT_EQ(current(a), std::pair(180, 0)) << "b has no row 180";
  EXPECT_FALSE(b->currentIndex().isValid());
  a->setFocus();
  QTest::keyClick(a, Qt::Key_F8, Qt::ShiftModifier);
  EXPECT_EQ(current(a), std::pair(120, 25));
  QTest::keyClick(a, Qt::Key_F8, Qt::ShiftModifier);
  EXPECT_EQ(current(a), std::pair(5, 2));
  QTest::keyClick(a, Qt::Key_F8);
  EXPECT_EQ(current(b), std::pair(120, 25));
  pane.hide();

  ShowInPane(pack, {"a.2da"});
  EXPECT_FALSE(pane.NextDifferenceButton->isVisibleTo(&pane)) << "nothing to compare with";
}

TEST_F(PreviewTest, TheEditorsPreviewShowsACompressedResourceDecompressed) {
  tarnwick::testing::TScopedTmpDir tmpDir{dir.Path()};
  tarnwick::testing::TScriptedPrompter prompter;
  TfmZEZOrorur editor(nullptr, QRect(100, 50, 520, 560), StandardTypes(), &prompter);
  editor.show();
  const std::string script = "void main()\n{\n    // packed\n}\n";
  editor.OpenPack(TPackBuilder()
                      .Version(TPackVersion::E10)
                      .AddStored("packed", TypeOf("nss"), script, tarnwick::testing::ZstdBuffer(script))
                      .WriteTo(dir.Path() / "module.mod")
                      .string());
  QListView* list = editor.FileListBox;
  list->selectionModel()->setCurrentIndex(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
  editor.OpenPreview();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.Preview()->Pane->Pending(); }, 10000));
  EXPECT_EQ(editor.Preview()->Pane->First->TextView->toPlainText().toStdString(), script);
}

TEST_F(PreviewTest, MergePacksShowsTheWinnerAndTheChosenCopyOfAClash) {
  const std::string top = TPackBuilder().Add("door", TypeOf("nss"), "top\n").WriteTo(dir.Path() / "top.hak").string();
  const std::string base = TPackBuilder()
                               .Add("door", TypeOf("nss"), "base\n")
                               .Add("lone", TypeOf("nss"), "lone\n")
                               .WriteTo(dir.Path() / "base.hak")
                               .string();
  tarnwick::testing::TScriptedPrompter prompter;
  TfmMerge window(nullptr, StandardTypes(), &prompter);
  window.show();
  window.AddPacks({top, base});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Checking(); }, 10000));
  auto select = [&](const QString& name) {
    for (int row = 0; row < window.Result->rowCount(); ++row)
      if (window.Result->index(row, 0).data().toString() == name)
        window.ResourceTable->selectionModel()->setCurrentIndex(
            window.Result->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.PreviewPane->Pending(); }, 10000));
  };
  select("door.nss");
  EXPECT_EQ(window.PreviewPane->First->TextView->toPlainText(), "top\n");
  EXPECT_TRUE(window.PreviewPane->Second->isVisibleTo(&window));
  EXPECT_EQ(window.PreviewPane->Second->TextView->toPlainText(), "base\n");
  EXPECT_EQ(window.CompareBox->count(), 2);
  EXPECT_EQ(window.CompareBox->currentText(), "base.hak");

  window.CompareBox->setCurrentIndex(0);
  emit window.CompareBox->activated(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.PreviewPane->Pending(); }, 10000));
  EXPECT_FALSE(window.PreviewPane->Second->isVisibleTo(&window));
  window.FilterField->setText(QStringLiteral("door"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.PreviewPane->Pending(); }, 10000));
  EXPECT_EQ(window.CompareBox->currentIndex(), 0) << "a filter that keeps the row keeps what it is compared with";
  window.FilterField->clear();

  select("lone.nss");
  EXPECT_EQ(window.PreviewPane->First->TextView->toPlainText(), "lone\n");
  EXPECT_FALSE(window.CompareBox->isEnabled());
  EXPECT_TRUE(prompter.Log().empty());
}

}  // namespace
}  // namespace tarnwick::ui
