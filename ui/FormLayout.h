// The pieces the windows' layouts are built from: a named control at its place (or with its
// accessible name, in a laid-out window), a label as large as its caption, a push button as the
// windows have it, and centring a window on its screen.
#pragma once

#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QResizeEvent;

namespace tarnwick::ui {

// Names `widget` and puts it at the rectangle, in its parent's coordinates.
template <typename TWidget>
TWidget* Place(TWidget* widget, const QString& name, int left, int top, int width, int height) {
  widget->setObjectName(name);
  widget->setGeometry(left, top, width, height);
  return widget;
}

// Names `widget` and gives it its accessible name, for a window laid out by layouts.
template <typename TWidget>
TWidget* Named(TWidget* widget, const QString& name, const QString& accessible) {
  widget->setObjectName(name);
  widget->setAccessibleName(accessible);
  return widget;
}

// A label at (left, top), as large as its caption.
QLabel* AutoLabel(QWidget* parent, const QString& name, const QString& caption, int left, int top);

// A push button that shows the hand-pointer cursor and is no default button: it answers neither
// Enter nor Escape.
QPushButton* Button(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width,
                    int height);

// Where a window's frame of `frame` stands centred in `area`, the available part of a screen: never
// above or left of it, also when the window is larger than the area.
QPoint CentredPosition(const QRect& area, const QSize& frame);

// Centres a top-level widget on the available area of the screen it is on, as CentredPosition does.
void CentreOnScreen(QWidget& window);

// Where a window's frame of `frame` stands beside the window framed by `owner` in `area`, the
// available part of a screen: to its right when the area has room there, else to its left when it
// has room there, else on the roomier side, kept inside the area; level with the owner's top as far
// as the area allows.
QPoint BesidePosition(const QRect& area, const QRect& owner, const QSize& frame);

// A push button whose caption shortens to fit the room the layout gives it: the first of `texts`
// (the whole caption, also its accessible name) where there is room, else the first shorter one
// that fits. It asks for the whole caption's room, so that it grows back when the room comes back.
class TFittingButton : public QPushButton {
 public:
  explicit TFittingButton(const QStringList& texts, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int WidthFor(const QString& text) const;
  QStringList texts_;
};

}  // namespace tarnwick::ui
