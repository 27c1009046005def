// Browse Pack driven through its table, filter, menus and drops: filter and sort over the rows,
// extraction of the selection, injection by a drop, and Save As through the real save dialog.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "support/PackBuilder.h"
#include "support/ScopedTmpDir.h"
#include "support/ScriptedPrompter.h"
#include "ui/BrowseForm.h"
#include "ui/Preview.h"
#include "UiTestSupport.h"

namespace tarnwick::ui {
namespace {

using tarnwick::testing::TPackBuilder;

const std::uint32_t kMdl = StandardTypeOf("mdl");
const std::uint32_t k2da = StandardTypeOf("2da");

class BrowseTest : public ::testing::Test {
 protected:
  BrowseTest() {
    pack = TPackBuilder()
               .Description("three")
               .Add("sword", kMdl, "blade")
               .Add("appearance", k2da, "2DA V2.0\n")
               .Add("armor", k2da, "a")
               .WriteTo(dir / "three.hak")
               .string();
    window->show();
    window->OpenPack(pack);
  }
  ~BrowseTest() override { tarnwick::testing::ClearSettings(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int row = 0; row < window->Model->rowCount(); ++row)
      names.push_back(window->Model->index(row, TBrowseModel::kNameColumn).data().toString().toStdString());
    return names;
  }
  void SelectRow(int row) {
    window->ResourceTable->selectionModel()->select(window->Model->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window->ResourceTable->selectionModel()->setCurrentIndex(window->Model->index(row, 0),
                                                             QItemSelectionModel::NoUpdate);
  }

  tarnwick::testing::TTempDir dir;
  tarnwick::testing::TScriptedPrompter prompter;
  std::string pack;
  std::unique_ptr<TfmBrowse> window = std::make_unique<TfmBrowse>(nullptr, StandardTypes(), &prompter);
};

TEST_F(BrowseTest, TheFilterAndTheColumnsChooseAndOrderTheRowsAndTheSelectionStays) {
  EXPECT_EQ(Names(), (std::vector<std::string>{"sword.mdl", "appearance.2da", "armor.2da"})) << "the pack's order";
  EXPECT_EQ(window->CountLabel->text(), "3 resources");
  EXPECT_TRUE(window->windowTitle().startsWith("three.hak - HAK V1.0"));

  window->ResourceTable->sortByColumn(TBrowseModel::kNameColumn, Qt::AscendingOrder);
  EXPECT_EQ(Names(), (std::vector<std::string>{"appearance.2da", "armor.2da", "sword.mdl"}));
  window->ResourceTable->sortByColumn(TBrowseModel::kSizeColumn, Qt::DescendingOrder);
  EXPECT_EQ(Names(), (std::vector<std::string>{"appearance.2da", "sword.mdl", "armor.2da"}));
  EXPECT_EQ(window->Model->index(0, TBrowseModel::kSizeColumn).data().toString(), "9 bytes");
  EXPECT_EQ(window->Model->index(0, TBrowseModel::kTypeColumn).data().toString(), "2da");

  SelectRow(2);  // armor.2da
  struct TCase {
    const char* filter;
    std::vector<std::string> names;
  };
  for (const TCase& c : {TCase{"*.2DA", {"appearance.2da", "armor.2da"}}, TCase{"ar", {"appearance.2da", "armor.2da"}},
                         TCase{"sw", {"sword.mdl"}}, TCase{"s?ord.*", {"sword.mdl"}}, TCase{"", {"appearance.2da", "sword.mdl", "armor.2da"}}}) {
    window->FilterField->setText(QString::fromLatin1(c.filter));
    EXPECT_EQ(Names(), c.names) << c.filter;
  }
  EXPECT_EQ(window->SelectedRecords(), std::vector<std::size_t>{2}) << "armor.2da stayed selected";
  window->FilterField->setText("ar");
  EXPECT_EQ(window->CountLabel->text(), "3 resources, 2 shown, 1 selected");
  window->ResourceTable->sortByColumn(TBrowseModel::kNameColumn, Qt::DescendingOrder);
  EXPECT_EQ(Names(), (std::vector<std::string>{"armor.2da", "appearance.2da"}));
  EXPECT_EQ(window->SelectedRecords(), std::vector<std::size_t>{2}) << "a sort keeps the selection";
}

TEST_F(BrowseTest, ExtractsTheSelectionAndInjectsDroppedFiles) {
  window->ResourceTable->selectAll();
  std::filesystem::create_directory(dir / "out");
  prompter.Text((dir / "out").string());
  window->ExtractAction->trigger();
  EXPECT_EQ(prompter.Messages(),
            std::vector<std::string>{"The selected files have been extracted to: \r\n" + (dir / "out").string() + "/"});
  EXPECT_EQ(tarnwick::testing::ReadAll(dir / "out" / "sword.mdl").size(), 5u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 3);

  prompter.Clear();
  tarnwick::testing::WriteAll(dir / "shield.mdl", std::string("round"));
  EXPECT_TRUE(tarnwick::testing::Drops(window->ResourceTable, *tarnwick::testing::LocalFiles({(dir / "shield.mdl").string()})));
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{"Finished injecting files."});
  EXPECT_EQ(Names().back(), "shield.mdl");
  EXPECT_TRUE(window->windowTitle().startsWith("three.hak*")) << "the title marks unsaved changes";
  EXPECT_TRUE(window->SaveAction->isEnabled());
}

// Save As through the real save dialog: the pack with its edits appears at the new place, the window
// shows it, and the pack it came from is as it was.
TEST(BrowseWithItsDialogs, SaveAsWritesTheEditsElsewhereAndOpensWhatItWrote) {
  tarnwick::testing::TTempDir dir;
  const std::filesystem::path from = TPackBuilder().Add("sword", kMdl, "blade").WriteTo(dir / "from.hak");
  const std::vector<unsigned char> before = tarnwick::testing::ReadAll(from);
  tarnwick::testing::WriteAll(dir / "shield.mdl", std::string("round"));
  auto window = std::make_unique<TfmBrowse>(nullptr, StandardTypes());
  window->show();
  window->OpenPack(from.string());
  ASSERT_EQ(window->Model->rowCount(), 1);
  window->Editor().InjectFiles({(dir / "shield.mdl").string()});

  const std::filesystem::path to = dir / "to.hak";
  tarnwick::testing::WhenModal([&](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr);
    files->selectFile(QString::fromStdString(to.string()));
    static_cast<QDialog*>(files)->accept();
  });
  tarnwick::testing::WhenModal([&](QWidget* box) { static_cast<QDialog*>(box)->accept(); });  // "saved as"
  window->SaveAsAction->trigger();

  const TPackRead written = ReadPack(to.string());
  ASSERT_TRUE(written.Ok());
  EXPECT_EQ(written.Value.Entries.size(), 2u);
  EXPECT_EQ(tarnwick::testing::ReadAll(from), before) << "the pack it came from is untouched";
  EXPECT_EQ(window->Editor().HAKFile.HAKFileName, to.string());
  EXPECT_FALSE(window->Editor().HAKFile.Modified);
  EXPECT_EQ(window->Model->rowCount(), 2);
  tarnwick::testing::ClearSettings();
}

}  // namespace
}  // namespace tarnwick::ui
