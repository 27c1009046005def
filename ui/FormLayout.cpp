// The layout helpers of the windows.
#include "ui/FormLayout.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace tarnwick::ui {

QLabel* AutoLabel(QWidget* parent, const QString& name, const QString& caption, int left, int top) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QPushButton* Button(QWidget* parent, const QString& name, const QString& caption, int left, int top, int width,
                    int height) {
  auto* button = Place(new QPushButton(caption, parent), name, left, top, width, height);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

QPoint CentredPosition(const QRect& area, const QSize& frame) {
  // A window larger than the area stands at its top left corner, so that its title bar and menu bar
  // stay reachable and only the bottom or right edge is cut off.
  return {std::max(area.left(), area.left() + (area.width() - frame.width()) / 2),
          std::max(area.top(), area.top() + (area.height() - frame.height()) / 2)};
}

QPoint BesidePosition(const QRect& area, const QRect& owner, const QSize& frame) {
  const int roomRight = area.right() - owner.right();
  const int roomLeft = owner.left() - area.left();
  int left = 0;
  if (roomRight >= frame.width())
    left = owner.right() + 1;
  else if (roomLeft >= frame.width())
    left = owner.left() - frame.width();
  else
    left = roomRight >= roomLeft ? area.right() + 1 - frame.width() : area.left();
  left = std::max(area.left(), std::min(left, area.right() + 1 - frame.width()));
  const int top = std::max(area.top(), std::min(owner.top(), area.bottom() + 1 - frame.height()));
  return {left, top};
}

namespace {

void PlaceCentred(QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QPoint place = CentredPosition(screen->availableGeometry(), window.frameGeometry().size());
  if (place != window.frameGeometry().topLeft()) window.move(place);
}

// A window manager tells a window its frame (title bar, borders) only once it has mapped it, so the
// first placement counts the inside of the window alone. At the window's first exposure the frame
// is known, and the window is placed again with it: a title bar above the screen's top would
// otherwise be out of reach.
class TPlaceWhenFramed : public QObject {
 public:
  static constexpr char kName[] = "PlaceWhenFramed";

  TPlaceWhenFramed(QWidget& window, QWindow& handle) : QObject(&window), window_(window), handle_(handle) {
    setObjectName(QString::fromLatin1(kName));
    handle_.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &handle_ && event->type() == QEvent::Expose && handle_.isExposed()) {
      handle_.removeEventFilter(this);
      PlaceCentred(window_);
      deleteLater();
    }
    return false;
  }

 private:
  QWidget& window_;
  QWindow& handle_;
};

}  // namespace

void CentreOnScreen(QWidget& window) {
  PlaceCentred(window);
  QWindow* handle = window.windowHandle();
  if (handle && !handle->isExposed() &&
      !window.findChild<QObject*>(QString::fromLatin1(TPlaceWhenFramed::kName), Qt::FindDirectChildrenOnly))
    new TPlaceWhenFramed(window, *handle);
}

TFittingButton::TFittingButton(const QStringList& texts, QWidget* parent)
    : QPushButton(texts.value(0), parent), texts_(texts) {
  setAccessibleName(texts_.value(0));
  setMinimumWidth(1);
}

// The button's own hint, for the whole caption however short the one shown now.
int TFittingButton::WidthFor(const QString& text) const {
  return QPushButton::sizeHint().width() - fontMetrics().horizontalAdvance(this->text()) +
         fontMetrics().horizontalAdvance(text);
}

QSize TFittingButton::sizeHint() const {
  QSize hint = QPushButton::sizeHint();
  hint.setWidth(WidthFor(texts_.value(0)));
  return hint;
}

void TFittingButton::resizeEvent(QResizeEvent* event) {
  QString fitting = texts_.isEmpty() ? QString() : texts_.back();
  for (const QString& text : texts_)
    if (WidthFor(text) <= width()) {
      fitting = text;
      break;
    }
  if (fitting != text()) setText(fitting);
  QPushButton::resizeEvent(event);
}

}  // namespace tarnwick::ui

