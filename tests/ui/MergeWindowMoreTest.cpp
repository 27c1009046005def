// The Merge Packs window: its columns and colours, the merge of 2DA and talk tables, the
// clipboard, drops, closing, accessibility, and opening from the main window and the command line.
#include "MergeWindowFixture.h"

namespace tarnwick::ui::merge_window {
namespace {

// Resizes one window through its default, a small and its minimum sizes, and at each size checks
// that the three panes and all columns fit without scrolling. The pack with the long name is there
// to push every width the window derives from a file name.
TEST_F(MergeWindowTest, TheColumnsFitAtEverySizeAndSizesShowInAUnitThatFits) {
  TARNWICK_SKIP_UNDER_WINES_FONTS();
  ThreePacks();
  // 4,508,877 bytes is just over 4.3 x 1,048,576 = 4,508,876.8, so the cell rounds to "4.3 MiB"
  // while the tip and the copied text keep the exact count.
  const std::string big = TPackBuilder()
                              .Add("a_long_name_here", kMdl, std::string(4508877, 'x'))
                              .Add("door", kNss, "big door")
                              .WriteTo(dir / "a_pack_with_a_long_file_name.hak")
                              .string();
  Add({top, base, extra, big});
  WaitForCheck();
  const int row = RowOf("a_long_name_here.mdl");
  EXPECT_EQ(Cell(row, TMergeModel::kSizeColumn), "4.3 MiB");
  EXPECT_EQ(window->Result->index(row, TMergeModel::kSizeColumn).data(Qt::ToolTipRole).toString(), "4,508,877 bytes");
  // Field 2 of the tab-separated row text is the size, counted from 0 after name and type.
  EXPECT_EQ(window->Result->RowText(row).section('\t', 2, 2), "4,508,877") << "Copy gives the bytes";

  QTableView* table = window->ResourceTable;
  QHeaderView* header = table->horizontalHeader();
  // Four copies of door.nss: the preview shows two of them side by side, the second from the pack
  // of the long name, which the pane cuts rather than widen the window.
  table->setCurrentIndex(window->Result->index(RowOf("door.nss"), TMergeModel::kNameColumn));
  const int last = window->CompareBox->count() - 1;
  ASSERT_EQ(window->CompareBox->itemText(last), "a_pack_with_a_long_file_name.hak");
  window->CompareBox->setCurrentIndex(last);
  // QComboBox sends activated only when a user picks an entry, not on setCurrentIndex, so the test
  // sends it by hand to make the window load the chosen copy.
  emit window->CompareBox->activated(last);
  // The preview is filled asynchronously. Without the wait the label and the minimum widths below
  // would be read before the second copy is in place.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->PreviewPane->Pending(); }, 5000));
  ASSERT_TRUE(window->PreviewPane->Second->InfoLabel->text().contains("a_pack_with_a_long_file_name.hak"));
  ASSERT_TRUE(window->PreviewPane->Second->isVisible());
  QCoreApplication::processEvents();
  // The two minimum sizes are read once, before the loop resizes anything, and come last so that
  // the window shrinks step by step from its default size.
  for (const QSize size : {QSize(1120, 680), QSize(700, 450), window->minimumSizeHint(), window->minimumSize()}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window->resize(size);
    QCoreApplication::processEvents();
    // Qt enforces the minimum on resize, so the width may end above the one asked for. Only from
    // 700 up must the size asked for be the size obtained.
    ASSERT_GE(window->width(), window->minimumSizeHint().width());
    ASSERT_LE(window->minimumSizeHint().width(), 700) << "the panes' minimums leave no room for 700 x 450";
    if (size.width() >= 700) {
      ASSERT_EQ(window->size(), size);
    }
    // The preview pane is there beside the table, never squeezed out of it.
    const QList<int> panes = window->Splitter->sizes();
    ASSERT_EQ(panes.size(), 3);
    EXPECT_TRUE(window->PreviewPane->isVisible());
    // The third pane holds the preview. It may never be narrower than the box above it needs, and
    // at 1120 wide it gets at least 1120 / 4 = 280 pixels.
    EXPECT_GE(panes[2], window->CompareBox->minimumSizeHint().width());
    if (size.width() >= 1120) {
      EXPECT_GE(panes[2], size.width() / 4) << "room to preview at the default size";
    }
    // Section positions are relative to the viewport. A left edge of 0 or more and a right edge
    // within the viewport's width mean that no column is cut off or scrolled away.
    const int shown = table->viewport()->width();
    for (int column = 0; column < TMergeModel::kColumnCount; ++column) {
      EXPECT_GE(header->sectionViewportPosition(column), 0) << column;
      EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column), shown) << column;
    }
    // The fixed columns must hold their text at every size, while Name may shrink to four widths
    // of an M, and to eight once the window is 700 wide or more.
    EXPECT_GE(header->sectionSize(TMergeModel::kStatusColumn),
              table->fontMetrics().horizontalAdvance(QStringLiteral("identical copies")));
    EXPECT_GE(header->sectionSize(TMergeModel::kSizeColumn), table->fontMetrics().horizontalAdvance("4.3 MiB"));
    EXPECT_GE(header->sectionSize(TMergeModel::kNameColumn), 4 * table->fontMetrics().horizontalAdvance('M'));
    if (size.width() >= 700) {
      EXPECT_GE(header->sectionSize(TMergeModel::kNameColumn), 8 * table->fontMetrics().horizontalAdvance('M'))
          << "the preview and the stack give way before the names do";
    }
    // Status is the column at the right edge. Equality rather than "at most" catches a gap left
    // there as well as an overflow.
    EXPECT_EQ(
        header->sectionViewportPosition(TMergeModel::kStatusColumn) + header->sectionSize(TMergeModel::kStatusColumn),
        shown)
        << "Name takes the slack: the columns end at the view's edge";
  }
  EXPECT_EQ(table->textElideMode(), Qt::ElideRight);
}

// Source and Shadows get the room their pack names need before Name widens past a short name's:
// at the default size and wider they show whole, and Name takes what is left.
TEST_F(MergeWindowTest, SourceAndShadowsGetTheirRoomBeforeName) {
  TARNWICK_SKIP_UNDER_WINES_FONTS();
  AddThreeAndCheck();
  QTableView* table = window->ResourceTable;
  QHeaderView* header = table->horizontalHeader();
  // The bounds are measured in the bold form of the table's font, so a column that passes also has
  // room for a cell drawn in bold.
  QFont bold = table->font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  for (const QSize size : {QSize(1120, 680), QSize(1600, 900)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window->resize(size);
    QCoreApplication::processEvents();
    EXPECT_GE(header->sectionSize(TMergeModel::kSourceColumn), metrics.horizontalAdvance("extra.hak"));
    EXPECT_GE(header->sectionSize(TMergeModel::kShadowsColumn), metrics.horizontalAdvance("base.hak, extra.hak"));
    // The upper bound allows the text plus two widths of an M for margins. Without it a Shadows
    // column that took all the slack would pass the lower bound too.
    EXPECT_LE(header->sectionSize(TMergeModel::kShadowsColumn),
              metrics.horizontalAdvance("base.hak, extra.hak") + 2 * metrics.horizontalAdvance('M'))
        << "no more than their texts need: the rest is Name's";
    EXPECT_GE(header->sectionSize(TMergeModel::kNameColumn), 8 * table->fontMetrics().horizontalAdvance('M'));
  }
  // Past the widths set at first, where the window has the room.
  Add({TPackBuilder().Add("door", kNss, "long door").WriteTo(dir / "a_pack_with_a_long_file_name.hak").string()});
  WaitForCheck();
  // The new pack joins at the end of the stack, so its name is appended to the shadows of door.nss
  // and the column has to grow for it.
  const QString shadows = Cell(RowOf("door.nss"), TMergeModel::kShadowsColumn);
  ASSERT_EQ(shadows, "base.hak, extra.hak, a_pack_with_a_long_file_name.hak");
  EXPECT_GE(header->sectionSize(TMergeModel::kShadowsColumn), metrics.horizontalAdvance(shadows));
  // The bound of 20 widths of an M shows that the column really grew, and not only that the long
  // name happened to fit the width it had.
  EXPECT_GT(header->sectionSize(TMergeModel::kShadowsColumn), 20 * metrics.horizontalAdvance('M'));
}

// Rows whose copies differ are marked in the clash colour of the main window, which reads on the
// table's ground in a light and a dark palette.
TEST_F(MergeWindowTest, TheMarkOfCopiesThatDifferKeepsItsContrastInEitherPalette) {
  AddThreeAndCheck();
  for (const QPalette& palette : {QApplication::style()->standardPalette(), tarnwick::testing::DarkPalette()}) {
    // The scope holds the palette for one turn of the loop. The mark is read from the model inside
    // it, so the colour tested is the one given under that palette.
    const tarnwick::testing::TPaletteScope scope(palette);
    const QColor mark =
        window->Result->index(RowOf("door.nss"), TMergeModel::kNameColumn).data(Qt::ForegroundRole).value<QColor>();
    // Both grounds are checked because the rows of the table can alternate between them, and a
    // colour may read well on one and poorly on the other.
    EXPECT_GE(ContrastRatio(mark, window->ResourceTable->palette().color(QPalette::Base)), 4.5);
    EXPECT_GE(ContrastRatio(mark, window->ResourceTable->palette().color(QPalette::AlternateBase)), 4.5);
  }
}

// Merge 2DA Tables...: the rows a winner hides in the status's tip, a pick for the conflict, and
// the merged table in the merged pack.
TEST_F(MergeWindowTest, MergesTheTablesSeveralPacksHoldWithAPickPerConflict) {
  // All three tables share rows 0 and 1, and each pack appends its own rows. What there is to
  // merge therefore lies in rows 2 and 3 alone.
  auto table = [](const std::string& rows) { return "2DA V2.0\n\nLABEL NAME\n0 Cat 1\n1 Dog 2\n" + rows; };
  const std::string b = TPackBuilder().Add("appearance", k2da, table("2 Lion 3\n")).WriteTo(dir / "b.hak").string();
  const std::string c =
      TPackBuilder().Add("appearance", k2da, table("2 Tiger 3\n3 Bear 4\n")).WriteTo(dir / "c.hak").string();
  const std::string a = TPackBuilder().Add("appearance", k2da, table("")).WriteTo(dir / "a.hak").string();
  // The first pack in the stack wins, so b.hak's table is used and c.hak's rows are the hidden
  // ones. a.hak adds nothing of its own and is not named in the tip.
  Add({b, c, a});
  WaitForCheck();
  const QModelIndex status = window->Result->index(0, TMergeModel::kStatusColumn);
  EXPECT_EQ(status.data(Qt::ToolTipRole).toString().toStdString(),
            "row 2: changed in " + c + " (hidden)\n  row 3: only in " + c + " (hidden by " + b + ")");

  bool seen = false;
  // The handler has to be set before the button is clicked, because it works the dialog while the
  // click is still being handled. An ASSERT in it leaves only the lambda, so "seen" tells the test
  // that it met the right dialog.
  tarnwick::testing::WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<TfmMergeTables*>(modal);
    ASSERT_NE(dialog, nullptr);
    seen = true;
    // Only row 2 is a conflict, Lion against Tiger. Row 3 is in c.hak alone and is merged without
    // a pick.
    ASSERT_EQ(dialog->ConflictTable->rowCount(), 1);
    // The packs by their file names, as the window names them; their paths in the tips.
    EXPECT_EQ(dialog->ConflictTable->item(0, 2)->text().toStdString(), "b.hak: \"Lion\"");
    EXPECT_EQ(dialog->ConflictTable->item(0, 3)->text().toStdString(), "c.hak: \"Tiger\"");
    EXPECT_TRUE(dialog->ConflictTable->item(0, 3)->toolTip().contains(QString::fromStdString(c)));
    auto* use = dialog->ConflictTable->findChild<QComboBox*>(QStringLiteral("UseBox0"));
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->itemText(2), "c.hak");
    EXPECT_TRUE(use->itemData(2, Qt::ToolTipRole).toString().contains(QString::fromStdString(c)));
    EXPECT_FALSE(dialog->UseButton->isEnabled()) << "not before the conflict is picked";
    // Offers count from 0 among the packs, while the Use box has an entry ahead of them: offer 1
    // is c.hak, which is item 2 in the box.
    dialog->PickOffer(0, 1);
    EXPECT_TRUE(dialog->UseButton->isEnabled());
    // The picked row 2 and the uncontested row 3 both come from c.hak and follow each other, so
    // the summary joins them as "rows 2-3".
    EXPECT_NE(dialog->SummaryField->toPlainText().toStdString().find("  rows 2-3 from c.hak"), std::string::npos);
    dialog->UseButton->click();
  });
  window->MergeTablesButton->click();
  ASSERT_TRUE(seen);
  EXPECT_EQ(Cell(0, TMergeModel::kStatusColumn), "merged table");

  const std::string target = (dir / "merged.hak").string();
  Merge(target);
  // With Tiger picked the merge equals c.hak's whole table. The expected text goes through the
  // same reader and writer, so spacing in the literal does not matter. The list of one also shows
  // that the three copies became a single resource.
  EXPECT_EQ(tarnwick::testing::NamedContents(target),
            std::vector<std::string>{"appearance.2da=" +
                                     contents::WriteTwoDA(contents::ReadTwoDA(table("2 Tiger 3\n3 Bear 4\n")).Value)});
}

// Two packs add a different row 2: "keep both" keeps b's there and moves c's to the first free row
// at the end, the move shown in the Use box and under Merged:. The merged table's row then previews
// the table as it will be written, beside any copy of the packs, the winner's first.
TEST_F(MergeWindowTest, KeepBothMovesTheClashingRowAndTheMergedTableIsPreviewedAsWritten) {
  auto table = [](const std::string& rows) { return "2DA V2.0\n\nLABEL NAME\n0 Cat 1\n1 Dog 2\n" + rows; };
  const std::string b = TPackBuilder().Add("appearance", k2da, table("2 Lion 3\n")).WriteTo(dir / "b.hak").string();
  const std::string c =
      TPackBuilder().Add("appearance", k2da, table("2 Tiger 3\n3 Bear 4\n")).WriteTo(dir / "c.hak").string();
  const std::string a = TPackBuilder().Add("appearance", k2da, table("")).WriteTo(dir / "a.hak").string();
  Add({b, c, a});
  WaitForCheck();

  bool seen = false;
  tarnwick::testing::WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<TfmMergeTables*>(modal);
    ASSERT_NE(dialog, nullptr);
    seen = true;
    auto* use = dialog->ConflictTable->findChild<QComboBox*>(QStringLiteral("UseBox0"));
    ASSERT_NE(use, nullptr);
    // The entry ahead of the packs, the two packs that differ in row 2, and "keep both" make four.
    // a.hak has no row 2 and so gets no entry.
    ASSERT_EQ(use->count(), 4);
    EXPECT_EQ(use->itemText(3), "keep both");
    use->setCurrentIndex(3);
    emit use->activated(3);
    // The box is looked up again in the last column, so the checks below hold for the widget now
    // in the cell even if the pick has replaced it.
    use = qobject_cast<QComboBox*>(dialog->ConflictTable->cellWidget(0, dialog->ConflictTable->columnCount() - 1));
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->currentIndex(), 3);
    // Once picked, the entry tells where the row goes. Rows 0 and 1 are shared, 2 is b.hak's Lion
    // and 3 is c.hak's Bear, so Tiger gets row 4.
    EXPECT_EQ(use->currentText(), "keep both: c.hak's row to row 4");
    const std::string summary = dialog->SummaryField->toPlainText().toStdString();
    EXPECT_NE(summary.find("  rows 3-4 from c.hak\n  row 2 of c.hak moved to row 4"), std::string::npos) << summary;
    EXPECT_TRUE(dialog->UseButton->isEnabled());
    dialog->UseButton->click();
  });
  window->MergeTablesButton->click();
  ASSERT_TRUE(seen);
  ASSERT_EQ(Cell(0, TMergeModel::kStatusColumn), "merged table");
  // The table expected after the move, with Tiger's cells unchanged and only its row number turned
  // from 2 to 4. Its text serves both the size check here and the check of the merged pack further
  // down.
  const std::string written = contents::WriteTwoDA(contents::ReadTwoDA(table("2 Lion 3\n3 Bear 4\n4 Tiger 3\n")).Value);
  EXPECT_EQ(Cell(0, TMergeModel::kSizeColumn), QStringLiteral("%1 bytes").arg(written.size()))
      << "the size of what is written";

  // The cell was checked without a selection. The preview and the Compare box follow the current
  // row, so that row has to be made current first.
  window->ResourceTable->setCurrentIndex(window->Result->index(0, TMergeModel::kNameColumn));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->PreviewPane->Pending(); }, 5000));
  TNames compared;
  for (int i = 0; i < window->CompareBox->count(); ++i) compared.push_back(window->CompareBox->itemText(i));
  EXPECT_EQ(compared, (TNames{"(the merged table alone)", "b.hak", "c.hak", "a.hak"}));
  EXPECT_EQ(window->CompareBox->currentIndex(), 1) << "the winner's copy, which the merge takes the place of";
  TPreviewView* merged = window->PreviewPane->First;
  EXPECT_TRUE(merged->InfoLabel->text().startsWith("appearance.2da, merged")) << merged->InfoLabel->text().toStdString();
  // The merged table has five rows, 0 to 4. Column 0 of the grid is LABEL, since the row numbers
  // are in the vertical header.
  const QAbstractItemModel* grid = merged->TableView->model();
  ASSERT_EQ(grid->rowCount(), 5);
  EXPECT_EQ(grid->index(2, 0).data().toString(), "Lion");
  EXPECT_EQ(grid->index(4, 0).data().toString(), "Tiger");
  EXPECT_EQ(grid->headerData(4, Qt::Vertical).toString(), "4") << "the moved row's label is its number";
  // b.hak's table ends at row 2, so the moved row has no counterpart beside it and must carry a
  // background colour as a difference.
  EXPECT_TRUE(grid->index(4, 0).data(Qt::BackgroundRole).isValid()) << "b.hak has no row 4";
  EXPECT_TRUE(window->PreviewPane->Second->InfoLabel->text().contains("b.hak"));

  // The merged table alone; then a reset takes it out and the winner's copy is shown again.
  window->CompareBox->setCurrentIndex(0);
  emit window->CompareBox->activated(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->PreviewPane->Pending(); }, 5000));
  // isVisibleTo asks whether the pane itself was hidden, whatever the state of the windows above
  // it.
  EXPECT_FALSE(window->PreviewPane->Second->isVisibleTo(window->PreviewPane));

  const std::string target = (dir / "merged.hak").string();
  Merge(target);
  EXPECT_EQ(tarnwick::testing::NamedContents(target), std::vector<std::string>{"appearance.2da=" + written});

  // The reset comes after the merge on purpose: the pack was written with the merged table, and
  // the row then falls back to the copy of b.hak, the first in the stack.
  Menu("appearance.2da", "ResetAction");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->PreviewPane->Pending(); }, 5000));
  EXPECT_EQ(window->CompareBox->itemText(0), "(no other copy)");
  EXPECT_TRUE(merged->InfoLabel->text().startsWith("appearance.2da in b.hak")) << merged->InfoLabel->text().toStdString();
}

// Open Module leaves the module's own resources out of the merged pack: the module stays in the
// stack to show what the haks override, and the box takes its resources in, with a warning first.
TEST_F(MergeWindowTest, OpenModuleLeavesTheModulesOwnResourcesOutUntilTheBoxTakesThemIn) {
  std::filesystem::create_directories(dir / "game/modules");
  std::filesystem::create_directories(dir / "game/hak");
  // The module's info names "top" as its hak, without folder or extension. Opening the module has
  // to find game/hak/top.hak next to game/modules by itself.
  const std::vector<unsigned char> ifo = tarnwick::testing::ModuleIfo({"top"});
  const std::string module = TPackBuilder()
                                 .Signature("MOD ", "V1.0")
                                 .Add("module", 2014, std::string(ifo.begin(), ifo.end()))
                                 .Add("door", kNss, "module door")
                                 .Add("own", kUtc, "u")
                                 .WriteTo(dir / "game/modules/m.mod")
                                 .string();
  TPackBuilder().Add("door", kNss, "top door").Add("sign", kTga, "s").WriteTo(dir / "game/hak/top.hak");
  EXPECT_FALSE(window->ModuleOwnCheck->isVisibleTo(window.get()));
  // The scripted prompter hands out this path when the window asks for a file, so it must be set
  // before the click.
  prompter.Text(module);
  window->OpenModuleButton->click();
  WaitForCheck();
  EXPECT_TRUE(window->ModuleOwnCheck->isVisibleTo(window.get()));
  EXPECT_FALSE(window->ModuleOwnCheck->isChecked());
  EXPECT_EQ(Cell(RowOf("own.utc"), TMergeModel::kStatusColumn), "in the module");
  EXPECT_EQ(Cell(RowOf("door.nss"), TMergeModel::kSourceColumn), "top.hak");
  EXPECT_EQ(Cell(RowOf("door.nss"), TMergeModel::kShadowsColumn), "m.mod") << "what the hak overrides shows";
  // The merged pack would hold door.nss and sign.tga. The module's info and own.utc are found only
  // in the module and are counted as left there. door.nss is not, since the hak supplies it.
  EXPECT_EQ(window->CountLabel->text(), "2 resources, 1 clash, 1 differs, 2 left in the module");
  const std::string target = (dir / "merged.hak").string();
  Merge(target);
  EXPECT_EQ(tarnwick::testing::NamedContents(target),
            (std::vector<std::string>{"door.nss=top door", "sign.tga=s"}));

  // Emptying the log first means that the single entry found below is the warning the box gave.
  prompter.Clear();
  // A QCheckBox reacts only on its indicator and text, so the click goes to the left edge at half
  // height. The widget's centre could lie beyond the text.
  QTest::mouseClick(window->ModuleOwnCheck, Qt::LeftButton, {}, QPoint(4, window->ModuleOwnCheck->height() / 2));
  ASSERT_TRUE(window->ModuleOwnCheck->isChecked());
  ASSERT_EQ(prompter.Log().size(), 1u);
  EXPECT_EQ(prompter.Log()[0].Kind, TMessageKind::Warning);
  EXPECT_NE(prompter.Log()[0].Text.find("The module's own resources go into the merged pack too."), std::string::npos);
  EXPECT_EQ(Cell(RowOf("own.utc"), TMergeModel::kStatusColumn), "unique");
  // The two resources left out before now count, 2 + 2 = 4. door.nss stays the only clash, as the
  // hak still wins over the module.
  EXPECT_EQ(window->CountLabel->text(), "4 resources, 1 clash, 1 differs");

  // The hak is above the module in the stack, so row 1 is the module. Removing it takes the box
  // away, even though it is checked.
  SelectPack(1);
  window->RemoveButton->click();
  EXPECT_FALSE(window->ModuleOwnCheck->isVisibleTo(window.get())) << "no module in the stack";
}

// Packs that hold talk tables beside their 2DA tables: Merge 2DA Tables offers their merge, and
// the merged table and the rewritten 2DA tables go into the merged pack.
TEST_F(MergeWindowTest, MergeTablesOffersTheTalkTablesThePacksHold) {
  // Builds the bytes of a talk table from numbered texts. Both packs use entry 0 for the same text
  // and entry 1 for different ones, which forces one of them to move.
  auto talk = [](const std::vector<contents::TTlkTextEntry>& entries) {
    return contents::WriteTlk(contents::TlkFromEntries(0, entries));
  };
  // The reference in feat.2da is 16777216 + 1, which stands for entry 1 of the talk table,
  // "Dodge". It must follow that text when the merge moves it.
  const std::string mine = TPackBuilder()
                               .Add("mine", contents::kTlkResType, talk({{0, "Alert", "", {}}, {1, "Dodge", "", {}}}))
                               .Add("feat", k2da, "2DA V2.0\n\nLABEL FEAT\n0 Dodge 16777217\n")
                               .WriteTo(dir / "mine.hak")
                               .string();
  const std::string cep = TPackBuilder()
                              .Add("cep", contents::kTlkResType, talk({{0, "Alert", "", {}}, {1, "Cleave", "", {}}}))
                              .WriteTo(dir / "cep.hak")
                              .string();
  Add({mine, cep});
  WaitForCheck();
  bool seen = false;
  tarnwick::testing::WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<TfmMergeTables*>(modal);
    ASSERT_NE(dialog, nullptr);
    seen = true;
    ASSERT_FALSE(dialog->TalkBox->isHidden());
    EXPECT_FALSE(dialog->UseButton->isEnabled()) << "no 2DA table is held twice: nothing to use yet";
    // Ticking the box works out the merge at once. cep.hak's Cleave keeps entry 1, so Dodge goes
    // from 1 to 2, and the one cell that refers to it is rewritten.
    dialog->TalkBox->click();
    EXPECT_NE(dialog->SummaryField->toPlainText().toStdString().find("mine.tlk in mine.hak 1 -> 2"), std::string::npos)
        << dialog->SummaryField->toPlainText().toStdString();
    EXPECT_NE(dialog->SummaryField->toPlainText().toStdString().find("feat.2da of mine.hak: 1 reference rewritten"),
              std::string::npos);
    ASSERT_TRUE(dialog->UseButton->isEnabled());
    dialog->UseButton->click();
  });
  window->MergeTablesButton->click();
  ASSERT_TRUE(seen);

  const std::string target = (dir / "merged.hak").string();
  Merge(target);
  const TPackRead read = ReadPack(target);
  ASSERT_TRUE(read.Ok());
  std::map<std::string, std::string> bytes;
  // Each line is a name, an equals sign and the content. Splitting at the first sign keeps any
  // further ones in the content, which for a talk table is binary.
  for (const std::string& line : tarnwick::testing::NamedContents(target))
    bytes[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  // Row 0, column 1 is the FEAT cell: 16777217 + 1 = 16777218, matching Dodge's new entry 2, which
  // the last check reads back from the talk table.
  EXPECT_EQ(contents::ReadTwoDA(bytes["feat.2da"]).Value.Cell(0, 1), "16777218");
  // The talk table appears under its type number, as "cep.2018". It takes cep's name although
  // mine.hak is higher in the stack.
  ASSERT_EQ(bytes.count("cep.2018"), 1u) << "the merged table in the base's place";
  const std::string& merged = bytes["cep.2018"];
  EXPECT_EQ(contents::ReadTlk({reinterpret_cast<const unsigned char*>(merged.data()), merged.size()}).Value.Text(2), "Dodge");
}

TEST_F(MergeWindowTest, CopyPutsTheSelectedRowsOnTheClipboard) {
  AddThreeAndCheck();
  // The rows are selected in the opposite order to the one expected on the clipboard: the copy
  // follows the table and not the order of selection.
  SelectRows({RowOf("shield.mdl"), RowOf("door.nss")});
  window->CopyButton->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "door.nss\tnss\t8\ttop.hak\tbase.hak, extra.hak\tdiffers\n"
            "shield.mdl\tmdl\t2\tbase.hak\textra.hak\tdiffers\n");
  // A row that shadows nothing leaves its field empty, which shows as two tabs in a row, so the
  // columns still line up when pasted.
  SelectRows({RowOf("top.2da")});
  // Key events for a shortcut need an active window and a focused widget. Without these two calls
  // Ctrl+C might not reach the table's copy.
  QApplication::setActiveWindow(window.get());
  window->ResourceTable->setFocus();
  QTest::keyClick(window->ResourceTable, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "top.2da\t2da\t1\ttop.hak\t\tunique\n");
}

TEST_F(MergeWindowTest, PacksDroppedFromAFileManagerJoinTheStackWhereTheyAreDropped) {
  ThreePacks();
  const std::string notes = (dir / "notes.txt").string();
  tarnwick::testing::WriteAll(notes, std::string("text"));
  // Dropped on the window itself rather than on a line of the list, the packs simply join the
  // stack.
  EXPECT_TRUE(Drops(window.get(), *LocalFiles({top, base})));
  EXPECT_EQ(StackLines().size(), 2u);
  const QRect second = window->StackList->visualRect(window->Stack->index(1));
  // visualRect answers in the coordinates of the viewport, while the drop is made on the list
  // widget around it, so the point has to be mapped across the frame.
  const QPoint onSecond = window->StackList->viewport()->mapTo(window->StackList, second.center());
  EXPECT_TRUE(Drops(window->StackList, *LocalFiles({extra}), onSecond));
  // Ten characters are the nine of "extra.hak" and the space after it, so a longer name that
  // starts alike would not match.
  EXPECT_EQ(StackLines()[1].left(10), "extra.hak ") << "above the line it was dropped on";
  EXPECT_FALSE(Enters(window->StackList, *LocalFiles({notes})));
  // One file that is no pack makes the window refuse the whole drag, not just that file, and it
  // does so without a message.
  EXPECT_FALSE(Enters(window.get(), *LocalFiles({top, notes})));
  EXPECT_TRUE(prompter.Log().empty());
}

TEST_F(MergeWindowTest, AsksBeforeClosingWithChoicesNotMergedAndKeepsItsLayoutForTheNextWindow) {
  TARNWICK_SKIP_UNDER_WINES_FONTS();
  AddThreeAndCheck();
  // Choosing another copy than the winner's is what leaves something unmerged. Without it the
  // window would close without asking.
  Menu("door.nss", "UseCopy1");
  prompter.Answer(TAnswer::No);
  EXPECT_FALSE(window->close());
  EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Confirmation);
  EXPECT_TRUE(window->isVisible());
  // A merge clears the state that made the window ask. The log is emptied after it, so that a
  // question on the next close would show up.
  Merge((dir / "merged.hak").string());
  prompter.Clear();

  window->resize(1120, 480);
  window->Splitter->setSizes({200, 620, 280});
  // A column of the width the user gives it, with room for it beside Name and the fixed columns.
  window->ResourceTable->horizontalHeader()->resizeSection(TMergeModel::kShadowsColumn, 100);
  window->ResourceTable->horizontalHeader()->resizeSection(TMergeModel::kSourceColumn, 150);
  // The splitter may adjust the sizes it is given, so the sizes it really took are read back and
  // compared with those of the next window.
  const QList<int> sizes = window->Splitter->sizes();
  EXPECT_TRUE(window->close()) << "everything chosen has been merged";
  EXPECT_TRUE(prompter.Log().empty());

  // The second window shares nothing with the closed one but the stored settings, so matching
  // sizes prove that closing saved the layout and that opening reads it.
  TfmMerge next(nullptr, StandardTypes(), &prompter);
  next.show();
  EXPECT_EQ(next.size(), QSize(1120, 480));
  EXPECT_EQ(next.Splitter->sizes(), sizes);
  EXPECT_EQ(next.ResourceTable->horizontalHeader()->sectionSize(TMergeModel::kSourceColumn), 150);
}

TEST_F(MergeWindowTest, EveryControlHasAnAccessibleNameAndTheTabKeyReachesIt) {
  AddThreeAndCheck();
  const std::vector<QWidget*> controls{
      window->StackList,      window->AddPacksButton,   window->RemoveButton,      window->MoveUpButton,
      window->MoveDownButton, window->DescField,        window->FilterField,       window->OnlyClashesCheck,
      window->ResourceTable,  window->SaveReportButton, window->MergeTablesButton, window->CopyButton,
      window->MergeButton,    window->CloseButton,      window->CountLabel,        window->CompareBox,
      window->PreviewPane,    window->EditHakListButton};
  for (QWidget* control : controls)
    EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
  // A label's buddy is the control it describes. Assistive tools use it to name the control, and
  // the label's mnemonic key moves the focus there.
  for (QLabel* label :
       {window->StackLabel, window->DescLabel, window->FilterLabel, window->ResourceLabel, window->PreviewLabel})
    EXPECT_NE(label->buddy(), nullptr) << label->objectName().toStdString();

  // With a pack and a row selected the description and the preview have something to show, so one
  // of the preview's viewers is visible and can be met on the walk.
  SelectPack(1);
  SelectRows({0});
  std::vector<QString> order;
  bool previewReached = false;  // the viewer of the preview, whichever shows the row
  QWidget* widget = window->StackList;
  // The focus chain is a ring, so following it from the stack list ends there again after one
  // round.
  do {
    // Keeps what the Tab key can really reach in this window. Unnamed widgets and Qt's own inner
    // ones, whose names start with "qt_", are passed over.
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(window.get()) &&
        widget->window() == window.get() && !widget->objectName().isEmpty() &&
        !widget->objectName().startsWith("qt_")) {
      if (window->PreviewPane->isAncestorOf(widget))
        previewReached = true;
      else
        order.push_back(widget->objectName());
    }
    widget = widget->nextInFocusChain();
  } while (widget != window->StackList);
  EXPECT_EQ(order, (std::vector<QString>{"StackList", "AddPacksButton", "OpenModuleButton", "RemoveButton",
                                         "MoveUpButton", "MoveDownButton", "EditHakListButton", "DescField",
                                         "FilterField",
                                         "OnlyClashesCheck", "ResourceTable", "CompareBox", "SaveReportButton",
                                         "MergeTablesButton", "CopyButton", "MergeButton", "CloseButton"}));
  EXPECT_TRUE(previewReached);
}

// With its own prompter, the window's messages are Qt message boxes over it.
TEST_F(MergeWindowTest, ItsMessagesOpenOverIt) {
  TfmMerge own(nullptr, StandardTypes());
  own.show();
  // The version in the header is one that the reader rejects, so adding the pack is sure to raise
  // an error message.
  const std::string bad = TPackBuilder().Signature("HAK ", "V2.0").WriteTo(dir / "bad.hak").string();
  QString text;
  QWidget* parent = nullptr;
  tarnwick::testing::WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    text = box->text();
    parent = box->parentWidget();
    // Accepting the box ends its modal loop. Otherwise AddPacks below would not return.
    box->accept();
  });
  own.AddPacks({bad});
  EXPECT_TRUE(text.startsWith("ERROR: Not a valid HAK file.")) << text.toStdString();
  EXPECT_EQ(parent, &own);
}

// Closing the window while the worker compares: it is stopped and joined, and its answers for the
// window never arrive.
TEST_F(MergeWindowTest, ClosingDuringTheCheckStopsTheWorker) {
  ThreePacks();
  Add({top, base, extra});
  // No events have been handled since the packs were added, so the check still counts as running
  // and the window is destroyed in the middle of it.
  EXPECT_TRUE(window->Checking());
  window.reset();
  // Handling the events left in the queue, and then the deferred deletes, gives an answer sent too
  // late the chance to reach the destroyed window and fail the test here.
  QCoreApplication::processEvents();
  tarnwick::testing::FlushDeletes();
}

// Drives the merge window through the main window that owns it. The two packs hold one resource
// whose name differs only in case and whose contents differ, so opening both gives one clash.
class MergeFromMainTest : public ::testing::Test {
 protected:
  MergeFromMainTest() {
    tarnwick::testing::ClearSettings();
    pack = TPackBuilder().Add("a", kMdl, "A").WriteTo(dir / "a.hak").string();
    other = TPackBuilder().Add("A", kMdl, "B").WriteTo(dir / "b.hak").string();
  }
  // Looks the window up anew on each call, so it gives null before one is opened and after a
  // closed one has been deleted.
  TfmMerge* Merge() const { return main->findChild<TfmMerge*>(); }

  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  // Declared after the prompter and the folder and so destroyed before them: the main window keeps
  // a pointer to the prompter.
  std::unique_ptr<TfmMain> main = std::make_unique<TfmMain>(&prompter);
  std::string pack, other;
};

TEST_F(MergeFromMainTest, FileMergePacksOpensOneWindowAndTheMainWindowClosesItFirst) {
  main->show();
  main->MergePacks1->trigger();
  TfmMerge* merge = Merge();
  ASSERT_NE(merge, nullptr);
  EXPECT_TRUE(merge->isVisible());
  EXPECT_TRUE(main->isVisible()) << "the main window stays usable";
  // A second trigger must bring back the open window and not make another, hence the count of
  // exactly one.
  main->MergePacks1->trigger();
  EXPECT_EQ(main->findChildren<TfmMerge*>().size(), 1);

  prompter.Files({pack, other});
  merge->AddPacksButton->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !merge->Checking(); }));
  // The menu is filled for one row before its actions are triggered. Taking the second copy leaves
  // a choice unmerged, which makes the closing below ask.
  merge->PrepareResourceMenu(0);
  merge->ResourceMenu->findChild<QAction*>("UseCopy1")->trigger();
  prompter.Answer(TAnswer::No);
  EXPECT_FALSE(main->close()) << "Merge Packs keeps the program open when it is not closed";
  EXPECT_TRUE(merge->isVisible());
  prompter.Answer(TAnswer::Yes);
  EXPECT_TRUE(main->close());
  // A deferred delete waits for the event loop, which the test does not run here, so it is carried
  // out by hand before looking for the window again.
  tarnwick::testing::FlushDeletes();
  EXPECT_EQ(Merge(), nullptr) << "it deletes itself once closed";
}

// File, Extended Resource Types names the rows by the table it chooses, and filters and sorts them
// by those names, also while the window is open; what was chosen and selected stays with its row,
// the report names the types as tarnwick-cli conflicts --extended-types does, and a window opened
// later takes the table chosen.
TEST_F(MergeFromMainTest, ExtendedResourceTypesNamesItsRowsAnewWhileItIsOpen) {
  // The chosen table outlives the window in the settings. A destructor clears it even when an
  // ASSERT leaves the test early, so later tests start with the standard names.
  struct TForget {
    ~TForget() { tarnwick::testing::ClearSettings(); }
  } forget;
  // Types 2080 and 2060 have no name in the standard table and show as numbers. MAP and map are
  // one resource in two spellings, which later tells from which pack the row takes its name.
  const std::string upper = TPackBuilder()
                                .Add("map", 2080, "png up")
                                .Add("map", k2da, "2da")
                                .Add("bark", 2060, "ssf")
                                .WriteTo(dir / "upper.hak")
                                .string();
  const std::string lower =
      TPackBuilder().Add("MAP", 2080, "png low").Add("bark", 2060, "ssf").WriteTo(dir / "lower.hak").string();
  main->show();
  main->OpenMerge({upper, lower});
  TfmMerge* merge = Merge();
  ASSERT_NE(merge, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !merge->Checking(); }));
  auto cell = [&](int row, int column) { return merge->Result->index(row, column).data().toString(); };
  auto names = [&] {
    TNames shown;
    for (int row = 0; row < merge->Result->rowCount(); ++row) shown.push_back(cell(row, TMergeModel::kNameColumn));
    return shown;
  };
  merge->ResourceTable->sortByColumn(TMergeModel::kNameColumn, Qt::AscendingOrder);
  EXPECT_EQ(names(), (TNames{"bark.2060", "map.2080", "map.2da"})) << "2080 sorts before 2DA";
  // Row 1 is map.2080. It is selected and given lower.hak's copy before the names change, so both
  // have to move with it to row 2.
  merge->ResourceTable->selectRow(1);
  merge->PrepareResourceMenu(1);
  merge->ResourceMenu->findChild<QAction*>("UseCopy1")->trigger();

  main->ExtendedResourceTypes1->trigger();
  EXPECT_EQ(names(), (TNames{"bark.ssf", "map.2da", "MAP.png"}))
      << "2DA sorts before PNG; the chosen copy names its row";
  EXPECT_EQ(merge->ResourceTable->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(merge->ResourceTable->selectionModel()->selectedRows().value(0).row(), 2);
  EXPECT_EQ(cell(2, TMergeModel::kStatusColumn), "chosen");
  EXPECT_EQ(cell(2, TMergeModel::kSourceColumn), "lower.hak");
  merge->FilterField->setText("*.PNG");
  EXPECT_EQ(names(), TNames{"MAP.png"});
  // The filter stays set while the table is switched back, so the rows must be filtered anew by
  // the new names. The next switch restores the extended names for the report.
  main->ExtendedResourceTypes1->trigger();
  EXPECT_EQ(names(), TNames{}) << "map.2080 is no png";
  main->ExtendedResourceTypes1->trigger();
  merge->FilterField->clear();

  const std::string report = (dir / "report.txt").string();
  prompter.Text(report);
  merge->SaveReportButton->click();
  QProcess cli;
  // The program gets the same packs in the same order, top of the stack first, so that its text
  // can be compared with the window's report byte for byte.
  cli.start(QStringLiteral(TARNWICK_CLI_PATH),
            {"conflicts", "--extended-types", QString::fromStdString(upper), QString::fromStdString(lower)});
  ASSERT_TRUE(cli.waitForFinished(30000));
  const QByteArray printed = cli.readAllStandardOutput();
  const std::vector<unsigned char> saved = tarnwick::testing::ReadAll(report);
  // The window adds two lines to the program's text: the copy chosen by hand and the totals, where
  // the three resources are bark.ssf, map.2da and MAP.png.
  EXPECT_EQ(std::string(saved.begin(), saved.end()), printed.toStdString() + "MAP.png: " + lower + " chosen over " +
                                                         upper +
                                                         "\n3 resources in the merged pack: 1 chosen, 0 excluded\n")
      << "the conflicts text, then the choice, named by the same table";
  // The program knows nothing of the choice, so it names the resource by the winner's spelling, in
  // lower case.
  EXPECT_TRUE(printed.startsWith("map.png: ")) << printed.toStdString();

  prompter.Answer(TAnswer::Yes);  // close with the choice not merged
  ASSERT_TRUE(merge->close());
  tarnwick::testing::FlushDeletes();
  // The new window is given lower.hak alone and no table is chosen again, so the extended names
  // can only come from the setting kept.
  main->OpenMerge({lower});
  ASSERT_NE(Merge(), nullptr);
  merge = Merge();
  EXPECT_EQ(names(), (TNames{"bark.ssf", "MAP.png"}));
}

TEST_F(MergeFromMainTest, TheCommandLineOpensItOnTheStack) {
  // One path is given absolute and one relative, to show that the command line turns both into
  // full paths and keeps their order.
  std::string relative = std::filesystem::relative(other).string();
  if (relative.empty()) relative = other;  // on Windows the scratch folder may be on another drive
  const TCommandLine line = ParseCommandLine({"/usr/bin/tarnwick", "--merge", pack, relative});
  ASSERT_EQ(line.Action, TCommandLine::TAction::Start);
  ASSERT_TRUE(line.Options.MergePacks.has_value());
  EXPECT_EQ(*line.Options.MergePacks, (std::vector<std::string>{pack, other}));
  // Without packs the option is still set, with nothing in the list: an empty merge window was
  // asked for, which differs from no --merge at all.
  EXPECT_TRUE(ParseCommandLine({"tarnwick", "--merge"}).Options.MergePacks.has_value());
  EXPECT_EQ(ParseCommandLine({"tarnwick", "--merge", "--edit", "e.hak"}).Text,
            "tarnwick: --merge and --edit cannot be given together\nTry 'tarnwick --help'.\n");
  EXPECT_NE(ParseCommandLine({"tarnwick", "--help"}).Text.find("       tarnwick --merge [PACK...]\n"),
            std::string::npos);

  OpenAtStart(*main, line.Options);
  EXPECT_TRUE(main->isVisible());
  // The window may appear only after the start has returned, and its packs later still. Each poll
  // tests for null first, as the lookup gives null until then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Merge() != nullptr && Merge()->Stack->rowCount() == 2; }));
  EXPECT_TRUE(Merge()->isVisible());
  EXPECT_EQ(Merge()->Stack->index(0).data().toString().left(6), "a.hak ");
}

}  // namespace
}  // namespace tarnwick::ui::merge_window
