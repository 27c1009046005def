// The top-level error report and the program's font.
#include "ui/Application.h"

#include <QMainWindow>
#include <QMessageBox>
#include <exception>

#include "ui/UiText.h"

namespace tarnwick::ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ReportError(error.what());
  } catch (...) {
    ReportError("Unknown error.");
  }
  return false;
}

void TApplication::ReportError(const std::string& text) {
  if (report_) {
    report_(text);
    return;
  }
  QMessageBox::critical(DialogParent(), QStringLiteral("Error"), FromUtf8(text));
}

QWidget* DialogParent() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(window)) return window;
  return nullptr;
}

void SetProgramFont(QApplication& application) {
  // The condensed face keeps the captions about as wide as the layout's positions expect.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStretch(QFont::SemiCondensed);
  font.setPixelSize(11);
  application.setFont(font);
}

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
      application->ReportError(error.what());
    else
      QMessageBox::critical(DialogParent(), QStringLiteral("Error"), FromUtf8(error.what()));
  }
}

}  // namespace tarnwick::ui
