// The description dialog, the overlay, the about box, the filters and the Qt prompter's answers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "prompt/SharedTexts.h"
#include "ui/AboutForm.h"
#include "ui/DescriptionForm.h"
#include "archive/Editor.h"
#include "ui/ProgressForm.h"
#include "ui/QtPrompter.h"
#include "UiTestSupport.h"
#include "combine/Combiner.h"
#include "support/PackBuilder.h"
#include "ui/UiText.h"
#include "ui/ZEZOrorurForm.h"

namespace tarnwick::ui {
namespace {

using tarnwick::testing::WhenModal;

TEST(ProgressOverlay, CentresOnTheMainWindowsOuterRectangleHalvingDownwards) {
  struct TCase {
    QRect main;
    QPoint expected;
  };
  const TCase cases[] = {
      {QRect(100, 50, 520, 560), QPoint(268, 290)},
      {QRect(100, 50, 521, 560), QPoint(268, 290)},
      {QRect(100, 50, 520, 561), QPoint(268, 290)},
      {QRect(0, 0, 184, 79), QPoint(0, -1)},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(OverlayPosition(c.main), c.expected) << c.main.width() << "x" << c.main.height();
}

TEST(ProgressOverlay, IsABorderlessBlackBoxThatStaysOnTopWhereItsUserPutsIt) {
  auto* overlay = new TfmProgress(nullptr, QRect(100, 50, 520, 560));
  overlay->show();
  EXPECT_EQ(overlay->pos(), QPoint(268, 290));
  EXPECT_EQ(overlay->size(), QSize(185, 80));
  EXPECT_TRUE(overlay->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(overlay->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(overlay->Label1->text(), "Please Wait...");
  EXPECT_TRUE(overlay->Label1->font().bold());
  EXPECT_EQ(overlay->Label1->pos(), QPoint(40, 32));
  EXPECT_GE(overlay->Label1->width(), overlay->Label1->sizeHint().width()) << "the caption is clipped";
  QPointer<TfmProgress> alive = overlay;
  overlay->close();
  tarnwick::testing::FlushDeletes();
  EXPECT_TRUE(alive.isNull()) << "the overlay frees itself on closing";
}

// A save dialog of Wine takes the first pattern's extension for the one a typed name must end in,
// in the same letter case: on Windows the small letters come first.
#ifdef _WIN32
const QString kHAKPackFilter = QStringLiteral("HAK Pack (*.hak *.HAK)");
#else
const QString kHAKPackFilter = QStringLiteral("HAK Pack (*.HAK *.hak)");
#endif

TEST(Filters, BecomeQtNameFiltersMatchingBothLetterCases) {
  EXPECT_EQ(QtFilter("HAK Pack|*.HAK|All Files|*.*"), kHAKPackFilter + ";;All Files (*)");
  EXPECT_EQ(QtFilter(FamilyFilter()),
            kHAKPackFilter + ";;ERF-family packs (*.hak *.erf *.mod *.sav *.nwm);;All Files (*)");
  const QStringList injection = QtFilter(archive::InjectionDialog(StandardTypes()).Filter).split(";;");
  ASSERT_EQ(injection.size(), 54);
  EXPECT_EQ(injection.front(), "All Files (*)");
  EXPECT_EQ(injection[1], "RES (*.res *.RES)");
  EXPECT_EQ(injection.back(), "4PC (*.4pc *.4PC)");
}

TEST(Text, DescriptionsTravelWithCrLfAndShowWithLf) {
  EXPECT_EQ(DescriptionForDisplay("one\r\ntwo"), "one\ntwo");
  EXPECT_EQ(LfToCrLf("one\ntwo\n"), "one\r\ntwo\r\n");
  EXPECT_EQ(DescriptionForDisplay("caf\xE9"), QString::fromUtf8("caf\xC3\xA9"));
}

TEST(DescriptionDialog, ApplyIsEnabledExactlyWhileTheBoxHoldsText) {
  TfmDescription dialog;
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "HAK Description");
  EXPECT_EQ(dialog.size(), QSize(283, 175));
  EXPECT_EQ(dialog.Label1->text(), "Enter Description:");
  EXPECT_GE(dialog.Label1->width(), dialog.Label1->sizeHint().width()) << "the caption is clipped";
  EXPECT_FALSE(dialog.ApplyButton->isEnabled());
  QTest::keyClicks(dialog.DescriptionField, "a");
  EXPECT_TRUE(dialog.ApplyButton->isEnabled());
  QTest::keyClick(dialog.DescriptionField, Qt::Key_Backspace);
  EXPECT_FALSE(dialog.ApplyButton->isEnabled());
  QTest::keyClick(dialog.DescriptionField, Qt::Key_Return);
  EXPECT_TRUE(dialog.ApplyButton->isEnabled()) << "a line break alone is a description";
  EXPECT_TRUE(dialog.isVisible()) << "Enter starts a new line and closes nothing";
  QTest::keyClick(dialog.DescriptionField, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible()) << "no button answers Escape";

  TfmDescription preset;
  preset.SetText("x");
  EXPECT_TRUE(preset.ApplyButton->isEnabled());
}

TEST(DescriptionDialog, GivesTheTextWithCrLfOnApplyAndLeavesItOnCancel) {
  QString text = "first\r\nsecond";
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TfmDescription*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->DescriptionField->toPlainText(), "first\nsecond");
    dialog->DescriptionField->moveCursor(QTextCursor::End);
    QTest::keyClick(dialog->DescriptionField, Qt::Key_Return);
    QTest::keyClicks(dialog->DescriptionField, "third");
    dialog->ApplyButton->click();
  });
  EXPECT_TRUE(GetHAKDescription(text, nullptr));
  EXPECT_EQ(text, "first\r\nsecond\r\nthird");

  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TfmDescription*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->DescriptionField->toPlainText(), "first\nsecond\nthird") << "a fresh dialog with its preset";
    QTest::keyClicks(dialog->DescriptionField, "changed");
    dialog->CancelButton->click();
  });
  EXPECT_FALSE(GetHAKDescription(text, nullptr));
  EXPECT_EQ(text, "first\r\nsecond\r\nthird");
}

// A description windows-1252 cannot store is refused by the dialog itself, which stays open with the
// typed text: the user mends it (and the asking operation goes on with it) or cancels.
TEST(DescriptionDialog, RefusesATextAPackCannotStoreAndKeepsItOpenWithTheText) {
  const QString cyrillic = QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  for (const bool mend : {true, false}) {
    SCOPED_TRACE(mend ? "mended" : "cancelled");
    QString told;
    WhenModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<TfmDescription*>(modal);
      ASSERT_NE(dialog, nullptr);
      dialog->DescriptionField->insertPlainText(cyrillic);  // as an input method types it
      WhenModal([&, dialog](QWidget* box) {
        told = qobject_cast<QMessageBox*>(box) ? qobject_cast<QMessageBox*>(box)->text() : QString();
        QTest::keyClick(box, Qt::Key_Return);
        WhenModal([&, dialog](QWidget* again) {
          EXPECT_EQ(again, dialog) << "the dialog is still open";
          EXPECT_EQ(dialog->DescriptionField->toPlainText(), cyrillic);
          if (!mend) {
            dialog->CancelButton->click();
            return;
          }
          dialog->DescriptionField->selectAll();
          QTest::keyClicks(dialog->DescriptionField, "Privet");
          dialog->ApplyButton->click();
        });
      });
      dialog->ApplyButton->click();
    });
    TQtPrompter prompter(nullptr);
    const std::optional<std::string> typed = prompter.Description("");
    EXPECT_EQ(told.toStdString(), kDescriptionNotStorable);
    EXPECT_EQ(typed, mend ? std::optional<std::string>("Privet") : std::nullopt);
  }
}

TEST(AboutBox, ShowsNameVersionAuthorAndClosesOnEnter) {
  TARNWICK_SKIP_UNDER_WINES_FONTS();
  TAboutBox box(nullptr);
  EXPECT_EQ(box.windowTitle(), "About");
  EXPECT_EQ(box.size(), QSize(366, 213));
  EXPECT_EQ(box.Label1->text(), "Tarnwick");
  EXPECT_EQ(box.Label2->text(), TARNWICK_VERSION);
  EXPECT_EQ(box.Label3->text(), "Written by: Velloran");
  EXPECT_EQ(box.ProgramIcon->size(), QSize(65, 57));
  EXPECT_EQ(box.ProgramIcon->pixmap().size(), QSize(32, 32));
  EXPECT_LE(box.Comments->heightForWidth(box.Comments->width()), box.Comments->height()) << "comments clipped";
  WhenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
  EXPECT_EQ(box.exec(), QDialog::Accepted);
}

TEST(QtPrompter, MessageBoxesCarryTheirKindsTitleAndEscapeMeansNoOrCancel) {
  struct TCase {
    TMessageKind kind;
    TButtons buttons;
    const char* title;
    TAnswer onEscape;
  };
  const TCase cases[] = {
      {TMessageKind::Warning, TButtons::Ok, "Warning", TAnswer::Ok},
      {TMessageKind::Error, TButtons::Ok, "Error", TAnswer::Ok},
      {TMessageKind::Information, TButtons::Ok, "Information", TAnswer::Ok},
      {TMessageKind::Confirmation, TButtons::YesNo, "Confirm", TAnswer::No},
      {TMessageKind::Confirmation, TButtons::YesNoCancel, "Confirm", TAnswer::Cancel},
  };
  TQtPrompter prompter(nullptr);
  for (const TCase& c : cases) {
    QString title, text;
    WhenModal([&](QWidget* modal) {
      title = modal->windowTitle();
      text = qobject_cast<QMessageBox*>(modal)->text();
      QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_EQ(prompter.Message(c.kind, "line one\r\nline two", c.buttons), c.onEscape) << c.title;
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(text, "line one\nline two");
  }
  WhenModal([](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click(); });
  EXPECT_EQ(prompter.Message(TMessageKind::Confirmation, "?", TButtons::YesNoCancel), TAnswer::Yes);
}

TEST(QtPrompter, FileDialogsKeepTheirLastPathAndTheSaveDialogWantsAnExistingFolder) {
  tarnwick::testing::ClearSettings();
  tarnwick::testing::TTempDir dir;
  const QString good = QString::fromStdString((dir / "new.HAK").string());
  const QString bad = QString::fromStdString((dir / "missing" / "new.HAK").string());
  TQtPrompter prompter(nullptr);
  QString title, warning;
  QStringList filters;
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    filters = dialog->nameFilters();
    dialog->selectFile(bad);
    WhenModal([&](QWidget* box) {
      warning = qobject_cast<QMessageBox*>(box)->text();
      WhenModal([&](QWidget* again) {
        title = again->windowTitle();
        qobject_cast<QFileDialog*>(again)->selectFile(good);
        static_cast<QDialog*>(again)->accept();
      });
      qobject_cast<QMessageBox*>(box)->accept();
    });
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(prompter.SaveFile(SaveHAKDialog()), std::optional<std::string>(good.toStdString()));
  EXPECT_EQ(filters, (QStringList{kHAKPackFilter, "All Files (*)"}));
  EXPECT_NE(warning.indexOf("missing"), -1) << warning.toStdString();
  EXPECT_EQ(title, "Save As") << "the platform's title";

  QStringList offered;
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    offered = dialog->selectedFiles();
    dialog->reject();
  });
  EXPECT_EQ(prompter.SaveFile(SaveHAKDialog()), std::nullopt);
  EXPECT_EQ(offered, QStringList{QDir::fromNativeSeparators(good)}) << "the path last chosen is offered again";

  WhenModal([&](QWidget* modal) {
    title = modal->windowTitle();
    offered = qobject_cast<QFileDialog*>(modal)->selectedFiles();
    qobject_cast<QFileDialog*>(modal)->reject();
  });
  EXPECT_EQ(prompter.OpenFile(OpenHAKDialog()), std::nullopt);
  EXPECT_EQ(title, "Locate HAK File");
  EXPECT_NE(offered, QStringList{good}) << "each dialog keeps its own path";
}

// A dialog that the test's action leaves open, or one that never opens, fails the test at once
// with a message that says so, instead of leaving it to hang until ctest gives up.
TEST(WhenModal, FailsFastWhenTheDialogStaysOpenOrNeverOpens) {
  QMessageBox box(QMessageBox::Information, "Stays", "open");
  EXPECT_NONFATAL_FAILURE(
      {
        WhenModal([](QWidget*) {}, 100);
        box.exec();
      },
      "WhenModal: the dialog \"Stays\" (QMessageBox) was still open 100 ms after the test acted on it");
  EXPECT_FALSE(box.isVisible());

  WhenModal([](QWidget*) { ADD_FAILURE() << "acted with no dialog"; });
  EXPECT_NONFATAL_FAILURE(
      tarnwick::testing::TModalCheck().OnTestEnd(*::testing::UnitTest::GetInstance()->current_test_info()),
      "WhenModal: the test ended, and the modal dialog it waited for never opened");
}

std::string Canonical(const QString& path) { return QFileInfo(path).canonicalFilePath().toStdString(); }
std::string Canonical(const std::filesystem::path& path) { return Canonical(QString::fromStdString(path.string())); }

// Every column of the dialog's file list stands inside the view, each as wide as its texts.
bool ShowsEveryColumnWhole(QFileDialog& box) {
  auto* view = box.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!view) return false;
  const QHeaderView* header = view->header();
  for (int column = 0; column < 4; ++column) {
    if (header->isSectionHidden(column)) return false;
    if (header->sectionViewportPosition(column) + header->sectionSize(column) > view->viewport()->width()) return false;
    if (header->sectionSize(column) < static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column)) return false;
  }
  return true;
}

// As the user types it; selectFile() leaves the name box alone while it has the focus.
void TypeFileName(QFileDialog& box, const QString& path) {
  box.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
}

int ListedFiles(QFileDialog& box) {
  auto* view = box.findChild<QTreeView*>(QStringLiteral("treeView"));
  return view ? view->model()->rowCount(view->rootIndex()) : 0;
}

TEST(QtPrompter, FileDialogsShowEveryColumnWholeAndKeepTheirSizeAndPathForTheNextRun) {
  TARNWICK_SKIP_UNDER_WINES_FONTS();
  tarnwick::testing::ClearSettings();
  tarnwick::testing::TTempDir dir;
  const QString pack = QString::fromStdString(tarnwick::testing::TPackBuilder().WriteTo(dir / "a pack.hak").string());
  tarnwick::testing::TPackBuilder().WriteTo(dir / "notes.txt");
  QSize first;
  {
    TQtPrompter prompter(nullptr, QStringLiteral("fmMain"));
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(box, nullptr);
      box->setNameFilter(QStringLiteral("All Files (*)"));
      box->setDirectory(QFileInfo(pack).absolutePath());
      EXPECT_TRUE(QTest::qWaitFor([&] { return ListedFiles(*box) == 2 && ShowsEveryColumnWhole(*box); }))
          << "the Size, Type and Date columns are cut or out of sight";
      first = box->size();
      box->resize(first + QSize(40, 30));
      TypeFileName(*box, pack);
      static_cast<QDialog*>(box)->accept();
    });
    EXPECT_EQ(prompter.OpenFile(OpenHAKDialog()), std::optional<std::string>(pack.toStdString()));
  }

  // The next run's prompter: the dialog opens where and as large as it was left.
  TQtPrompter next(nullptr, QStringLiteral("fmMain"));
  QSize size;
  QStringList offered;
  QString folder;
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QFileDialog*>(modal);
    size = box->size();
    offered = box->selectedFiles();
    folder = box->directory().absolutePath();
    box->reject();
  });
  EXPECT_EQ(next.OpenFile(OpenHAKDialog()), std::nullopt);
  EXPECT_EQ(size, first + QSize(40, 30));
  EXPECT_EQ(offered, QStringList{QDir::fromNativeSeparators(pack)});
  EXPECT_EQ(Canonical(folder), Canonical(dir.Path()));

  // Another window's dialog of the same name keeps its own.
  TQtPrompter other(nullptr, QStringLiteral("fmZEZOrorur"));
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QFileDialog*>(modal);
    size = box->size();
    offered = box->selectedFiles();
    box->reject();
  });
  EXPECT_EQ(other.OpenFile(OpenHAKDialog()), std::nullopt);
  EXPECT_EQ(size, first);
  EXPECT_NE(offered, QStringList{QDir::fromNativeSeparators(pack)});

  QSettings settings;
  settings.sync();
  QFile file(settings.fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << settings.fileName().toStdString();
  EXPECT_TRUE(file.readAll().contains("a pack.hak")) << "the path is kept on disk for the next run";
}

// The Qt dialogs; the messages are only recorded.
class TQuietPrompter : public TQtPrompter {
 public:
  using TQtPrompter::TQtPrompter;
  TAnswer Message(TMessageKind, const std::string& text, TButtons) override {
    Messages.push_back(text);
    return TAnswer::Ok;
  }
  std::vector<std::string> Messages;
};

TEST(QtPrompter, InjectionStartsInTheOpenPacksFolderUntilFilesAreChosenElsewhere) {
  tarnwick::testing::ClearSettings();
  tarnwick::testing::TTempDir dir;
  for (const char* folder : {"a", "b", "c"}) std::filesystem::create_directory(dir / folder);
  const std::string first = tarnwick::testing::TPackBuilder().WriteTo(dir / "a" / "first.hak").string();
  const std::string second = tarnwick::testing::TPackBuilder().WriteTo(dir / "c" / "second.hak").string();
  const QString loose =
      QString::fromStdString(tarnwick::testing::TPackBuilder().WriteTo(dir / "b" / "loose.qqq").string());

  TQuietPrompter prompter(nullptr, QStringLiteral("fmZEZOrorur"));
  TfmZEZOrorur form(nullptr, QRect(100, 50, 520, 560), StandardTypes(), &prompter);
  form.show();
  // Clicks Inject and chooses `file` (nothing: cancels); gives the folder the dialog opened in.
  auto inject = [&](const QString& file) {
    QString opened;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(box, nullptr);
      opened = box->directory().absolutePath();
      if (file.isEmpty()) {
        box->reject();
      } else {
        TypeFileName(*box, file);
        static_cast<QDialog*>(box)->accept();
      }
    });
    form.InjectButton->click();
    return Canonical(opened);
  };

  form.OpenPack(first);
  EXPECT_EQ(inject(loose), Canonical(dir / "a"));
  EXPECT_EQ(prompter.Messages,
            (std::vector<std::string>{"loose.qqq is an unsupported file type.", archive::kInjectFinished}));
  EXPECT_EQ(inject({}), Canonical(dir / "b")) << "where the user chose files last";
  form.OpenPack(second);
  EXPECT_EQ(inject({}), Canonical(dir / "c")) << "another pack starts in its own folder";
}

}  // namespace
}  // namespace tarnwick::ui
