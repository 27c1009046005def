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
#include <QMimeData>
#include <QTableView>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "support/KeyBifBuilder.h"
#include "support/PackBuilder.h"
#include "support/ScopedTmpDir.h"
#include "support/ScriptedPrompter.h"
#include "ui/BrowseForm.h"
#include "ui/Preview.h"
#include "ui/PreviewForm.h"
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

// A drag of the selection onto a file manager carries the selected resources as files, extracted
// from the pack as it was loaded; a pack changed on disk since gives no files at all.
TEST_F(BrowseTest, ADragOfTheSelectionCarriesItsFilesFromThePackAsLoaded) {
  window->ResourceTable->selectionModel()->select(
      QItemSelection(window->Model->index(0, 0), window->Model->index(0, TBrowseModel::kColumnCount - 1)),
      QItemSelectionModel::Select);
  window->ResourceTable->selectionModel()->select(
      QItemSelection(window->Model->index(2, 0), window->Model->index(2, TBrowseModel::kColumnCount - 1)),
      QItemSelectionModel::Select);
  std::unique_ptr<QMimeData> data(window->DragOfSelection());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->urls().size(), 2);
  std::vector<std::string> contents;
  for (const QUrl& url : data->urls()) {
    ASSERT_TRUE(url.isLocalFile());
    const std::vector<unsigned char> bytes = tarnwick::testing::ReadAll(url.toLocalFile().toStdString());
    contents.emplace_back(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"blade", "a"}));
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{});

  // The same pack written anew under the window: other bytes at the offsets read.
  TPackBuilder().Add("sword", kMdl, "other").Add("appearance", k2da, "x").Add("armor", k2da, "b").WriteTo(pack);
  EXPECT_EQ(window->DragOfSelection(), nullptr);
  ASSERT_EQ(prompter.Messages().size(), 1u);
  EXPECT_NE(prompter.Messages()[0].find("changed on disk"), std::string::npos) << prompter.Messages()[0];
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

// A pack cut short: what is sound opens after the refusal, what was left is told, and the salvage
// is only read and written elsewhere.
TEST_F(BrowseTest, ADamagedPackOpensWhatIsSoundAndIsWrittenOnlyElsewhere) {
  const std::vector<unsigned char> whole = tarnwick::testing::ReadAll(pack);
  const std::string cut = (dir / "cut.hak").string();
  tarnwick::testing::WriteAll(cut, std::vector<unsigned char>(whole.begin(), whole.end() - 1));  // armor's byte
  prompter.Answer(TAnswer::Yes);
  window->OpenPack(cut);
  ASSERT_EQ(prompter.Log().size(), 2u);
  EXPECT_EQ(prompter.Log()[0].Kind, TMessageKind::Confirmation);
  EXPECT_TRUE(prompter.Log()[0].Text.starts_with("ERROR: Not a valid HAK file.\r\n\r\n")) << prompter.Log()[0].Text;
  EXPECT_NE(prompter.Log()[0].Text.find(archive::kSalvageQuestion), std::string::npos);
  EXPECT_EQ(prompter.Log()[1].Kind, TMessageKind::Warning);
  EXPECT_TRUE(prompter.Log()[1].Text.starts_with(std::string(archive::kSalvageLeftIntro) + "\r\nresource 2 (armor.2da)"))
      << prompter.Log()[1].Text;
  EXPECT_EQ(Names(), (std::vector<std::string>{"sword.mdl", "appearance.2da"}));
  EXPECT_TRUE(window->windowTitle().startsWith("cut.hak (salvaged) - HAK V1.0"));
  SelectRow(0);
  for (QAction* action : {window->SaveAction, window->InjectAction, window->RenameAction, window->DeleteAction,
                          window->EditDescAction})
    EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
  ASSERT_TRUE(window->SaveAsAction->isEnabled());

  prompter.Clear();
  prompter.Text((dir / "saved.hak").string());
  window->SaveAsAction->trigger();
  const TPackRead saved = ReadPack(dir / "saved.hak");
  ASSERT_TRUE(saved.Ok()) << saved.Reason();
  EXPECT_EQ(saved.Value.Entries.size(), 2u);
  EXPECT_EQ(tarnwick::testing::ReadAll(cut).size(), whole.size() - 1) << "the damaged pack is as it was";
  EXPECT_FALSE(window->Editor().Salvaged()) << "what was written opens as a pack";

  // Declined, or a file that is no pack at all: nothing opens.
  prompter.Clear();
  prompter.Answer(TAnswer::No);
  window->OpenPack(cut);
  EXPECT_EQ(window->Model->rowCount(), 0);
  prompter.Clear();
  tarnwick::testing::WriteAll(dir / "not.hak", std::string("not a pack at all"));
  window->OpenPack((dir / "not.hak").string());
  ASSERT_EQ(prompter.Log().size(), 1u);
  EXPECT_EQ(prompter.Log()[0].Kind, TMessageKind::Error);
}

// The base game's key file with two BIFs: listed as one pack, previewed and extracted from the BIF
// each resource lies in, and never changed.
TEST(BrowseKey, ListsAKeyWithItsBifsAndOnlyReadsIt) {
  tarnwick::testing::TTempDir dir;
  tarnwick::testing::WriteKeyAndBifs(dir / "game/chitin.key", dir / "game",
                                     {{"data\\2da.bif", {{"appearance", k2da, "2DA V2.0\n"}}},
                                      {"data\\models.bif", {{"sword", kMdl, "blade"}, {"shield", kMdl, "round"}}}});
  tarnwick::testing::TScriptedPrompter prompter;
  auto window = std::make_unique<TfmBrowse>(nullptr, StandardTypes(), &prompter);
  window->show();
  window->OpenPack((dir / "game/chitin.key").string());
  EXPECT_EQ(prompter.Messages(), std::vector<std::string>{});
  ASSERT_EQ(window->Model->rowCount(), 3);
  EXPECT_EQ(window->Model->index(2, TBrowseModel::kNameColumn).data().toString(), "shield.mdl");
  EXPECT_EQ(window->Model->index(2, TBrowseModel::kSizeColumn).data().toString(), "5 bytes");
  EXPECT_TRUE(window->windowTitle().startsWith("chitin.key - KEY V1 - ")) << window->windowTitle().toStdString();
  EXPECT_EQ(PreviewSourceOf(window->Editor().HAKFile, 1).Path, dir / "game/data/models.bif");

  window->ResourceTable->selectAll();
  for (QAction* action : {window->SaveAsAction, window->InjectAction, window->RenameAction, window->DeleteAction,
                          window->EditDescAction})
    EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
  std::filesystem::create_directory(dir / "out");
  prompter.Text((dir / "out").string());
  window->ExtractAction->trigger();
  EXPECT_EQ(prompter.Messages(),
            std::vector<std::string>{"The selected files have been extracted to: \r\n" + (dir / "out").string() + "/"});
  EXPECT_EQ(tarnwick::testing::ReadAll(dir / "out/shield.mdl"), (std::vector<unsigned char>{'r', 'o', 'u', 'n', 'd'}));
  EXPECT_EQ(tarnwick::testing::ReadAll(dir / "out/appearance.2da").size(), 9u);

  // Files dropped on it are not injected: the key is only read.
  prompter.Clear();
  tarnwick::testing::WriteAll(dir / "helm.mdl", std::string("top"));
  EXPECT_TRUE(tarnwick::testing::Drops(window->ResourceTable, *tarnwick::testing::LocalFiles({(dir / "helm.mdl").string()})));
  ASSERT_EQ(prompter.Messages().size(), 1u);
  EXPECT_NE(prompter.Messages()[0].find("is a key file of the base game, which is only read"), std::string::npos);
  EXPECT_EQ(window->Model->rowCount(), 3);
  EXPECT_FALSE(window->Editor().HAKFile.Modified);
  tarnwick::testing::ClearSettings();
}

}  // namespace
}  // namespace tarnwick::ui
