// The progress overlay and its placement.
#include "ui/ProgressForm.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <algorithm>

namespace tarnwick::ui {

QPoint OverlayPosition(const QRect& mainFrame) {
  return {mainFrame.left() + mainFrame.width() / 2 - kOverlayWidth / 2,
          mainFrame.top() + mainFrame.height() / 2 - kOverlayHeight / 2};
}

TfmProgress::TfmProgress(QWidget* owner, const QRect& mainFrame)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      mainFrame_(mainFrame) {
  setObjectName(QStringLiteral("fmProgress"));
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(kOverlayWidth, kOverlayHeight);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 0, kOverlayWidth, kOverlayHeight);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(1);
  Panel1->setAutoFillBackground(true);
  QPalette panelPalette = Panel1->palette();
  panelPalette.setColor(QPalette::Window, Qt::black);
  Panel1->setPalette(panelPalette);

  Label1 = new QLabel(QStringLiteral("Please Wait..."), Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont font = Label1->font();
  font.setBold(true);
  font.setPixelSize(16);
  Label1->setFont(font);
  QPalette labelPalette = Label1->palette();
  labelPalette.setColor(QPalette::WindowText, Qt::white);
  Label1->setPalette(labelPalette);
  // The caption keeps its place; a font wider than the one the box was drawn for widens the label
  // rather than clipping the words.
  Label1->setGeometry(40, 32, std::max(111, Label1->sizeHint().width()), 20);
}

void TfmProgress::FormShow() { move(OverlayPosition(mainFrame_)); }

void TfmProgress::showEvent(QShowEvent* event) {
  FormShow();
  QWidget::showEvent(event);
}

}  // namespace tarnwick::ui
