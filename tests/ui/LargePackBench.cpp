// Times the windows on a pack of 100,000 resources: loading a side, Select All, Toggle Selection,
// painting the list, and the editor's list fill and Select All. Prints the median of several runs.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "ui/Application.h"
#include "ui/MainForm.h"
#include "support/PackBuilder.h"
#include "format/ResTypes.h"
#include "support/ScriptedPrompter.h"
#include "ui/ZEZOrorurForm.h"

namespace {

using namespace tarnwick;

double MedianMs(int runs, const std::function<void()>& prepare, const std::function<void()>& act) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    QElapsedTimer timer;
    timer.start();
    act();
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ui::TApplication application(argc, argv);
  ui::SetProgramFont(application);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = 5;

  testing::TTempDir dir;
  testing::TPackBuilder builder;
  const std::uint32_t mdl = static_cast<std::uint32_t>(ExtToResType("mdl"));
  for (int i = 0; i < count; ++i) builder.Add("res" + std::to_string(i), mdl, "x");
  const std::string path = builder.WriteTo(dir / "large.hak").string();

  testing::TScriptedPrompter prompter;
  ui::TfmMain window(&prompter);
  window.show();
  auto* load = window.findChild<QPushButton*>("LoadHAK1Button");
  auto* list = window.findChild<QListView*>("HAK1FileList");
  auto* selectAll = window.findChild<QAction*>("SelectAll1");
  auto* toggle = window.findChild<QAction*>("oggleSelection1");
  auto nothing = [] {};

  std::printf("%d resources, median of %d runs\n", count, runs);
  std::printf("main window: load into side 1      %8.1f ms\n",
              MedianMs(runs, [&] { prompter.Text(path); }, [&] { load->click(); QCoreApplication::processEvents(); }));
  std::printf("main window: Select All            %8.1f ms\n",
              MedianMs(runs, nothing, [&] { selectAll->trigger(); QCoreApplication::processEvents(); }));
  std::printf("main window: Toggle Selection      %8.1f ms\n",
              MedianMs(runs, nothing, [&] { toggle->trigger(); QCoreApplication::processEvents(); }));
  std::printf("main window: scroll to end + paint %8.1f ms\n", MedianMs(runs, [&] { list->scrollToTop(); }, [&] {
                list->scrollToBottom();
                list->viewport()->grab();
              }));

  ui::TfmZEZOrorur editor(&window, window.frameGeometry(), &prompter);
  editor.show();
  auto* browse = editor.findChild<QToolButton*>("BrowseButton");
  auto* fileList = editor.findChild<QListView*>("FileListBox");
  std::printf("editor: open and fill the list     %8.1f ms\n",
              MedianMs(runs, [&] { prompter.Text(path); }, [&] { browse->click(); QCoreApplication::processEvents(); }));
  std::printf("editor: Select All (Ctrl+A)        %8.1f ms\n",
              MedianMs(runs, [&] { fileList->clearSelection(); }, [&] {
                QTest::keyClick(fileList, Qt::Key_A, Qt::ControlModifier);
                QCoreApplication::processEvents();
              }));
  std::printf("(side 1 shows %d lines, the editor %d, %lld of them selected, Delete %s)\n", list->model()->rowCount(),
              fileList->model()->rowCount(),
              static_cast<long long>(fileList->selectionModel()->selectedRows().size()),
              editor.findChild<QPushButton*>("DeleteButton")->isEnabled() ? "enabled" : "disabled");
  return 0;
}
