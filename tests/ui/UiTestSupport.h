// Helpers of the ui tests: acting on the modal dialog that a call is about to run.
#pragma once

#include <QApplication>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace tarnwick::testing {

// Runs `act` on the modal dialog once its event loop runs (the dialog a following exec() opens).
inline void WhenModal(std::function<void(QWidget*)> act) {
  QTimer::singleShot(0, qApp, [act = std::move(act)] { act(QApplication::activeModalWidget()); });
}

// Runs `act` at the next pass of the event loop: inside a write, that is the one pass that lets
// the overlay paint.
inline void AtNextPass(std::function<void()> act) {
  QTimer::singleShot(0, qApp, std::move(act));
}

// Forgets what earlier tests left in the test run's settings: the dialogs' last paths and sizes.
inline void ClearSettings() { QSettings().clear(); }

// Deletes what closed windows left for deletion.
inline void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace tarnwick::testing
