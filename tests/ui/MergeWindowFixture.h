// The fixture the Merge Packs window tests share: a window over a scripted prompter, packs made
// in the test, and the helpers that read its table and menus.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "UiTestSupport.h"
#include "contents/Tlk.h"
#include "contents/TwoDA.h"
#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "prompt/SharedTexts.h"
#include "support/GffBuilder.h"
#include "support/PackBuilder.h"
#include "support/ScriptedPrompter.h"
#include "ui/CommandLine.h"
#include "ui/ListModels.h"
#include "ui/MainForm.h"
#include "ui/MergeForm.h"
#include "ui/ProgressForm.h"
#include "ui/MergeTablesForm.h"
#include "ui/Preview.h"

namespace tarnwick::ui::merge_window {

using tarnwick::testing::Drops;
using tarnwick::testing::Enters;
using tarnwick::testing::LocalFiles;
using tarnwick::testing::TPackBuilder;
using TRows = std::vector<std::vector<QString>>;
using TNames = std::vector<QString>;

// Holds a merge window over a scripted prompter and gives tests short calls to fill its stack, run
// a merge and read its models back as plain vectors. Adding packs queues their paths and clicks
// the button; the check that follows goes on after the click, so a test waits for it before it
// reads the result rows. A merge is started the same way, but its helper does the waiting itself.
const auto kNss = StandardTypeOf("nss");
const auto kMdl = StandardTypeOf("mdl");
const auto k2da = StandardTypeOf("2da");
const auto kTga = StandardTypeOf("tga");
const auto kUtc = StandardTypeOf("utc");

// Repeats the window's message word for word, quotes around the path included, so a change of the
// text has to be made here too.
inline std::string ChangedText(const std::string& path) {
  return "\"" + path + "\" has changed on disk since it was read. Remove it from the stack and add it again.";
}

class MergeWindowTest : public ::testing::Test {
 protected:
  MergeWindowTest() {
    tarnwick::testing::ClearSettings();
    window->show();
  }

  // A stack in load order, top first. door.nss is in all three with other bytes in each, sword.mdl
  // in two with the same bytes, shield.mdl in the lower two with other bytes.
  void ThreePacks() {
    top = TPackBuilder()
              .Description("Top pack\nsecond line")
              .Add("door", kNss, "top door")
              .Add("sword", kMdl, "SWORD")
              .Add("top", k2da, "t")
              .WriteTo(dir / "top.hak")
              .string();
    // DOOR is in upper case, so it meets the other two doors only when names are compared without
    // regard to case.
    base = TPackBuilder()
               .Description("Base")
               .Add("DOOR", kNss, "base door")
               .Add("sword", kMdl, "SWORD")
               .Add("base", kTga, "b")
               .Add("shield", kMdl, "sh")
               .WriteTo(dir / "base.hak")
               .string();
    // "xtra door" and "base door" are both 9 bytes long, so these two differ in content but not in
    // size, and a comparison of sizes would miss it. This pack is also built without a
    // description.
    extra = TPackBuilder()
                .Add("shield", kMdl, "other")
                .Add("extra", kUtc, "e")
                .Add("door", kNss, "xtra door")
                .WriteTo(dir / "extra.hak")
                .string();
  }
  // Does not wait for the check, so a test can also look at the window while it is running.
  void Add(const std::vector<std::string>& files) {
    prompter.Files(files);
    window->AddPacksButton->click();
  }
  void AddThreeAndCheck() {
    ThreePacks();
    Add({top, base, extra});
    WaitForCheck();
  }
  // Waits up to 10 seconds while events are handled, and returns at once if no check is running. A
  // timeout ends only this helper; the calling test carries on with the failure recorded.
  void WaitForCheck() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Checking(); }, 10000));
  }

  TNames StackLines() const {
    TNames lines;
    for (int row = 0; row < window->Stack->rowCount(); ++row)
      lines.push_back(window->Stack->index(row).data().toString());
    return lines;
  }
  QString Cell(int row, int column) const { return window->Result->index(row, column).data().toString(); }
  TRows Rows() const {
    TRows rows;
    for (int row = 0; row < window->Result->rowCount(); ++row) {
      rows.emplace_back();
      for (int column = 0; column < TMergeModel::kColumnCount; ++column) rows.back().push_back(Cell(row, column));
    }
    return rows;
  }
  TNames Names() const {
    TNames names;
    for (int row = 0; row < window->Result->rowCount(); ++row) names.push_back(Cell(row, TMergeModel::kNameColumn));
    return names;
  }
  // Ignores case, since packs may spell one name differently. A missing name is recorded as a
  // failure and gives -1.
  int RowOf(const QString& name) const {
    for (int row = 0; row < window->Result->rowCount(); ++row)
      if (Cell(row, TMergeModel::kNameColumn).compare(name, Qt::CaseInsensitive) == 0) return row;
    ADD_FAILURE() << "no row " << name.toStdString();
    return -1;
  }
  void SelectRows(const std::vector<int>& rows) {
    QItemSelectionModel* selection = window->ResourceTable->selectionModel();
    selection->clearSelection();
    // Each pass adds a whole row to the selection, which was cleared above, so an empty list
    // leaves nothing selected.
    for (int row : rows)
      selection->select(window->Result->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  void SelectPack(int row) {
    window->StackList->selectionModel()->select(window->Stack->index(row), QItemSelectionModel::ClearAndSelect);
  }
  // The row's context menu, as a right click on it opens it, and one of its items.
  void Menu(const QString& name, const char* action) {
    // Prepares the menu for this row without opening it, so no popup has to be handled. The item
    // is looked up afterwards, when the menu matches the row.
    window->PrepareResourceMenu(RowOf(name));
    auto* item = window->ResourceMenu->findChild<QAction*>(QString::fromLatin1(action));
    ASSERT_NE(item, nullptr) << action;
    item->trigger();
  }
  TNames MenuTexts(const QString& name) {
    window->PrepareResourceMenu(RowOf(name));
    TNames texts;
    for (QAction* action : window->ResourceMenu->actions())
      texts.push_back(action->isSeparator() ? "-" : action->text());
    return texts;
  }
  // Returns once nothing is being written, so the target can be read straight away. A merge that
  // was refused gets here too; tests tell by the messages.
  void Merge(const std::string& target) {
    prompter.Text(target);
    window->MergeButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Writing(); }, 10000));
  }
  // Gives the size as decimal text, ready to compare with a cell. The file has to exist, as
  // file_size() throws otherwise.
  static QString SizeOf(const std::string& path) { return QString::number(std::filesystem::file_size(path)); }

  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  // Declared after the prompter it points to, so it is destroyed first. It has no parent window
  // and names types by the standard table.
  std::unique_ptr<TfmMerge> window = std::make_unique<TfmMerge>(nullptr, StandardTypes(), &prompter);
  // Empty until ThreePacks() has written the files and stored their paths here.
  std::string top, base, extra;
};

}  // namespace tarnwick::ui::merge_window
