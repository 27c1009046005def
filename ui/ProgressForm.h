// The borderless "Please Wait..." overlay laid over the main window while a pack is written.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

class QFrame;
class QLabel;

namespace tarnwick::ui {

inline constexpr int kOverlayWidth = 185;
inline constexpr int kOverlayHeight = 80;

// Top-left corner of the overlay centred on the main window's outer rectangle; halves round down.
QPoint OverlayPosition(const QRect& mainFrame);

// Owned by the window that writes; placed on the main window's outer rectangle `mainFrame` (its last
// one while it is hidden). Deletes itself when closed.
class TfmProgress : public QWidget {
  Q_OBJECT
 public:
  TfmProgress(QWidget* owner, const QRect& mainFrame);

  QFrame* Panel1;
  QLabel* Label1;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  QRect mainFrame_;
};

}  // namespace tarnwick::ui
