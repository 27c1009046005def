// Times the windows on a large pack on the offscreen platform: loading it into a side of the main
// window, Select All, Toggle Selection, and opening it in the editor window, each until the window
// has processed its events and painted.
//
//   bench_ui PACK [--runs N]
//
// Prints one line per measurement: what, median milliseconds, peak resident KiB of the process.
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QToolButton>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "ui/MainForm.h"
#include "SilentPrompter.h"
#include "ui/ZEZOrorurForm.h"

using tarnwick::bench::MedianMs;
using tarnwick::bench::PeakKiB;

namespace {

// The command, then everything it queued, including the repaint of the window.
template <typename TCommand>
void RunAndPaint(QWidget& window, TCommand&& command) {
  command();
  QApplication::processEvents();
  window.repaint();
}

void Report(const char* what, double ms) { std::printf("%s\t%.3f\t%ld\n", what, ms, PeakKiB()); }

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication application(argc, argv);
  try {
    if (argc < 2) throw std::runtime_error("usage: bench_ui PACK [--runs N]");
    const std::string pack = argv[1];
    int runs = 5;
    if (argc >= 4 && std::string(argv[2]) == "--runs") runs = std::max(1, std::stoi(argv[3]));

    tarnwick::bench::TSilentPrompter prompter;
    prompter.OpenPath = pack;
    tarnwick::ui::TfmMain main(&prompter);
    main.show();
    QApplication::processEvents();

    // A fresh record array each time, so the list is reset as for a pack loaded anew.
    Report("main window: load into a side", MedianMs(runs, [&] {
             RunAndPaint(main, [&] { main.LoadHAK1Button->click(); });
           }));
    if (prompter.Messages > 0 || main.HAK1FileList->model()->rowCount() == 0)
      throw std::runtime_error("the main window refused " + pack);
    Report("main window: Select All", MedianMs(runs, [&] { RunAndPaint(main, [&] { main.SelectAll1->trigger(); }); }));
    Report("main window: Toggle Selection",
           MedianMs(runs, [&] { RunAndPaint(main, [&] { main.oggleSelection1->trigger(); }); }));
    main.hide();

    Report("editor window: open and fill its list", MedianMs(runs, [&] {
             tarnwick::ui::TfmZEZOrorur editor(nullptr, QRect(0, 0, 507, 530), tarnwick::StandardTypes(), &prompter);
             editor.show();
             QApplication::processEvents();
             RunAndPaint(editor, [&] { editor.BrowseButton->click(); });
             if (editor.FileListBox->model()->rowCount() == 0) throw std::runtime_error("the editor refused " + pack);
           }));
    return prompter.Messages > 0 ? 1 : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_ui: %s\n", error.what());
    return 1;
  }
}
