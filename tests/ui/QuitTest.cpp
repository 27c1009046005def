// The program ends when its main window closes and at no other moment. While the editor runs, the
// main window is hidden and the editor is a dialog, so each of the real dialogs opened over it is,
// for a moment, the only window of its own on the screen; closing one must not end the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "format/ResTypes.h"
#include "support/PackBuilder.h"
#include "ui/AboutForm.h"
#include "ui/DescriptionForm.h"
#include "ui/MainForm.h"
#include "ui/ZEZOrorurForm.h"

namespace tarnwick::ui {
namespace {

using tarnwick::testing::TPackBuilder;
using tarnwick::testing::WhenModal;

void Press(QWidget* modal, QMessageBox::StandardButton button) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  ASSERT_NE(box, nullptr) << modal->metaObject()->className();
  box->button(button)->click();
}

void Reject(QWidget* modal) { static_cast<QDialog*>(modal)->reject(); }

// Runs the program's event loop as start-up does, and through it File, ZEZ Ororur with every kind of
// dialog the editor opens, the main window's own message while it is still hidden after the editor,
// and the about box; then File, Exit. Only the last may end the loop.
TEST(Quitting, OnlyClosingTheMainWindowEndsTheProgram) {
  tarnwick::testing::ClearSettings();
  tarnwick::testing::TTempDir dir;
  const auto mdl = static_cast<std::uint32_t>(ExtToResType("mdl", StandardTypes()));
  const std::string pack = TPackBuilder().Description("d").Add("a", mdl, "A").WriteTo(dir / "edited.hak").string();
  const std::string side = TPackBuilder().Add("s", mdl, "S").WriteTo(dir / "side.hak").string();
  auto damaged = tarnwick::testing::ReadAll(pack);
  damaged.pop_back();
  tarnwick::testing::WriteAll(dir / "damaged.hak", damaged);

  TfmMain window;  // with the Qt dialogs
  QuitWhenClosed(window);
  std::vector<std::string> events;
  QObject watcher;
  QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &watcher, [&] { events.push_back("last window closed"); });
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &watcher, [&] { events.push_back("quit"); });

  // Opens one dialog over `parent` and closes it as `close` says; afterwards the program runs on and
  // `shown` is still on the screen.
  auto closing = [&](const std::string& what, QWidget* parent, QWidget* shown, const std::function<void(QWidget*)>& close,
                     const std::function<void()>& open) {
    SCOPED_TRACE(what);
    bool opened = false;
    WhenModal([&](QWidget* modal) {
      opened = true;
      EXPECT_EQ(window.isVisible(), parent == &window) << "the main window is hidden behind the editor";
      EXPECT_EQ(modal->parentWidget(), parent) << "its parent is the window that opened it";
      close(modal);
    });
    open();
    // The event loop runs on, as it does before the user's next click: a request to quit that the
    // closing made would end it here (opening the next window at once would withdraw the request).
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(events, std::vector<std::string>{});
  };

  QTimer::singleShot(0, &window, [&] {
    window.show();
    window.LoadChosenPack(1, side);
    WhenModal([&](QWidget* modal) {
      auto* editor = qobject_cast<TfmZEZOrorur*>(modal);
      ASSERT_NE(editor, nullptr);
      auto ok = [](QWidget* box) { Press(box, QMessageBox::Ok); };
      closing("error box", editor, editor, ok, [&] { editor->OpenPack((dir / "missing.hak").string()); });
      closing("not a valid pack", editor, editor, ok, [&] { editor->OpenPack((dir / "damaged.hak").string()); });
      editor->OpenPack(pack);
      ASSERT_TRUE(editor->EditDescButton->isEnabled());
      closing("description dialog, Cancel", editor, editor,
              [](QWidget* dialog) { qobject_cast<TfmDescription*>(dialog)->CancelButton->click(); },
              [&] { editor->EditDescButton->click(); });
      closing("description dialog, Apply", editor, editor,
              [](QWidget* dialog) { qobject_cast<TfmDescription*>(dialog)->ApplyButton->click(); },
              [&] { editor->EditDescButton->click(); });
      ASSERT_TRUE(editor->ApplyButton->isEnabled());
      closing("save question, Escape", editor, editor, [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); },
              [&] { editor->ApplyButton->click(); });
      QListView* list = editor->FileListBox;
      list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
      closing("input box", editor, editor, Reject, [&] { editor->RenameButton->click(); });
      closing("directory picker", editor, editor, Reject, [&] { editor->ExtractButton->click(); });
      closing("file dialog", editor, editor,
              [&](QWidget* dialog) {
                WhenModal(ok);  // "Finished injecting files."
                Reject(dialog);
              },
              [&] { editor->InjectButton->click(); });

      // The editor closes with its "&Cancel" button, dropping the edit; the main window then reloads
      // its side while still hidden, and that pack has been damaged meanwhile.
      tarnwick::testing::WriteAll(side, std::string("no longer a pack"));
      WhenModal([&](QWidget* question) {
        WhenModal([&](QWidget* box) {
          EXPECT_FALSE(window.isVisible());
          EXPECT_EQ(box->parentWidget(), &window) << "the main window's message has the main window as parent";
          EXPECT_EQ(qobject_cast<QMessageBox*>(box)->text(), "ERROR: Not a valid HAK file.");
          Press(box, QMessageBox::Ok);
        });
        Press(question, QMessageBox::No);
      });
      editor->CancelButton->click();
    });
    window.findChild<QAction*>("ZEZOrorur1")->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(events, std::vector<std::string>{});

    closing("about box", &window, &window, [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); },
            [&] { window.findChild<QAction*>("About1")->trigger(); });

    events.push_back("File, Exit");
    window.findChild<QAction*>("Exit1")->trigger();
  });
  QCoreApplication::exec();
  EXPECT_EQ(events, (std::vector<std::string>{"File, Exit", "last window closed", "quit"}));
}

}  // namespace
}  // namespace tarnwick::ui
