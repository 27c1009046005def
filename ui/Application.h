// The application object: the program's font and the top-level report of errors from handlers.
#pragma once

#include <QApplication>
#include <functional>
#include <string>

namespace tarnwick::ui {

// Every handler's std::exception ends up here: its text is shown in an "Error" message box and the
// event loop goes on. What the failed command had locked was already restored by its guards.
class TApplication : public QApplication {
  Q_OBJECT
 public:
  using TErrorReport = std::function<void(const std::string& text)>;

  TApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Replaces the message box, for tests.
  void SetErrorReport(TErrorReport report) { report_ = std::move(report); }
  void ReportError(const std::string& text);

 private:
  TErrorReport report_;
};

// Sets the dialog font of the windows: DejaVu Sans Condensed at 11 pixels, 13-pixel lines.
void SetProgramFont(QApplication& application);

// The window a dialog that no particular window opens (the error report) stands over: the modal
// dialog that runs, else the active window, else the program's main window, hidden or not. Never
// none while the main window exists, so such a dialog is never a window of its own whose closing
// could look like the program's last window closing.
QWidget* DialogParent();

// Runs `handler`; an exception goes to the application's error report instead of through Qt.
// Handlers connected to widget signals run through this, so no exception unwinds Qt's own frames.
void RunHandler(const std::function<void()>& handler);

}  // namespace tarnwick::ui
