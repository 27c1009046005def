// The Merge Packs window driven through its controls and the scripted prompter: the stack, the
// table with its filter, sort and checks, choosing copies, the merge and its cancel, the report.
#include "MergeWindowFixture.h"

namespace tarnwick::ui::merge_window {
namespace {

// The expectations follow from the fixture's three packs: 3 + 4 + 3 entries under 6 distinct
// names, with door.nss in all three, sword.mdl in top and base, and shield.mdl in base and extra.
// Rows stand in load order: the names of the first pack, then those a later pack adds. The later
// tests lean on the same figures.
TEST_F(MergeWindowTest, ShowsTheStackAndEveryNameWithItsWinnerTheCopiesItShadowsAndWhetherTheyDiffer) {
  EXPECT_EQ(window->windowTitle(), "Merge Packs");
  EXPECT_EQ(window->CountLabel->text(), "No packs in the stack");
  EXPECT_FALSE(window->MergeButton->isEnabled());
  ThreePacks();
  Add({top, base, extra});
  // The prompter logs a file dialog by its identifier as well as the messages, so the front entry
  // shows that the packs came in through the dialog.
  EXPECT_EQ(prompter.Log().front().Text, "AddPacksDialog");
  EXPECT_EQ(StackLines(), (TNames{"top.hak (HAK V1.0, 3 resources, " + SizeOf(top) + " bytes)",
                                  "base.hak (HAK V1.0, 4 resources, " + SizeOf(base) + " bytes)",
                                  "extra.hak (HAK V1.0, 3 resources, " + SizeOf(extra) + " bytes)"}));
  const QString tip = window->Stack->index(0).data(Qt::ToolTipRole).toString();
  // The description's line break has to arrive as <br>, because a tool tip shown as rich text
  // would run the two lines together.
  EXPECT_TRUE(tip.contains(QString::fromStdString(top)) && tip.contains("Top pack<br>second line"))
      << tip.toStdString();
  EXPECT_EQ(window->DescField->toPlainText(), "Top pack\nsecond line") << "the top pack's description";

  // Until the worker's answers come through the event loop, clashes are being checked.
  EXPECT_EQ(Cell(0, TMergeModel::kStatusColumn), "checking...");
  // A name held by one pack has nothing to compare with, so its status is final at once. Nothing
  // between Add and these checks may run the event loop, or the worker's answers could arrive and
  // the "checking" state would be missed.
  EXPECT_EQ(Cell(2, TMergeModel::kStatusColumn), "unique");
  EXPECT_EQ(window->CountLabel->text(), "6 resources, 3 clashes, checking copies: 0 of 3");
  // The report states which copies differ, so it stays locked until the check has finished.
  EXPECT_FALSE(window->SaveReportButton->isEnabled());
  WaitForCheck();
  EXPECT_EQ(Rows(), (TRows{
                        {"door.nss", "nss", "8 bytes", "top.hak", "base.hak, extra.hak", "differs"},
                        {"sword.mdl", "mdl", "5 bytes", "top.hak", "base.hak", "identical copies"},
                        {"top.2da", "2da", "1 byte", "top.hak", "", "unique"},
                        {"base.tga", "tga", "1 byte", "base.hak", "", "unique"},
                        {"shield.mdl", "mdl", "2 bytes", "base.hak", "extra.hak", "differs"},
                        {"extra.utc", "utc", "1 byte", "extra.hak", "", "unique"},
                    }));
  // Of the three clashes, door.nss and shield.mdl differ. sword.mdl counts as a clash but not as
  // differing, because its two copies are identical.
  EXPECT_EQ(window->CountLabel->text(), "6 resources, 3 clashes, 2 differ");
  // Rows 0 and 4 are door.nss and shield.mdl. The identical sword.mdl in row 1 has to stay plain,
  // so the bold font and the colour mark a real difference and not merely a clash.
  for (int row = 0; row < 6; ++row) {
    const bool differs = row == 0 || row == 4;
    const QModelIndex cell = window->Result->index(row, TMergeModel::kSourceColumn);
    EXPECT_EQ(cell.data(Qt::FontRole).value<QFont>().bold(), differs) << row;
    EXPECT_EQ(cell.data(Qt::ForegroundRole).isValid() &&
                  cell.data(Qt::ForegroundRole).value<QColor>() == ConflictColour(true),
              differs)
        << row;
  }
  // The cell shows file names. The tool tip gives the full paths in stack order, one to a line,
  // which tells apart packs of the same name in different folders.
  EXPECT_EQ(window->Result->index(0, TMergeModel::kShadowsColumn).data(Qt::ToolTipRole).toString().toStdString(),
            base + "\n" + extra);
  EXPECT_TRUE(window->SaveReportButton->isEnabled());
  EXPECT_TRUE(window->MergeButton->isEnabled());
}

// Which files are refused, and why, is the merger's (tests/core/merge); the window tells them all
// in one message, an error when some file could not be read.
TEST_F(MergeWindowTest, APackThatCannotBeReadOrIsStackedAlreadyIsNotAddedAndTheReaderSaysWhy) {
  // Four files are offered in one dialog: one is unreadable and one is there twice. The two good
  // ones must still be stacked, so a refusal does not stop the files after it.
  ThreePacks();
  const std::string bad = TPackBuilder().Signature("HAK ", "V2.0").WriteTo(dir / "bad.hak").string();
  Add({top, bad, top, base});
  EXPECT_EQ(StackLines().size(), 2u);
  ASSERT_EQ(prompter.Messages().size(), 1u);
  // The expected reason is taken from ReadPack itself, so this test checks that the window passes
  // the reader's words on and does not pin their wording.
  EXPECT_EQ(prompter.Messages()[0], "ERROR: Not a valid HAK file.\n\"" + bad + "\": " + ReadPack(bad).Reason() +
                                        "\n\n\"" + top + "\" is already in the stack.");
  EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Error);

  prompter.Clear();
  // With nothing but a duplicate to tell, the message drops to a warning. The error above came
  // from the unreadable file in the same batch.
  Add({base});
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{"\"" + base + "\" is already in the stack."});
  EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Warning);
}

// The haks come first in the order the module lists them, and the module itself goes to the
// bottom, so a hak's copy wins over the module's own. Replacing a stack asks for confirmation once
// choices were made in it.
TEST_F(MergeWindowTest, OpenModuleFillsTheStackInTheModulesOrderAndTellsWhatIsMissingInOneMessage) {
  std::filesystem::create_directories(dir / "game/modules");
  std::filesystem::create_directories(dir / "game/hak");
  const std::vector<unsigned char> ifo = tarnwick::testing::ModuleIfo({"top", "mid", "base"}, "custom");
  const std::string module = TPackBuilder()
                                 .Signature("MOD ", "V1.0")
                                 .Add("module", 2014, std::string(ifo.begin(), ifo.end()))
                                 .Add("door", kNss, "module door")
                                 .WriteTo(dir / "game/modules/m.mod")
                                 .string();
  // The module lists "top" while the file is TOP.HAK, so the lookup has to ignore letter case even
  // where the file system does not.
  const std::string hakTop = TPackBuilder().Add("door", kNss, "top door").WriteTo(dir / "game/hak/TOP.HAK").string();
  const std::string hakMid = TPackBuilder().Add("door", kNss, "mid door").WriteTo(dir / "game/hak/mid.hak").string();
  TPackBuilder().Add("base", k2da, "b").WriteTo(dir / "game/hak/base.hak");
  std::filesystem::create_directories(dir / "game/tlk");
  tarnwick::testing::WriteAll(dir / "game/tlk/custom.tlk", std::string("TLK V3.0"));

  ThreePacks();
  Add({extra});  // replaced by the module's stack
  prompter.Text(module);
  window->OpenModuleButton->click();
  EXPECT_TRUE(prompter.AllAnswered());
  // The stack holding extra.hak is replaced without a question, because nothing had been chosen or
  // excluded in it yet.
  EXPECT_TRUE(prompter.Messages().empty()) << prompter.Messages().front();
  const TNames lines = StackLines();
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& [line, start] : std::vector<std::pair<QString, QString>>{
           {lines[0], "TOP.HAK ("}, {lines[1], "mid.hak ("}, {lines[2], "base.hak ("}, {lines[3], "m.mod ("}})
    EXPECT_TRUE(line.startsWith(start)) << line.toStdString();
  WaitForCheck();
  // door.nss is in TOP.HAK, mid.hak and the module. The first hak of the list has to win.
  EXPECT_EQ(Cell(RowOf("door.nss"), TMergeModel::kSourceColumn), "TOP.HAK");

  // With choices made, it asks first; without the hak and the talk table, one message tells both.
  Menu("door.nss", "ExcludeAction");
  // The files go after the first opening has succeeded, so opening the same module again has to
  // look in the folders afresh to notice that they are missing.
  std::filesystem::remove(hakMid);
  std::filesystem::remove(dir / "game/tlk/custom.tlk");
  prompter.Clear();
  // Both replies are queued before the click: the path answers the file dialog, and Yes answers
  // the question about giving up the exclusion of door.nss.
  prompter.Text(module);
  prompter.Answer(TAnswer::Yes);
  window->OpenModuleButton->click();
  // An assertion that ends the test here, because the next lines index the log up to its third
  // entry: dialog, question, warning.
  ASSERT_EQ(prompter.Log().size(), 3u);
  EXPECT_EQ(prompter.Log()[0].Text, "OpenModuleDialog");
  EXPECT_EQ(prompter.Log()[1].Kind, TMessageKind::Confirmation);
  EXPECT_EQ(prompter.Log()[2].Kind, TMessageKind::Warning);
  EXPECT_EQ(prompter.Log()[2].Text,
            "\"" + module +
                "\" lists a hak that could not be found in the hak folder beside the modules folder; the stack "
                "holds the others:\nmid\n\nIts custom talk table \"custom\" could not be found either.");
  // TOP.HAK, base.hak and the module remain; the missing mid.hak does not keep the others out.
  EXPECT_EQ(StackLines().size(), 3u);
  // The exclusion belonged to the replaced stack. It must not carry over to the new one, although
  // the resource has the same name.
  EXPECT_NE(Cell(RowOf("door.nss"), TMergeModel::kStatusColumn), "excluded");
  (void)hakTop;

  // A file that is no module is told, and the stack stays.
  prompter.Clear();
  prompter.Text(extra);
  window->OpenModuleButton->click();
  ASSERT_EQ(prompter.Messages().size(), 1u);
  EXPECT_NE(prompter.Messages()[0].find("holds no module.ifo"), std::string::npos) << prompter.Messages()[0];
  EXPECT_EQ(StackLines().size(), 3u);
}

// Choices and exclusions are tied to the resource and its pack, not to row or stack positions, so
// they must survive a new order. Rows and default winners, in contrast, are worked out again from
// the new order.
TEST_F(MergeWindowTest, ReorderingByButtonsOrByDragChangesTheWinnersAndKeepsWhatWasChosen) {
  AddThreeAndCheck();
  Menu("door.nss", "UseCopy2");  // extra's copy
  Menu("top.2da", "ExcludeAction");
  SelectPack(0);
  EXPECT_FALSE(window->MoveUpButton->isEnabled());
  // The stack becomes base, top, extra. The first pack has nowhere to go up to, which is why Move
  // Up was disabled before.
  window->MoveDownButton->click();
  EXPECT_EQ(StackLines()[0].left(9), "base.hak ");
  EXPECT_TRUE(window->StackList->selectionModel()->isRowSelected(1, {})) << "the moved pack stays selected";
  WaitForCheck();
  // Rows follow the new load order: top.2da now comes after base's names, since top.hak is second.
  // door.nss stays in front although its chosen copy is extra's, because a choice changes the
  // source and not the row's place.
  EXPECT_EQ(Names(), (TNames{"door.nss", "sword.mdl", "base.tga", "shield.mdl", "top.2da", "extra.utc"}));
  EXPECT_EQ(Rows()[0],
            (std::vector<QString>{"door.nss", "nss", "9 bytes", "extra.hak", "base.hak, top.hak", "chosen"}));
  EXPECT_EQ(Rows()[4][5], "excluded");
  // sword.mdl has no choice on it, so its source follows the order and turns from top.hak to
  // base.hak.
  EXPECT_EQ(Cell(1, TMergeModel::kSourceColumn), "base.hak");
  EXPECT_EQ(window->DescField->toPlainText(), "Base") << "follows the top pack until the user types in it";

  // A drag within the list moves its lines through the model, as the list view does on a drop.
  ASSERT_TRUE(window->StackList->model()->moveRow({}, 2, {}, 0));
  QCoreApplication::processEvents();
  WaitForCheck();
  EXPECT_EQ(StackLines()[0].left(10), "extra.hak ");
  EXPECT_EQ(Cell(RowOf("shield.mdl"), TMergeModel::kSourceColumn), "extra.hak");
  EXPECT_EQ(Cell(RowOf("shield.mdl"), TMergeModel::kStatusColumn), "differs");
  EXPECT_EQ(Cell(RowOf("door.nss"), TMergeModel::kStatusColumn), "chosen");

  // Removes extra.hak, the pack whose copy of door.nss was chosen. The row falls back to load
  // order, where base.hak wins over top.hak, and it takes base's spelling DOOR.nss because the
  // name shown is the winning copy's. The exclusion of top.2da stays, as its pack is still
  // stacked.
  SelectPack(0);
  window->RemoveButton->click();
  WaitForCheck();
  EXPECT_EQ(StackLines().size(), 2u);
  EXPECT_EQ(Rows()[static_cast<std::size_t>(RowOf("door.nss"))],
            (std::vector<QString>{"DOOR.nss", "nss", "9 bytes", "base.hak", "top.hak", "differs"}))
      << "the choice of a pack that left the stack goes with it";
  EXPECT_EQ(Cell(RowOf("top.2da"), TMergeModel::kStatusColumn), "excluded");
}

// Text without a wildcard matches anywhere in the name; with * or ? the pattern has to cover the
// whole name. So "sword" finds sword.mdl while "sword?" finds nothing, as ? stands for one
// character and four are left. "?o*" finds door.nss and top.2da but not sword.mdl, whose o is its
// third letter.
TEST_F(MergeWindowTest, FiltersByPartOfTheNameOrAPatternLetterCaseIgnoredAndOnlyClashes) {
  AddThreeAndCheck();
  const struct {
    const char* pattern;
    bool onlyClashes;
    TNames names;
  } cases[] = {
      {"", false, {"door.nss", "sword.mdl", "top.2da", "base.tga", "shield.mdl", "extra.utc"}},
      {"DoOr", false, {"door.nss"}},
      {"o", false, {"door.nss", "sword.mdl", "top.2da"}},
      {".2DA", false, {"top.2da"}},
      {"*.mdl", false, {"sword.mdl", "shield.mdl"}},
      {"s*", false, {"sword.mdl", "shield.mdl"}},
      {"?o*", false, {"door.nss", "top.2da"}},
      {"sword", false, {"sword.mdl"}},
      {"sword?", false, {}},
      {"\xc3\xbc", false, {}},      // ü, a letter windows-1252 holds
      {"\xe2\x98\x83", false, {}},  // a snowman, which it does not
      {"", true, {"door.nss", "sword.mdl", "shield.mdl"}},
      {"*.MDL", true, {"sword.mdl", "shield.mdl"}},
      {"top", true, {}},
  };
  // Each case sets both the check box and the text, so none depends on what the case before it
  // left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    window->OnlyClashesCheck->setChecked(c.onlyClashes);
    window->FilterField->setText(QString::fromUtf8(c.pattern));
    EXPECT_EQ(Names(), c.names);
  }
  window->OnlyClashesCheck->setChecked(false);
  window->FilterField->setText("sh");
  // The count of shown rows is added at the end; the other counts still describe the whole stack
  // and not the filtered rows.
  EXPECT_EQ(window->CountLabel->text(), "6 resources, 3 clashes, 2 differ, 1 shown");
}

// Rows that tie keep the stack's order in both directions: the 1-byte top.2da, base.tga and
// extra.utc stand in that order whether sizes go up or down. Source sorts by the pack's place in
// the stack, so descending starts with extra.hak. Status sorts by rank and not by its text:
// unique, identical copies, differs. Column -1 gives the load order back.
TEST_F(MergeWindowTest, SortsByEveryColumnBothWaysAndKeepsTheSelection) {
  AddThreeAndCheck();
  SelectRows({RowOf("shield.mdl")});
  const struct {
    int column;
    Qt::SortOrder order;
    TNames names;
  } cases[] = {
      {TMergeModel::kNameColumn,
       Qt::AscendingOrder,
       {"base.tga", "door.nss", "extra.utc", "shield.mdl", "sword.mdl", "top.2da"}},
      {TMergeModel::kNameColumn,
       Qt::DescendingOrder,
       {"top.2da", "sword.mdl", "shield.mdl", "extra.utc", "door.nss", "base.tga"}},
      {TMergeModel::kTypeColumn,
       Qt::AscendingOrder,
       {"top.2da", "sword.mdl", "shield.mdl", "door.nss", "base.tga", "extra.utc"}},
      {TMergeModel::kSizeColumn,
       Qt::AscendingOrder,
       {"top.2da", "base.tga", "extra.utc", "shield.mdl", "sword.mdl", "door.nss"}},
      {TMergeModel::kSizeColumn,
       Qt::DescendingOrder,
       {"door.nss", "sword.mdl", "shield.mdl", "top.2da", "base.tga", "extra.utc"}},
      {TMergeModel::kSourceColumn,
       Qt::DescendingOrder,
       {"extra.utc", "base.tga", "shield.mdl", "door.nss", "sword.mdl", "top.2da"}},
      {TMergeModel::kShadowsColumn,
       Qt::AscendingOrder,
       {"top.2da", "base.tga", "extra.utc", "sword.mdl", "shield.mdl", "door.nss"}},
      {TMergeModel::kStatusColumn,
       Qt::AscendingOrder,
       {"top.2da", "base.tga", "extra.utc", "sword.mdl", "door.nss", "shield.mdl"}},
      {TMergeModel::kStatusColumn,
       Qt::DescendingOrder,
       {"door.nss", "shield.mdl", "sword.mdl", "top.2da", "base.tga", "extra.utc"}},
      {-1, Qt::AscendingOrder, {"door.nss", "sword.mdl", "top.2da", "base.tga", "shield.mdl", "extra.utc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    window->ResourceTable->sortByColumn(c.column, c.order);
    EXPECT_EQ(Names(), c.names);
    // The selection has to follow the resource, not the row number: shield.mdl is row 3 when
    // sorted by name upwards and row 2 downwards.
    const QModelIndexList selected = window->ResourceTable->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(Cell(selected.front().row(), TMergeModel::kNameColumn), "shield.mdl");
  }

  // A click on a heading sorts up, the next down, the third gives the stack's order again.
  QHeaderView* header = window->ResourceTable->horizontalHeader();
  // The click lands five pixels inside the Name section, in the coordinates of the header's
  // viewport. The table is unsorted at this point, since the last case used column -1; the first
  // click therefore sorts upwards.
  const QPoint name(header->sectionViewportPosition(TMergeModel::kNameColumn) + 5, 5);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
  EXPECT_EQ(Names().front(), "base.tga");
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
  EXPECT_EQ(Names().front(), "top.2da");
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
  EXPECT_EQ(Names().front(), "door.nss");

  // From the keyboard, the row menu sorts: the column sorted by turns the other way.
  for (const char* sort : {"SortBySize", "SortBySize", "SortByLoadOrder"}) {
    // The menu is prepared again before each trigger and the action is looked up afterwards, so no
    // action from an earlier preparation is used.
    window->PrepareResourceMenu(0);
    window->ResourceMenu->findChild<QAction*>(sort)->trigger();
  }
  EXPECT_EQ(Names().front(), "door.nss");
  // The table is back in load order, so the first trigger sorts sizes upwards and the second
  // downwards, which the sort indicator has to show too.
  window->PrepareResourceMenu(0);
  window->ResourceMenu->findChild<QAction*>("SortBySize")->trigger();
  window->PrepareResourceMenu(0);
  window->ResourceMenu->findChild<QAction*>("SortBySize")->trigger();
  EXPECT_EQ(Names(), (TNames{"door.nss", "sword.mdl", "shield.mdl", "top.2da", "base.tga", "extra.utc"}));
  EXPECT_EQ(window->ResourceTable->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

  // Sorted by status, a choice moves its row.
  window->ResourceTable->sortByColumn(TMergeModel::kStatusColumn, Qt::AscendingOrder);
  // An excluded row ranks after "differs", so top.2da goes from the unique rows at the top to the
  // last place without another sort being asked for.
  Menu("top.2da", "ExcludeAction");
  EXPECT_EQ(Names().back(), "top.2da");
}

// The merged pack is ordered by source pack, so choosing another copy also moves the resource
// within the file. The message counts the 10 stacked entries as written or dropped, and an
// excluded resource counts as dropped.
TEST_F(MergeWindowTest, TheMergedPackHoldsEveryResourceFromTheChosenPackInTheStacksOrder) {
  AddThreeAndCheck();
  EXPECT_EQ(MenuTexts("door.nss"),
            (TNames{"Use the copy from top.hak", "Use the copy from base.hak", "Use the copy from extra.hak", "-",
                    "Exclude", "Reset to load order", "-", "Copy", "Sort by"}));
  EXPECT_EQ(MenuTexts("top.2da"), (TNames{"Exclude", "Reset to load order", "-", "Copy", "Sort by"}))
      << "one copy, nothing to choose";

  const std::string first = (dir / "first.hak").string();
  Merge(first);
  EXPECT_EQ(tarnwick::testing::NamedContents(first),
            (std::vector<std::string>{"door.nss=top door", "sword.mdl=SWORD", "top.2da=t", "base.tga=b",
                                      "shield.mdl=sh", "extra.utc=e"}));
  // With no typing in the description field, the merged pack gets the top pack's description, line
  // break included.
  EXPECT_EQ(ReadPack(first).Value.StoredDescription, "Top pack\nsecond line");
  // 10 entries stacked less 6 written leaves 4 dropped: two of door.nss, one of sword.mdl and one
  // of shield.mdl.
  EXPECT_EQ(prompter.Messages(),
            std::vector<std::string>{"Merged into \"" + first + "\": 6 resources written, 4 copies dropped."});
  EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Information);

  Menu("door.nss", "UseCopy2");
  Menu("top.2da", "ExcludeAction");
  EXPECT_EQ(Rows()[0],
            (std::vector<QString>{"door.nss", "nss", "9 bytes", "extra.hak", "top.hak, base.hak", "chosen"}));
  EXPECT_EQ(Rows()[2][5], "excluded");
  window->DescField->setPlainText("Merged\nby hand");
  prompter.Clear();
  const std::string second = (dir / "second.hak").string();
  Merge(second);
  // door.nss was first in the previous pack. Taken from extra.hak it is written among that pack's
  // resources, here at the very end.
  EXPECT_EQ(tarnwick::testing::NamedContents(second).back(), "door.nss=xtra door");
  EXPECT_EQ(ReadPack(second).Value.StoredDescription, "Merged\nby hand");
  // Excluding top.2da turns one more entry into a dropped one: 5 written and 5 dropped still make
  // 10.
  EXPECT_EQ(prompter.Messages(),
            std::vector<std::string>{"Merged into \"" + second + "\": 5 resources written, 5 copies dropped."});

  // Several rows at once: base's copy where base has one, the rest as they were.
  SelectRows({RowOf("door.nss"), RowOf("sword.mdl"), RowOf("extra.utc")});
  // The menu is prepared for door.nss, so UseCopy1 means its second copy, the one from base.hak,
  // and the action then looks for that pack in the other selected rows. extra.utc has no copy
  // there and is left as it was.
  window->PrepareResourceMenu(RowOf("door.nss"));
  window->ResourceMenu->findChild<QAction*>("UseCopy1")->trigger();
  EXPECT_EQ(Cell(RowOf("door.nss"), TMergeModel::kSourceColumn), "base.hak");
  EXPECT_EQ(Cell(RowOf("sword.mdl"), TMergeModel::kSourceColumn), "base.hak");
  EXPECT_EQ(Cell(RowOf("extra.utc"), TMergeModel::kStatusColumn), "unique");
  SelectRows({0, 1, 2, 3, 4, 5});
  window->PrepareResourceMenu(0);
  // One reset undoes both kinds of change: door.nss goes back to top.hak, and top.2da is no longer
  // excluded.
  window->ResourceMenu->findChild<QAction*>("ResetAction")->trigger();
  EXPECT_EQ(Rows()[0][3], "top.hak");
  EXPECT_EQ(Rows()[0][5], "differs");
  EXPECT_EQ(Rows()[2][5], "unique");
}

// The three refusals are tried one after the other on the same window, each leaving the stack and
// the files as they were.
TEST_F(MergeWindowTest, RefusesAStackedPackAsTargetADescriptionAPackCannotHoldAndAnEmptyResult) {
  AddThreeAndCheck();
  // A second path to base.hak is made through a link, so comparing path texts would not reveal
  // that the target is a stacked pack. Writing there would overwrite a source of the merge.
  std::filesystem::create_directory(dir / "other");
#ifdef _WIN32
  std::filesystem::create_hard_link(base, dir / "other" / "same.hak");  // links to files are POSIX's
#else
  std::filesystem::create_symlink(base, dir / "other" / "same.hak");
#endif
  prompter.Text((dir / "other" / "same.hak").string());
  window->MergeButton->click();
  EXPECT_FALSE(window->Writing());
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{kMayNotOverwriteStacked});
  EXPECT_EQ(ReadPack(base).Value.Entries.size(), 4u);

  prompter.Clear();
  window->DescField->setPlainText(QString::fromUtf8("snow \xe2\x98\x83"));
  // No path is queued for the save dialog here: the description must be refused before a file name
  // is asked for.
  window->MergeButton->click();
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{kDescriptionNotStorable});
  EXPECT_EQ(prompter.Log().size(), 1u) << "refused before the save dialog";
  EXPECT_EQ(window->DescField->toPlainText(), QString::fromUtf8("snow \xe2\x98\x83")) << "the typed text stays";

  prompter.Clear();
  window->DescField->setPlainText("ok");
  SelectRows({0, 1, 2, 3, 4, 5});
  window->PrepareResourceMenu(0);
  // The menu acts on the whole selection, so excluding from row 0 takes out all six resources and
  // leaves nothing to write.
  window->ResourceMenu->findChild<QAction*>("ExcludeAction")->trigger();
  window->MergeButton->click();
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{kNothingToMerge});
  // The four entries are the three packs and the folder "other"; a merged pack or a leftover
  // temporary file would make five.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4) << "nothing written";
}

TEST_F(MergeWindowTest, CancelledMergeRemovesWhatWasWrittenAndLeavesTheTargetAsItWas) {
  AddThreeAndCheck();
  const std::string target = (dir / "target.hak").string();
  tarnwick::testing::WriteAll(target, std::string("old contents"));
  // The first bytes are written, then the worker waits while the window, whose event loop goes on,
  // is looked at and its overlay's Cancel clicked.
  std::atomic<bool> reached = false, release = false;
  // What is seen during the write is recorded here and checked after the merge. The starting
  // values are the failing ones, so the checks fail if the recording does not take place.
  struct {
    bool writing = false, overlayShown = false, closed = true;
    std::vector<std::string> lockedControls, messages;
  } during;
  // The callback runs on the worker's thread, where widgets must not be touched. The look at the
  // window is therefore queued to the window's own thread, and the worker sleeps in short steps
  // until it is done.
  window->WatchWrite([&](std::uint64_t, std::uint64_t) {
    if (reached.exchange(true)) return;
    QMetaObject::invokeMethod(
        window.get(),
        [&] {
          during.writing = window->Writing();
          const auto overlays = window->findChildren<TfmProgress*>();
          during.overlayShown = overlays.size() == 1 && overlays.front()->isVisible() &&
                                overlays.front()->JobProgress->isVisible() &&
                                overlays.front()->JobCancelButton->isVisible();
          for (QWidget* control : std::initializer_list<QWidget*>{window->MergeButton, window->AddPacksButton,
                                                                  window->CloseButton, window->SaveReportButton})
            if (!control->isEnabled()) during.lockedControls.push_back(control->objectName().toStdString());
          // Cleared before the closing attempt so that just its message is recorded, and cleared
          // again afterwards so that the log checked at the end shows what the cancel itself said.
          prompter.Clear();
          during.closed = window->close();
          during.messages = prompter.Messages();
          prompter.Clear();
          // Cancel is clicked before the worker is released. The other way round, the worker could
          // finish writing before the request reached it.
          if (!overlays.empty()) overlays.front()->JobCancelButton->click();
          release = true;
        },
        Qt::QueuedConnection);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  prompter.Text(target);
  // The click returns once the merge has ended. The window's event loop keeps running inside it,
  // which is what lets the queued look and the Cancel click happen.
  window->MergeButton->click();

  EXPECT_TRUE(reached.load());
  EXPECT_TRUE(during.writing);
  EXPECT_TRUE(during.overlayShown) << "the overlay shows the progress and Cancel";
  EXPECT_EQ(during.lockedControls,
            (std::vector<std::string>{"MergeButton", "AddPacksButton", "CloseButton", "SaveReportButton"}));
  EXPECT_FALSE(during.closed) << "no closing while the pack is written";
  EXPECT_EQ(during.messages,
            std::vector<std::string>{"The merged pack is still being written. Click Cancel to stop it first."});
  EXPECT_FALSE(window->Writing());
  // The old contents must be untouched, so the new pack may not be written straight into the
  // target before it is complete.
  EXPECT_EQ(tarnwick::testing::ReadAll(target),
            std::vector<unsigned char>({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));
  // Three packs and target.hak make four entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4) << "the partial file is gone";
  EXPECT_TRUE(prompter.Log().empty()) << "a cancel needs no message";
  // Qt keeps an object handed to deleteLater as a child until the deferred delete is processed, so
  // those are run before the overlay is looked for.
  tarnwick::testing::FlushDeletes();
  EXPECT_TRUE(window->findChildren<TfmProgress*>().empty()) << "the overlay is gone";
  EXPECT_TRUE(window->MergeButton->isEnabled());

  // The callback refers to this test's local variables, while the window belongs to the fixture
  // and outlives them, so it is taken off again.
  window->WatchWrite({});
  Merge(target);
  EXPECT_EQ(tarnwick::testing::NamedContents(target).size(), 6u) << "the next merge goes through";
}

TEST_F(MergeWindowTest, APackThatChangedOnDiskIsNamedAndNothingIsWrittenFromIt) {
  AddThreeAndCheck();
  // base.hak is rewritten after the window has read its list of resources, so the entries the
  // window remembers no longer fit the file.
  TPackBuilder().Add("new", kMdl, "rewritten since").WriteTo(base);
  const std::string target = (dir / "out.hak").string();
  Merge(target);
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{ChangedText(base)});
  EXPECT_EQ(prompter.Log().back().Kind, TMessageKind::Error);
  EXPECT_FALSE(std::filesystem::exists(target));

  // The check of the reordered stack reads base.hak's copy of door.nss, and finds it changed.
  prompter.Clear();
  // Moving base.hak up makes the window compare the copies again. door.nss, sword.mdl and
  // shield.mdl each have a copy in base.hak, so all three end as "not checked", yet the changed
  // pack is told in a single message.
  SelectPack(1);
  window->MoveUpButton->click();
  WaitForCheck();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter.Messages().empty(); }));
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{ChangedText(base)});
  EXPECT_EQ(Cell(RowOf("door.nss"), TMergeModel::kStatusColumn), "not checked");
  EXPECT_EQ(window->CountLabel->text(), "6 resources, 3 clashes, 0 differ, 3 not checked");
  // With copies left unchecked the report could not say whether they differ, so it stays locked
  // although the check has ended.
  EXPECT_FALSE(window->SaveReportButton->isEnabled());
}

// With no choice or exclusion made, the saved report is exactly the command's output for the same
// packs in the same order. The comparison is made on the bytes, so line ends count as well.
TEST_F(MergeWindowTest, TheReportIsWhatTarnwickCliConflictsPrints) {
  AddThreeAndCheck();
  const std::string report = (dir / "report.txt").string();
  prompter.Text(report);
  window->SaveReportButton->click();
  EXPECT_EQ(prompter.Log().back().Text, "ReportDialog");
  QProcess cli;
  cli.start(QStringLiteral(TARNWICK_CLI_PATH),
            {"conflicts", QString::fromStdString(top), QString::fromStdString(base), QString::fromStdString(extra)});
  ASSERT_TRUE(cli.waitForFinished(30000));
  EXPECT_EQ(cli.exitCode(), 1) << "some copy differs";
  const QByteArray printed = cli.readAllStandardOutput();
  const std::vector<unsigned char> saved = tarnwick::testing::ReadAll(report);
  EXPECT_EQ(std::string(saved.begin(), saved.end()), printed.toStdString());
  EXPECT_TRUE(printed.startsWith("door.nss: " + QByteArray::fromStdString(top) + " wins over "));
}

// Merge Packs and tarnwick-cli combine --on-conflict write through one plan: the same choices give
// the same bytes.
TEST_F(MergeWindowTest, TheMergedPackIsWhatCombineOnConflictWrites) {
  AddThreeAndCheck();
  // Runs the command on the same three packs and returns the bytes it wrote. The description is
  // passed explicitly because the window takes it from the top pack. EXPECT is used here because
  // an ASSERT returns without a value, which a lambda returning the bytes cannot do.
  auto combined = [&](const std::string& out, const QStringList& options) {
    QProcess cli;
    cli.start(
        QStringLiteral(TARNWICK_CLI_PATH),
        QStringList{"combine", QString::fromStdString(out), QString::fromStdString(top), QString::fromStdString(base),
                    QString::fromStdString(extra), "--description", "Top pack\nsecond line"} +
            options);
    EXPECT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    return tarnwick::testing::ReadAll(out);
  };
  Menu("top.2da", "ExcludeAction");
  Merge((dir / "first.hak").string());
  // "TOP.2da" is spelled unlike the stored name on purpose: the command's exclusion ignores letter
  // case.
  EXPECT_EQ(tarnwick::testing::ReadAll(dir / "first.hak"),
            combined((dir / "first-cli.hak").string(), {"--on-conflict", "first", "--exclude", "TOP.2da"}));

  Menu("top.2da", "ResetAction");
  Menu("door.nss", "UseCopy2");
  // The number counts the copies of this resource from 0, not the packs: UseCopy2 is extra's
  // door.nss, but UseCopy1 is base's sword.mdl and extra's shield.mdl. Each is the last copy of
  // its name, as "last" picks. sword.mdl is chosen too, although its copies are identical, so that
  // its source is the same in both merges.
  Menu("sword.mdl", "UseCopy1");
  Menu("shield.mdl", "UseCopy1");
  Merge((dir / "last.hak").string());
  EXPECT_EQ(tarnwick::testing::ReadAll(dir / "last.hak"),
            combined((dir / "last-cli.hak").string(), {"--on-conflict", "last"}));
}

// The count line counts what the merged pack will hold: an exclusion takes its resource out of the
// counts, a choice is counted, and a reset puts them back.
TEST_F(MergeWindowTest, TheCountLineCountsWhatWillBeWritten) {
  AddThreeAndCheck();
  EXPECT_EQ(window->CountLabel->text(), "6 resources, 3 clashes, 2 differ");
  // The narrowest width is taken with the short text, to be compared with that of a longer one
  // below.
  const int narrowest = window->CountLabel->minimumSizeHint().width();
  Menu("door.nss", "UseCopy2");
  // A chosen copy still differs from the others, so door.nss is counted under both "differ" and
  // "chosen".
  EXPECT_EQ(window->CountLabel->text(), "6 resources, 3 clashes, 2 differ, 1 chosen");
  SelectRows({RowOf("shield.mdl"), RowOf("top.2da")});
  window->PrepareResourceMenu(RowOf("shield.mdl"));
  window->ResourceMenu->findChild<QAction*>("ExcludeAction")->trigger();
  // Without shield.mdl and top.2da, 6 - 2 = 4 resources remain. The clashes left are door.nss and
  // sword.mdl, and of these only door.nss differs.
  EXPECT_EQ(window->CountLabel->text(), "4 resources, 2 clashes, 1 differs, 1 chosen, 2 excluded");
  window->FilterField->setText("o");
  // "o" occurs in door.nss, sword.mdl and top.2da. The last is excluded but still listed, so three
  // are shown.
  EXPECT_EQ(window->CountLabel->text(), "4 resources, 2 clashes, 1 differs, 1 chosen, 2 excluded, 3 shown")
      << "excluded rows are still shown";
  window->FilterField->clear();
  // Just shield.mdl is selected before the reset, so that the exclusion of top.2da stays: 5
  // resources, 3 clashes again and 1 excluded.
  SelectRows({RowOf("shield.mdl")});
  Menu("shield.mdl", "ResetAction");
  EXPECT_EQ(window->CountLabel->text(), "5 resources, 3 clashes, 2 differ, 1 chosen, 1 excluded");
  EXPECT_LE(window->CountLabel->minimumSizeHint().width(), narrowest)
      << "a longer line wraps, the window stays as narrow";

  Merge((dir / "merged.hak").string());
  EXPECT_EQ(ReadPack((dir / "merged.hak").string()).Value.Entries.size(), 5u) << "as many as the count line said";
}

// Save Report writes the merge as it will be written: what tarnwick-cli conflicts prints, byte for
// byte, then each choice and exclusion on its own line and what the merged pack holds.
TEST_F(MergeWindowTest, TheReportAddsTheChoicesAndExclusionsAfterTheConflictsText) {
  AddThreeAndCheck();
  Menu("door.nss", "UseCopy2");
  SelectRows({RowOf("top.2da")});
  Menu("top.2da", "ExcludeAction");
  const std::string report = (dir / "report.txt").string();
  prompter.Text(report);
  window->SaveReportButton->click();
  QProcess cli;
  cli.start(QStringLiteral(TARNWICK_CLI_PATH),
            {"conflicts", QString::fromStdString(top), QString::fromStdString(base), QString::fromStdString(extra)});
  ASSERT_TRUE(cli.waitForFinished(30000));
  const std::string printed = cli.readAllStandardOutput().toStdString();
  const std::vector<unsigned char> bytes = tarnwick::testing::ReadAll(report);
  const std::string saved(bytes.begin(), bytes.end());
  // The saved text has to be longer than the printed one, or there would be no added part to look
  // at. Stopping here also keeps substr below from throwing when the start lies past the end.
  ASSERT_GT(saved.size(), printed.size());
  EXPECT_EQ(saved.substr(0, printed.size()), printed);
  // The line names the load-order winner that the choice overrides, top.hak, and not the other
  // copy in base.hak. The closing count is 6 names less the one excluded.
  EXPECT_EQ(saved.substr(printed.size()), "door.nss: " + extra + " chosen over " + top + "\ntop.2da: excluded\n" +
                                              "5 resources in the merged pack: 1 chosen, 1 excluded\n");
}

// Tab leaves the table for the next control and Shift+Tab for the one before, as in every list;
// Shift+F10 opens the current row's menu below the row, as the main window's lists do.
TEST_F(MergeWindowTest, TabLeavesTheTableAndShiftF10OpensTheRowsMenuBelowIt) {
  AddThreeAndCheck();
  // A widget gets keyboard focus only in the active window, so the window is activated before
  // focus is set and checked.
  QApplication::setActiveWindow(window.get());
  QTableView* table = window->ResourceTable;
  table->setCurrentIndex(window->Result->index(1, TMergeModel::kTypeColumn));
  table->setFocus();
  ASSERT_TRUE(table->hasFocus());
  QTest::keyClick(table, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window->CompareBox) << "the preview's copy to compare with comes next";
  // Focus returns to the table before Shift+Tab, so that both directions are tried from the same
  // place.
  table->setFocus();
  QTest::keyClick(table, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), window->OnlyClashesCheck);
  table->setFocus();
  // A Qt table by default moves through its cells on Tab; the current row staying at 1 shows that
  // the key was passed on.
  EXPECT_EQ(table->currentIndex().row(), 1) << "Tab walked no cells";

  QTest::keyClick(table, Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->ResourceMenu->isVisible(); }, 5000));
  const QRect row = table->visualRect(table->currentIndex());
  // The menu starts at the viewport's left edge and the row's lower edge, whichever column is
  // current, so the row it belongs to stays readable.
  EXPECT_EQ(window->ResourceMenu->pos(), table->viewport()->mapToGlobal(QPoint(0, row.bottom())));
  EXPECT_TRUE(table->selectionModel()->isRowSelected(1, {})) << "the menu is the current row's";
  EXPECT_NE(window->ResourceMenu->findChild<QAction*>("UseCopy1"), nullptr) << "sword.mdl has two copies";
  // An open popup takes the keyboard and mouse input, so it is closed before the test ends.
  window->ResourceMenu->close();
}

// Every column stays in view at each size the window may have, down to 700 x 450 and below with the
// preview pane beside the table, Name taking what the others leave and eliding; sizes show in a unit
// that fits, the bytes in the tool tip.
}  // namespace
}  // namespace tarnwick::ui::merge_window
