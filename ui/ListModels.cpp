// The side model, the lines model and the line delegate.
#include "ui/ListModels.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <algorithm>
#include <cmath>

#include "format/Text.h"
#include "ui/UiText.h"

namespace tarnwick::ui {

QString ResourceToolTip(std::uint32_t resType, std::uint32_t size) {
  return size == 1 ? QStringLiteral("Type %1, 1 byte").arg(resType)
                   : QStringLiteral("Type %1, %2 bytes").arg(resType).arg(size);
}

namespace {

// WCAG's relative luminance of an sRGB colour.
double Luminance(const QColor& colour) {
  auto linear = [](double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

constexpr double kMinimumContrast = 4.5;

}  // namespace

double ContrastRatio(const QColor& first, const QColor& second) {
  const double a = Luminance(first);
  const double b = Luminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ConflictColour(const QPalette& palette, bool alternatingRows) {
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  const QColor alternate = palette.color(QPalette::Active, QPalette::AlternateBase);
  auto contrast = [&](const QColor& colour) {
    const double onBase = ContrastRatio(colour, base);
    return alternatingRows ? std::min(onBase, ContrastRatio(colour, alternate)) : onBase;
  };
  // Dark text where black stands out more than white does, light text otherwise.
  const double ground = Luminance(base);
  const bool lightGround = (ground + 0.05) / 0.05 >= 1.05 / (ground + 0.05);
  QColor red = lightGround ? QColor(0xB0, 0x10, 0x10) : QColor(0xFF, 0x80, 0x80);
  // A ground of a middle grey or a strong hue may need the red darker or lighter still; at the end
  // of that road are black and white, one of which always has the contrast against Base.
  const int step = lightGround ? -8 : 8;
  for (int lightness = red.lightness(); contrast(red) < kMinimumContrast;) {
    lightness = std::clamp(lightness + step, 0, 255);
    red = QColor::fromHsl(0, red.hslSaturation(), lightness);
    if (lightness == 0 || lightness == 255) break;
  }
  return red;
}

QColor ConflictColour(bool alternatingRows) { return ConflictColour(QGuiApplication::palette(), alternatingRows); }

QColor ChangedColour(const QPalette& palette) {
  const QColor text = palette.color(QPalette::Active, QPalette::Text);
  const double ink = Luminance(text);
  // A light ground where dark text stands out on white more than light text does on black.
  const bool darkText = (1.05 / (ink + 0.05)) >= ((ink + 0.05) / 0.05);
  QColor amber = darkText ? QColor(0xFF, 0xDE, 0xA0) : QColor(0x6B, 0x4A, 0x00);
  // Text of a middle grey needs the ground lighter or darker still; white and black end the road.
  const int step = darkText ? 8 : -8;
  for (int lightness = amber.lightness(); ContrastRatio(amber, text) < kMinimumContrast;) {
    lightness = std::clamp(lightness + step, 0, 255);
    amber = QColor::fromHsl(amber.hslHue(), amber.hslSaturation(), lightness);
    if (lightness == 0 || lightness == 255) break;
  }
  return amber;
}

TSideModel::TSideModel(combine::TCombiner& combiner, int side, QObject* parent)
    : QAbstractListModel(parent), combiner_(combiner), side_(side) {
  rows_ = static_cast<int>(combiner_.Side(side_).Records.size());
}

int TSideModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant TSideModel::data(const QModelIndex& index, int role) const {
  const combine::TSide& side = combiner_.Side(side_);
  const auto row = static_cast<std::size_t>(index.row());
  if (!index.isValid() || row >= side.Records.size()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return FromUtf8(Cp1252ToUtf8(side.Records[row].FileName));
    case Qt::CheckStateRole:
      return row < side.Ticks.size() && side.Ticks[row] ? Qt::Checked : Qt::Unchecked;
    case Qt::ToolTipRole:
      return ResourceToolTip(side.Records[row].ResType, side.Records[row].ResourceSize);
    case Qt::FontRole:
    case Qt::ForegroundRole: {
      const std::vector<bool>& conflicts = combiner_.Conflicts(side_);
      if (row >= conflicts.size() || !conflicts[row]) return {};
      if (role == Qt::ForegroundRole) return ConflictColour();
      // Only the weight is set, so the list's own font fills in the rest.
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    default:
      return {};
  }
}

bool TSideModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rows_) return false;
  combiner_.SetTicked(side_, static_cast<std::size_t>(index.row()), value.value<Qt::CheckState>() == Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags TSideModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void TSideModel::Reload() {
  beginResetModel();
  rows_ = static_cast<int>(combiner_.Side(side_).Records.size());
  endResetModel();
}

void TSideModel::LinesChanged() {
  if (rows_ > 0)
    emit dataChanged(index(0), index(rows_ - 1),
                     {Qt::DisplayRole, Qt::CheckStateRole, Qt::FontRole, Qt::ForegroundRole, Qt::ToolTipRole});
}

int TLinesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant TLinesModel::data(const QModelIndex& index, int role) const {
  const auto row = static_cast<std::size_t>(index.row());
  if (!index.isValid() || row >= lines_.size()) return {};
  if (role == Qt::DisplayRole) return FromUtf8(lines_[row]);
  if (role == Qt::ToolTipRole && toolTip_) return toolTip_(row);
  return {};
}

void TLinesModel::SetLines(std::vector<std::string> lines) {
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

namespace {

class TListStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return kLineHeight - 2;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// True for Windows' own style, which draws a selected line's text in the text colour over its pale
// highlight rather than in the palette's highlighted-text colour (white there, and unreadable).
bool SelectedTextInTextColour(const QStyle* style) {
  while (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) style = proxy->baseStyle();
  return style && style->name().compare(QStringLiteral("windowsvista"), Qt::CaseInsensitive) == 0;
}

}  // namespace

QStyle* ListStyle() {
  // One for the whole program, parented to the application so it outlives every list.
  static QPointer<TListStyle> style;
  if (!style) {
    style = new TListStyle;
    style->setParent(QCoreApplication::instance());
  }
  return style;
}

QSize TLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(kLineHeight);
  return size;
}

void TLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem line = option;
  initStyleOption(&line, index);
  const QWidget* widget = line.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &line, widget);
  const QString text = line.text;
  line.text.clear();
  style->drawControl(QStyle::CE_ItemViewItem, &line, painter, widget);
  if (text.isEmpty()) return;

  // The style's own margins. Centred, the text would reach the line's last row of pixels, which the
  // focus frame of the current line covers: it ends one row above instead.
  const QFontMetrics metrics(line.font);
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  QRect area = textRect.adjusted(margin, 0, -margin, 0);
  const int centred = area.top() + (area.height() - metrics.height()) / 2;
  area.setTop(std::min(centred, option.rect.bottom() - metrics.height()));
  area.setHeight(metrics.height());

  QPalette::ColorGroup group = QPalette::Disabled;
  if (line.state & QStyle::State_Enabled)
    group = (line.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
  const QPalette::ColorRole role = (line.state & QStyle::State_Selected) && !SelectedTextInTextColour(style)
                                       ? QPalette::HighlightedText
                                       : QPalette::Text;
  const Qt::Alignment horizontal =
      QStyle::visualAlignment(line.direction, line.displayAlignment) & Qt::AlignHorizontal_Mask;
  painter->save();
  painter->setClipRect(option.rect);
  painter->setFont(line.font);
  painter->setPen(line.palette.color(group, role));
  painter->drawText(area, static_cast<int>(horizontal | Qt::AlignTop | Qt::TextSingleLine),
                    metrics.elidedText(text, line.textElideMode, area.width()));
  painter->restore();
}

}  // namespace tarnwick::ui
