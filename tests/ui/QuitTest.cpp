// The program ends when its main window closes and at no other moment. While the editor runs, the
// main window is hidden and the editor is a dialog, so each of the real dialogs opened over it is,
// for a moment, the only window of its own on the screen; closing one must not end the program.
// Merge Packs is a window of its own beside the main window: closing it never ends the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "support/PackBuilder.h"
#include "ui/AboutForm.h"
#include "ui/DescriptionForm.h"
#include "ui/MainForm.h"
#include "ui/MergeForm.h"
#include "ui/ProgressForm.h"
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

// What the event loop tells of the program's end, in order.
struct TEndWatch {
  TEndWatch() {
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &Watcher,
                     [this] { Events.push_back("last window closed"); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &Watcher, [this] { Events.push_back("quit"); });
  }
  std::vector<std::string> Events;
  QObject Watcher;
};

// Runs the program's event loop as start-up does, and through it File, ZEZ Ororur with every kind of
// dialog the editor opens, the main window's own message while it is still hidden after the editor,
// and the about box; then File, Exit. Only the last may end the loop.
TEST(Quitting, OnlyClosingTheMainWindowEndsTheProgram) {
  tarnwick::testing::ClearSettings();
  tarnwick::testing::TTempDir dir;
  const auto mdl = StandardTypeOf("mdl");
  const std::string pack = TPackBuilder().Description("d").Add("a", mdl, "A").WriteTo(dir / "edited.hak").string();
  const std::string side = TPackBuilder().Add("s", mdl, "S").WriteTo(dir / "side.hak").string();
  auto damaged = tarnwick::testing::ReadAll(pack);
  damaged.pop_back();
  tarnwick::testing::WriteAll(dir / "damaged.hak", damaged);

  TfmMain window;  // with the Qt dialogs
  QuitWhenClosed(window);
  TEndWatch end;
  std::vector<std::string>& events = end.Events;

  // Opens one dialog over `parent` and closes it as `close` says; afterwards the program runs on and
  // `shown` is still on the screen.
  auto closing = [&](const std::string& what, QWidget* parent, QWidget* shown,
                     const std::function<void(QWidget*)>& close, const std::function<void()>& open) {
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
      closing(
          "description dialog, Cancel", editor, editor,
          [](QWidget* dialog) { qobject_cast<TfmDescription*>(dialog)->CancelButton->click(); },
          [&] { editor->EditDescButton->click(); });
      closing(
          "description dialog, Apply", editor, editor,
          [](QWidget* dialog) { qobject_cast<TfmDescription*>(dialog)->ApplyButton->click(); },
          [&] { editor->EditDescButton->click(); });
      ASSERT_TRUE(editor->ApplyButton->isEnabled());
      closing(
          "save question, Escape", editor, editor, [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); },
          [&] { editor->ApplyButton->click(); });
      QListView* list = editor->FileListBox;
      list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
      closing("input box", editor, editor, Reject, [&] { editor->RenameButton->click(); });
      closing("directory picker", editor, editor, Reject, [&] { editor->ExtractButton->click(); });
      closing(
          "file dialog", editor, editor,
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
          EXPECT_EQ(qobject_cast<QMessageBox*>(box)->text().toStdString(),
                    "ERROR: Not a valid HAK file.\n\n" + tarnwick::ReadPack(side).Reason());
          Press(box, QMessageBox::Ok);
        });
        Press(question, QMessageBox::No);
      });
      editor->CancelButton->click();
    });
    window.findChild<QAction*>("ZEZOrorur1")->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(events, std::vector<std::string>{});

    closing(
        "about box", &window, &window, [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); },
        [&] { window.findChild<QAction*>("About1")->trigger(); });

    events.push_back("File, Exit");
    window.findChild<QAction*>("Exit1")->trigger();
  });
  QCoreApplication::exec();
  EXPECT_EQ(events, (std::vector<std::string>{"File, Exit", "last window closed", "quit"}));
}

// Merge Packs closed by its Close button, by its close box after its real question, and while the
// main window is hidden behind the editor: the program runs on each time. File, Exit while it writes
// a merged pack is refused by its real message and ends nothing; once the write is cancelled, File,
// Exit closes it first and then ends the program.
TEST(Quitting, ClosingMergePacksNeverEndsTheProgram) {
  tarnwick::testing::ClearSettings();
  tarnwick::testing::TTempDir dir;
  const auto mdl = StandardTypeOf("mdl");
  const std::string top = TPackBuilder().Add("a", mdl, "top").WriteTo(dir / "top.hak").string();
  const std::string base = TPackBuilder().Add("a", mdl, "base").Add("b", mdl, "B").WriteTo(dir / "base.hak").string();

  TfmMain window;  // with the Qt dialogs
  QuitWhenClosed(window);
  TEndWatch end;
  std::vector<std::string>& events = end.Events;
  auto merge = [&] { return window.findChild<TfmMerge*>(); };
  // Opens Merge Packs on the stack, the comparison of its copies done.
  auto open = [&](const std::vector<std::string>& packs) {
    window.findChild<QAction*>("MergePacks1")->trigger();
    ASSERT_NE(merge(), nullptr);
    merge()->AddPacks(packs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !merge()->Checking(); }));
  };
  // After the closing, the event loop runs on as it does before the user's next click.
  auto runsOn = [&](const std::string& what) {
    SCOPED_TRACE(what);
    QCoreApplication::processEvents();
    tarnwick::testing::FlushDeletes();
    EXPECT_EQ(merge(), nullptr) << "Merge Packs is closed";
    EXPECT_EQ(events, std::vector<std::string>{});
  };

  std::atomic<bool> reached = false, release = false;
  QTimer::singleShot(0, &window, [&] {
    window.show();
    open({});
    merge()->CloseButton->click();
    runsOn("Close button");
    EXPECT_TRUE(window.isVisible());

    open({top, base});
    merge()->PrepareResourceMenu(0);
    merge()->ResourceMenu->findChild<QAction*>("UseCopy1")->trigger();
    WhenModal([&](QWidget* box) {
      EXPECT_EQ(box->parentWidget(), merge());
      Press(box, QMessageBox::No);
    });
    EXPECT_FALSE(merge()->close());
    EXPECT_TRUE(merge()->isVisible());
    WhenModal([&](QWidget* box) { Press(box, QMessageBox::Yes); });
    EXPECT_TRUE(merge()->close());
    runsOn("close box, after the question");
    EXPECT_TRUE(window.isVisible());

    open({top});
    WhenModal([&](QWidget* modal) {
      auto* editor = qobject_cast<TfmZEZOrorur*>(modal);
      ASSERT_NE(editor, nullptr);
      EXPECT_FALSE(window.isVisible());
      EXPECT_TRUE(merge()->close());
      runsOn("while the main window is hidden behind the editor");
      EXPECT_TRUE(editor->isVisible());
      editor->close();
    });
    window.findChild<QAction*>("ZEZOrorur1")->trigger();
    EXPECT_TRUE(window.isVisible());

    open({top, base});
    // While the worker waits after the first bytes, the event loop goes on: File, Exit is refused by
    // Merge Packs, and its overlay's Cancel ends the write.
    merge()->WatchWrite([&](std::uint64_t, std::uint64_t) {
      if (reached.exchange(true)) return;
      QMetaObject::invokeMethod(
          &window,
          [&] {
            WhenModal([&](QWidget* box) {
              EXPECT_EQ(box->parentWidget(), merge());
              EXPECT_EQ(qobject_cast<QMessageBox*>(box)->text(),
                        "The merged pack is still being written. Click Cancel to stop it first.");
              Press(box, QMessageBox::Ok);
            });
            window.findChild<QAction*>("Exit1")->trigger();
            QCoreApplication::processEvents();
            EXPECT_TRUE(window.isVisible());
            EXPECT_NE(merge(), nullptr);
            if (merge()) {
              EXPECT_TRUE(merge()->isVisible());
              if (auto* overlay = merge()->findChild<TfmProgress*>()) overlay->JobCancelButton->click();
            }
            EXPECT_EQ(events, std::vector<std::string>{});
            release = true;
          },
          Qt::QueuedConnection);
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    WhenModal([&](QWidget* dialog) {
      qobject_cast<QFileDialog*>(dialog)->selectFile(QString::fromStdString((dir / "merged.hak").string()));
      static_cast<QDialog*>(dialog)->accept();
    });
    merge()->MergeButton->click();
    EXPECT_TRUE(reached.load());
    EXPECT_FALSE(merge()->Writing());
    EXPECT_FALSE(std::filesystem::exists(dir / "merged.hak")) << "cancelled";

    events.push_back("File, Exit");
    window.findChild<QAction*>("Exit1")->trigger();
  });
  QCoreApplication::exec();
  release = true;
  EXPECT_EQ(events, (std::vector<std::string>{"File, Exit", "last window closed", "quit"}));
  EXPECT_EQ(merge(), nullptr) << "File, Exit closed Merge Packs first";
}

}  // namespace
}  // namespace tarnwick::ui
