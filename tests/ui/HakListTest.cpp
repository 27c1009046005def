// Merge Packs' Edit Hak List: the module's haks changed by buttons, keys and drags, written into
// the module by OK, the stack opened again from it; a module changed on disk meanwhile refused with
// everything entered kept; the add dialog a real file dialog in the hak folder.
#include <QFileDialog>
#include <QListWidget>

#include "MergeWindowFixture.h"
#include "analysis/ModuleEdit.h"
#include "ui/HakListForm.h"

namespace tarnwick::ui::merge_window {
namespace {

using tarnwick::testing::WhenModal;

std::vector<std::string> Lines(const QListWidget& list) {
  std::vector<std::string> lines;
  for (int row = 0; row < list.count(); ++row) lines.push_back(list.item(row)->text().toStdString());
  return lines;
}

void SelectLine(QListWidget& list, const std::string& text) {
  list.clearSelection();
  for (int row = 0; row < list.count(); ++row)
    if (list.item(row)->text().toStdString() == text) {
      list.setCurrentRow(row);
      return;
    }
  ADD_FAILURE() << "no line " << text;
}

class HakListTest : public MergeWindowTest {
 protected:
  // A module in the game's layout naming the haks top and base and the talk table custom; the hak
  // folder holds those two and two more.
  HakListTest() {
    std::filesystem::create_directories(dir / "game/modules");
    std::filesystem::create_directories(dir / "game/hak");
    for (const char* hak : {"top", "base", "new1", "new2"})
      haks[hak] = TPackBuilder()
                      .Add("door", kNss, std::string(hak) + " door")
                      .Add(hak, k2da, hak)
                      .WriteTo(dir / "game/hak" / (std::string(hak) + ".hak"))
                      .string();
    const std::vector<unsigned char> ifo = tarnwick::testing::ModuleIfo({"top", "base"}, "custom");
    module = TPackBuilder()
                 .Signature("MOD ", "V1.0")
                 .Description("The module")
                 .Add("module", 2014, std::string(ifo.begin(), ifo.end()))
                 .Add("door", kNss, "module door")
                 .WriteTo(dir / "game/modules/m.mod")
                 .string();
  }
  void OpenModule() {
    prompter.Text(module);
    window->OpenModuleButton->click();
    ASSERT_TRUE(prompter.AllAnswered());
    prompter.Clear();
  }
  // Runs Edit Hak List..., with `act` on the dialog once it is open.
  void EditHakList(const std::function<void(TfmHakList&)>& act) {
    bool opened = false;
    WhenModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<TfmHakList*>(modal);
      ASSERT_NE(dialog, nullptr);
      opened = true;
      act(*dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    window->EditHakListButton->click();
    EXPECT_TRUE(opened);
  }
  analysis::TModuleSummary Summary() const { return analysis::ReadModule(module).Before; }
  std::vector<std::string> StackNames() const {
    std::vector<std::string> names;
    for (const QString& line : StackLines()) names.push_back(line.section(QLatin1Char(' '), 0, 0).toStdString());
    return names;
  }
  // Another program writes the module anew: a new file in its place.
  void ReplaceModule(const std::vector<std::string>& haksThere) {
    const std::vector<unsigned char> ifo = tarnwick::testing::ModuleIfo(haksThere, "");
    const auto other = TPackBuilder()
                           .Signature("MOD ", "V1.0")
                           .Add("module", 2014, std::string(ifo.begin(), ifo.end()))
                           .WriteTo(dir / "game/modules/other.mod");
    std::filesystem::rename(other, module);
  }

  std::map<std::string, std::string> haks;
  std::string module;
};

TEST_F(HakListTest, OkWritesTheListAndTalkTableIntoTheModuleAndOpensItsStackAgain) {
  EXPECT_FALSE(window->EditHakListButton->isEnabled()) << "no module opened yet";
  OpenModule();
  ASSERT_TRUE(window->EditHakListButton->isEnabled());
  EXPECT_EQ(StackNames(), (std::vector<std::string>{"top.hak", "base.hak", "m.mod"}));

  EditHakList([&](TfmHakList& dialog) {
    for (QWidget* control : std::initializer_list<QWidget*>{
             dialog.HakList, dialog.AddHaksButton, dialog.RemoveButton, dialog.MoveUpButton, dialog.MoveDownButton,
             dialog.TlkField, dialog.ChooseTlkButton, dialog.ClearTlkButton, dialog.OkButton})
      EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    EXPECT_EQ(dialog.HakLabel->buddy(), dialog.HakList);
    EXPECT_EQ(dialog.TlkLabel->buddy(), dialog.TlkField);
    EXPECT_TRUE(dialog.isSizeGripEnabled());
    EXPECT_EQ(Lines(*dialog.HakList), (std::vector<std::string>{"top", "base"}));
    EXPECT_EQ(dialog.TlkField->text(), "custom");
    // Two at once from the hak folder, above the current line; one there already is refused.
    prompter.Files({haks["new1"], haks["new2"], haks["top"]});
    dialog.AddHaksButton->click();
    EXPECT_EQ(Lines(*dialog.HakList), (std::vector<std::string>{"new1", "new2", "top", "base"}));
    ASSERT_EQ(prompter.Messages().size(), 1u);
    EXPECT_EQ(prompter.Messages()[0], "This hak was not added:\n\"top\" is in the hak list already");
    // The keys and buttons move the selected lines; Delete takes them out.
    QApplication::setActiveWindow(&dialog);
    dialog.HakList->setFocus();
    SelectLine(*dialog.HakList, "base");
    QTest::keyClick(dialog.HakList, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(Lines(*dialog.HakList), (std::vector<std::string>{"new1", "new2", "base", "top"}));
    QTest::keyClick(dialog.HakList, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(Lines(*dialog.HakList), (std::vector<std::string>{"new1", "base", "new2", "top"}));
    SelectLine(*dialog.HakList, "new1");
    QTest::keyClick(dialog.HakList, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(Lines(*dialog.HakList), (std::vector<std::string>{"base", "new1", "new2", "top"}));
    dialog.MoveDownButton->click();
    EXPECT_EQ(Lines(*dialog.HakList), (std::vector<std::string>{"base", "new2", "new1", "top"}));
    QTest::keyClick(dialog.HakList, Qt::Key_Delete);
    // A drag within the list moves its lines, as the list does on a drop.
    ASSERT_TRUE(dialog.HakList->model()->moveRow({}, 2, {}, 0));
    EXPECT_EQ(Lines(*dialog.HakList), (std::vector<std::string>{"top", "base", "new2"}));
    dialog.ClearTlkButton->click();
    dialog.OkButton->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.Written());
  });

  const analysis::TModuleSummary after = Summary();
  EXPECT_EQ(after.Haks, (std::vector<std::string>{"top", "base", "new2"}));
  EXPECT_EQ(after.Tlk, "");
  const TPackRead read = ReadPack(module);
  EXPECT_EQ(read.Value.StoredDescription, "The module");
  ASSERT_EQ(read.Value.Entries.size(), 2u);
  EXPECT_EQ(ReadResourceBytes(TInputFile(module), read.Value.Entries[1]),
            std::vector<unsigned char>({'m', 'o', 'd', 'u', 'l', 'e', ' ', 'd', 'o', 'o', 'r'}));
  EXPECT_EQ(StackNames(), (std::vector<std::string>{"top.hak", "base.hak", "new2.hak", "m.mod"}))
      << "the stack is the module's anew";
  EXPECT_TRUE(prompter.AllAnswered());

  // The talk table typed; a name that is no plain name is refused and the dialog stays.
  prompter.Clear();
  EditHakList([&](TfmHakList& dialog) {
    dialog.TlkField->setText(QStringLiteral("../cep"));
    dialog.OkButton->click();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(prompter.Messages().size(), 1u);
    EXPECT_EQ(prompter.Messages()[0],
              "The talk table name \"../cep\" holds a character other than letters, digits, '_' and '-'.");
    dialog.TlkField->setText(QStringLiteral("cep.tlk"));
    dialog.OkButton->click();
    EXPECT_FALSE(dialog.isVisible());
  });
  EXPECT_EQ(Summary().Tlk, "cep");
  EXPECT_EQ(Summary().Haks, (std::vector<std::string>{"top", "base", "new2"}));
}

TEST_F(HakListTest, AModuleChangedOnDiskSinceItWasOpenedIsRefusedAndNothingIsLost) {
  OpenModule();
  // Changed while the dialog is open: OK writes nothing, the dialog keeps the list entered.
  EditHakList([&](TfmHakList& dialog) {
    prompter.Files({haks["new1"]});
    dialog.AddHaksButton->click();
    ReplaceModule({"theirs"});
    const std::vector<unsigned char> theirs = tarnwick::testing::ReadAll(module);
    dialog.OkButton->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.Written());
    EXPECT_EQ(Lines(*dialog.HakList), (std::vector<std::string>{"new1", "top", "base"}));
    ASSERT_EQ(prompter.Log().size(), 2u);
    EXPECT_EQ(prompter.Log()[1].Kind, TMessageKind::Error);
    EXPECT_EQ(prompter.Log()[1].Text, "\"" + module +
                                          "\" has changed on disk since it was opened: nothing was written. Your hak "
                                          "list stays here; Cancel, then open the module again to see what changed.");
    EXPECT_EQ(tarnwick::testing::ReadAll(module), theirs);
  });
  EXPECT_EQ(Summary().Haks, std::vector<std::string>{"theirs"});
  EXPECT_EQ(StackNames(), (std::vector<std::string>{"top.hak", "base.hak", "m.mod"})) << "the stack as it was";

  // Changed before the dialog opens: it does not open.
  prompter.Clear();
  window->EditHakListButton->click();
  ASSERT_EQ(prompter.Messages().size(), 1u);
  EXPECT_EQ(prompter.Messages()[0], "\"" + module +
                                        "\" has changed on disk since it was opened. Open it again with Open "
                                        "Module... to edit its hak list.");
}

TEST_F(HakListTest, WithChoicesMadeItAsksFirst) {
  OpenModule();
  WaitForCheck();
  Menu("door.nss", "ExcludeAction");
  prompter.Answer(TAnswer::No);
  window->EditHakListButton->click();
  ASSERT_EQ(prompter.Log().size(), 1u);
  EXPECT_EQ(prompter.Log()[0].Kind, TMessageKind::Confirmation);
  EXPECT_EQ(Cell(RowOf("door.nss"), TMergeModel::kStatusColumn), "excluded");
}

// Qt's own file dialog opens in the hak folder beside the modules folder and takes several haks.
TEST_F(HakListTest, AddHaksIsAFileDialogInTheHakFolderThatTakesSeveral) {
  TfmHakList dialog(window.get(), module, Summary(), analysis::ReadModule(module).Version);
  dialog.show();
  QString folder;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(box, nullptr);
    folder = box->directory().absolutePath();
    mode = box->fileMode();
    box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("\"new1.hak\" \"new2.hak\""));
    static_cast<QDialog*>(box)->accept();
  });
  dialog.AddHaksButton->click();
  EXPECT_EQ(folder.toStdString(), std::filesystem::canonical(dir / "game/hak").generic_string());
  EXPECT_EQ(mode, QFileDialog::ExistingFiles);
  EXPECT_EQ(Lines(*dialog.HakList), (std::vector<std::string>{"new1", "new2", "top", "base"}));
}

}  // namespace
}  // namespace tarnwick::ui::merge_window
