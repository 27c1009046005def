// The preview pane and the viewer of each copy; the decoding is PreviewDecode.cpp's.
#include "ui/Preview.h"

#include <QAbstractTableModel>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <variant>

#include "analysis/DeepDiff.h"
#include "contents/GffJson.h"
#include "contents/Png.h"
#include "contents/Texture.h"
#include "ui/FormLayout.h"
#include "format/Text.h"
#include "ui/ListModels.h"
#include "platform/Place.h"
#include "prompt/Prompter.h"
#include "ui/QtPrompter.h"
#include "ui/UiText.h"

namespace tarnwick::ui {
namespace {

using contents::TViewer;

// A 2DA table as a grid: its labels down the side, its columns across, changed cells marked.
class TTwoDAModel : public QAbstractTableModel {
 public:
  TTwoDAModel(QObject* parent, std::shared_ptr<const contents::TTwoDA> table, contents::TChangedCells changed)
      : QAbstractTableModel(parent), table_(std::move(table)), changed_(std::move(changed)) {}
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(table_->RowCount());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(table_->ColumnCount());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const auto row = static_cast<std::size_t>(index.row()), column = static_cast<std::size_t>(index.column());
    if (role == Qt::DisplayRole) {
      const std::string_view cell = table_->Cell(row, column);
      return cell.empty() ? QStringLiteral("****") : FromUtf8(Cp1252ToUtf8(cell));
    }
    // A changed cell's ground and text follow the palette, so that it reads on a dark one too.
    if (role == Qt::BackgroundRole && changed_.Changed(row, column))
      return ChangedColour(QGuiApplication::palette());
    if (role == Qt::ForegroundRole && changed_.Changed(row, column))
      return QGuiApplication::palette().color(QPalette::Active, QPalette::Text);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    const auto at = static_cast<std::size_t>(section);
    return orientation == Qt::Horizontal ? FromUtf8(Cp1252ToUtf8(table_->Columns()[at]))
                                         : FromUtf8(Cp1252ToUtf8(table_->Label(at)));
  }

 private:
  std::shared_ptr<const contents::TTwoDA> table_;
  contents::TChangedCells changed_;
};

// A talk table as a grid: id, text and sound of every entry, as the engine shows them. The texts of
// the western languages are windows-1252; the others' are shown byte for byte the same way.
class TTalkModel : public QAbstractTableModel {
 public:
  TTalkModel(QObject* parent, std::shared_ptr<const contents::TTlk> table)
      : QAbstractTableModel(parent), table_(std::move(table)) {}
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(table_->Count());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
  QVariant data(const QModelIndex& index, int role) const override {
    const auto id = static_cast<std::size_t>(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
      switch (index.column()) {
        case 0:
          return QString::number(id);
        case 1: {
          QString text = FromUtf8(Cp1252ToUtf8(table_->Text(id)));
          // One line a row in the grid; the whole text in the tool tip.
          return role == Qt::DisplayRole ? text.replace(QLatin1Char('\n'), QChar(0x21B5)) : text;
        }
        default:
          return FromUtf8(Cp1252ToUtf8(table_->Sound(id)));
      }
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    static const char* const kNames[] = {"Id", "Text", "Sound"};
    return QString::fromLatin1(kNames[section]);
  }

 private:
  std::shared_ptr<const contents::TTlk> table_;
};

// Keeps the rows whose id, text or sound holds the filter's text, letter case ignored.
class TTalkFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void SetText(const QString& text) {
    text_ = text;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    if (text_.isEmpty()) return true;
    for (int column = 0; column < 3; ++column) {
      const QString cell = sourceModel()->index(row, column, parent).data(Qt::ToolTipRole).toString();
      if (cell.contains(text_, Qt::CaseInsensitive)) return true;
    }
    return false;
  }

 private:
  QString text_;
};

QString Floats(std::span<const float> values) {
  QStringList parts;
  for (float value : values) parts << FromUtf8(contents::ShortestText(value));
  return parts.join(QStringLiteral(", "));
}

QString Single(std::string_view bytes) { return FromUtf8(Cp1252ToUtf8(bytes)); }

QString ValueText(const contents::TGffValue& value) {
  using namespace contents;
  return std::visit(
      [](const auto& v) -> QString {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
          return FromUtf8(contents::ShortestText(v));  // every digit needed to read it back
        else if constexpr (std::is_integral_v<T>)
          return QString::number(v);
        else if constexpr (std::is_same_v<T, TGffExoString> || std::is_same_v<T, TGffResRef>)
          return Single(v.Text);
        else if constexpr (std::is_same_v<T, TGffLocString>) {
          QString text = v.StringRef == kGffNoStringRef ? QString() : QStringLiteral("#%1 ").arg(v.StringRef);
          for (const TGffLocSubstring& s : v.Strings)
            text += QStringLiteral("[%1] %2 ").arg(s.StringID).arg(Single(s.Text));
          return text.trimmed();
        } else if constexpr (std::is_same_v<T, TGffVoid>)
          return QStringLiteral("%L1 bytes").arg(v.Bytes.size());
        else if constexpr (std::is_same_v<T, TGffStructRef>)
          return QString();
        else if constexpr (std::is_same_v<T, TGffList>)
          return QStringLiteral("%L1 structs").arg(v.Structs.size());
        else
          return Floats(v.Values);
      },
      value);
}

// The tree below one struct; every struct is met once (the reader gives a tree).
constexpr int kMaxTreeItems = 200000;

// Marks `item` as changed when `path` is one of `changed`, and opens the tree down to it.
void MarkIfChanged(QTreeWidgetItem* item, const std::string& path, const std::set<std::string>& changed) {
  if (!changed.contains(path)) return;
  for (int column = 0; column < 3; ++column) item->setBackground(column, ChangedColour(QGuiApplication::palette()));
  for (QTreeWidgetItem* up = item->parent(); up; up = up->parent()) up->setExpanded(true);
}

// `path` names fields as the field-by-field diff does: labels joined by '.', the second field of a
// label in one struct "Label#2", a list's structs "[N]".
void AddStruct(const contents::TGff& gff, const contents::TGffStruct& owner, QTreeWidgetItem* parent, int& items,
               const std::string& path, const std::set<std::string>& changed) {
  std::map<std::string, int> seen;
  for (std::uint32_t f : owner.Fields) {
    if (++items > kMaxTreeItems) return;
    const contents::TGffField& field = gff.Fields[f];
    const int n = seen[field.Label]++;
    const std::string label = VisibleText(Cp1252ToUtf8(field.Label));
    const std::string here = (path.empty() ? label : path + "." + label) + (n ? "#" + std::to_string(n + 1) : "");
    auto* item = new QTreeWidgetItem(
        parent, {Single(field.Label), FromUtf8(contents::GffFieldTypeName(field.Type())), ValueText(field.Value)});
    MarkIfChanged(item, here, changed);
    if (const auto* child = std::get_if<contents::TGffStructRef>(&field.Value)) {
      item->setText(2, QStringLiteral("struct %1").arg(gff.Structs[child->Struct].Type));
      AddStruct(gff, gff.Structs[child->Struct], item, items, here, changed);
    } else if (const auto* list = std::get_if<contents::TGffList>(&field.Value)) {
      for (std::size_t i = 0; i < list->Structs.size(); ++i) {
        if (++items > kMaxTreeItems) return;
        const contents::TGffStruct& entry = gff.Structs[list->Structs[i]];
        auto* element = new QTreeWidgetItem(item, {QStringLiteral("[%1]").arg(i), QStringLiteral("Struct"),
                                                   QStringLiteral("struct %1").arg(entry.Type)});
        const std::string at = here + "[" + std::to_string(i) + "]";
        MarkIfChanged(element, at, changed);
        MarkIfChanged(element, at + ".__struct_id", changed);
        AddStruct(gff, entry, element, items, at, changed);
      }
    }
  }
}

constexpr double kZooms[] = {0, 0.25, 0.5, 1, 2, 4, 8};
constexpr int kZoomCount = static_cast<int>(std::size(kZooms));

// The checkerboard under an image's transparent pixels: squares of 8 pixels of the view.
constexpr int kCheckerSquare = 8;
const QColor kCheckerLight(255, 255, 255);
const QColor kCheckerDark(204, 204, 204);

QImage Checkerboard(QSize size) {
  QImage board(size, QImage::Format_RGB32);
  const QRgb light = kCheckerLight.rgb(), dark = kCheckerDark.rgb();
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(board.scanLine(y));
    for (int x = 0; x < size.width(); ++x) row[x] = (x / kCheckerSquare + y / kCheckerSquare) % 2 ? dark : light;
  }
  return board;
}

// The alpha channel of `image` as an opaque grey image.
QImage AlphaAsGrey(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  QImage grey(argb.size(), QImage::Format_Grayscale8);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uchar* to = grey.scanLine(y);
    for (int x = 0; x < argb.width(); ++x) to[x] = static_cast<uchar>(qAlpha(from[x]));
  }
  return grey;
}

}  // namespace

TPreviewView::TPreviewView(QWidget* parent) : QWidget(parent) {
  InfoLabel = new QLabel;
  InfoLabel->setObjectName(QStringLiteral("PreviewInfo"));
  InfoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  InfoLabel->setWordWrap(true);
  ReasonLabel = new QLabel;
  ReasonLabel->setObjectName(QStringLiteral("PreviewReason"));
  ReasonLabel->setWordWrap(true);
  ReasonLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ZoomBox = new QComboBox;
  ZoomBox->setObjectName(QStringLiteral("PreviewZoom"));
  ZoomBox->setAccessibleName(QStringLiteral("Zoom"));
  for (double zoom : kZooms)
    ZoomBox->addItem(zoom == 0 ? QStringLiteral("Fit") : QStringLiteral("%1%").arg(zoom * 100));
  LayerBox = new QComboBox;
  LayerBox->setObjectName(QStringLiteral("PreviewLayer"));
  LayerBox->setAccessibleName(QStringLiteral("Layer"));
  AlphaBox = new QCheckBox(QStringLiteral("&Alpha only"));
  AlphaBox->setObjectName(QStringLiteral("PreviewAlpha"));
  AlphaBox->setAccessibleName(QStringLiteral("Show the alpha channel alone"));
  AlphaBox->setToolTip(QStringLiteral("Show the alpha channel alone, as grey (white: opaque)"));
  SavePngButton = new QPushButton(QStringLiteral("Save as &PNG..."));
  SavePngButton->setObjectName(QStringLiteral("PreviewSavePng"));
  SavePngButton->setAccessibleName(QStringLiteral("Save as PNG"));
  auto* imageRow = new QHBoxLayout;
  imageRow->setContentsMargins(0, 0, 0, 0);
  imageRow->addWidget(ZoomBox);
  imageRow->addWidget(LayerBox);
  imageRow->addWidget(AlphaBox);
  imageRow->addStretch();
  imageRow->addWidget(SavePngButton);
  // In a narrow pane these give up their room first (their texts cut) rather than widen the window.
  for (QWidget* control : std::initializer_list<QWidget*>{AlphaBox, SavePngButton}) control->setMinimumWidth(1);
  // Shown only for an image of several layers; hidden, it asks no room of a narrow pane.
  LayerBox->hide();

  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFixedPitch(true);
  if (!QFontInfo(fixed).fixedPitch()) fixed.setFamily(QStringLiteral("DejaVu Sans Mono"));
  TextView = new QPlainTextEdit;
  TextView->setObjectName(QStringLiteral("PreviewText"));
  TextView->setAccessibleName(QStringLiteral("Text"));
  TextView->setReadOnly(true);
  TextView->setFont(fixed);
  TextView->setLineWrapMode(QPlainTextEdit::NoWrap);
  ImageLabel = new QLabel;
  ImageLabel->setObjectName(QStringLiteral("PreviewImage"));
  ImageLabel->setAlignment(Qt::AlignCenter);
  ImageArea = new QScrollArea;
  ImageArea->setObjectName(QStringLiteral("PreviewImageArea"));
  ImageArea->setAccessibleName(QStringLiteral("Image"));
  ImageArea->setWidget(ImageLabel);
  ImageArea->setWidgetResizable(true);
  ImageArea->setFocusPolicy(Qt::StrongFocus);
  ImageArea->viewport()->installEventFilter(this);
  ImageArea->viewport()->setCursor(Qt::OpenHandCursor);
  auto* imagePage = new QWidget;
  auto* imageColumn = new QVBoxLayout(imagePage);
  imageColumn->setContentsMargins(0, 0, 0, 0);
  imageColumn->addLayout(imageRow);
  imageColumn->addWidget(ImageArea, 1);
  TableView = new QTableView;
  TableView->setObjectName(QStringLiteral("PreviewTable"));
  TableView->setAccessibleName(QStringLiteral("Table"));
  TableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TableView->setTabKeyNavigation(false);  // Tab leaves the grid; the arrows walk it
  TableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  TableView->verticalHeader()->setDefaultSectionSize(TableView->fontMetrics().height() + 4);
  TableView->horizontalHeader()->setDefaultSectionSize(TableView->fontMetrics().horizontalAdvance(QLatin1Char('M')) *
                                                       8);
  GffTree = new QTreeWidget;
  GffTree->setObjectName(QStringLiteral("PreviewTree"));
  GffTree->setAccessibleName(QStringLiteral("Fields"));
  GffTree->setHeaderLabels({QStringLiteral("Label"), QStringLiteral("Type"), QStringLiteral("Value")});
  GffTree->setUniformRowHeights(true);
  TalkFilter = new QLineEdit;
  TalkFilter->setObjectName(QStringLiteral("PreviewTalkFilter"));
  TalkFilter->setAccessibleName(QStringLiteral("Filter entries"));
  TalkFilter->setPlaceholderText(QStringLiteral("Filter by id, text or sound"));
  TalkFilter->setClearButtonEnabled(true);
  TalkView = new QTableView;
  TalkView->setObjectName(QStringLiteral("PreviewTalk"));
  TalkView->setAccessibleName(QStringLiteral("Talk table"));
  TalkView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TalkView->setTabKeyNavigation(false);
  TalkView->setSelectionBehavior(QAbstractItemView::SelectRows);
  TalkView->verticalHeader()->hide();
  TalkView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  TalkView->verticalHeader()->setDefaultSectionSize(TalkView->fontMetrics().height() + 4);
  TalkView->horizontalHeader()->setStretchLastSection(false);
  talkFilter_ = new TTalkFilter(this);
  TalkView->setModel(talkFilter_);
  auto* talkPage = new QWidget;
  auto* talkColumn = new QVBoxLayout(talkPage);
  talkColumn->setContentsMargins(0, 0, 0, 0);
  talkColumn->addWidget(TalkFilter);
  talkColumn->addWidget(TalkView, 1);
  HexView = new QPlainTextEdit;
  HexView->setObjectName(QStringLiteral("PreviewHex"));
  HexView->setAccessibleName(QStringLiteral("Bytes"));
  HexView->setReadOnly(true);
  HexView->setFont(fixed);
  HexView->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* hexPage = new QWidget;
  auto* hexColumn = new QVBoxLayout(hexPage);
  hexColumn->setContentsMargins(0, 0, 0, 0);
  hexColumn->addWidget(ReasonLabel);
  hexColumn->addWidget(HexView, 1);

  // A narrow pane shows less of a copy rather than widening the window: the texts wrap, a name too
  // long for the pane is cut (the whole line is in its tool tip) and the viewers scroll.
  const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
  for (QLabel* label : {InfoLabel, ReasonLabel})
    label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
  for (QWidget* viewer : std::initializer_list<QWidget*>{TextView, ImageArea, TableView, GffTree, TalkView, HexView})
    viewer->setMinimumWidth(6 * em);
  Viewers = new QStackedWidget;
  Viewers->addWidget(TextView);
  Viewers->addWidget(imagePage);
  Viewers->addWidget(TableView);
  Viewers->addWidget(GffTree);
  Viewers->addWidget(hexPage);
  Viewers->addWidget(talkPage);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(InfoLabel);
  column->addWidget(Viewers, 1);

  connect(ZoomBox, &QComboBox::currentIndexChanged, this, [this] { ShowImage(); });
  connect(LayerBox, &QComboBox::currentIndexChanged, this, [this] { ShowImage(); });
  connect(AlphaBox, &QCheckBox::toggled, this, [this] { ShowImage(); });
  connect(SavePngButton, &QPushButton::clicked, this, [this] { SaveAsPng(); });
  connect(TalkFilter, &QLineEdit::textChanged, this,
          [this](const QString& text) { static_cast<TTalkFilter*>(talkFilter_)->SetText(text); });
}

TPreviewView::~TPreviewView() = default;

double TPreviewView::Zoom() const { return kZooms[std::max(0, ZoomBox->currentIndex())]; }

void TPreviewView::ZoomIn() {
  const double shown = Zoom() == 0 ? fitted_ : Zoom();
  for (int i = 1; i < kZoomCount; ++i)
    if (kZooms[i] > shown + 1e-9) {
      ZoomBox->setCurrentIndex(i);
      return;
    }
  ZoomBox->setCurrentIndex(kZoomCount - 1);
}

void TPreviewView::ZoomOut() {
  const double shown = Zoom() == 0 ? fitted_ : Zoom();
  for (int i = kZoomCount - 1; i >= 1; --i)
    if (kZooms[i] < shown - 1e-9) {
      ZoomBox->setCurrentIndex(i);
      return;
    }
  ZoomBox->setCurrentIndex(1);
}

void TPreviewView::ZoomToFit() { ZoomBox->setCurrentIndex(0); }

const QImage* TPreviewView::CurrentImage() const {
  if (images_.empty()) return nullptr;
  return &images_[static_cast<std::size_t>(
      std::clamp(LayerBox->currentIndex(), 0, static_cast<int>(images_.size()) - 1))];
}

void TPreviewView::SaveAsPng() {
  const QImage* shown = CurrentImage();
  if (!shown) return;
  if (!prompter_ && !ownPrompter_) ownPrompter_ = std::make_unique<TQtPrompter>(this, QStringLiteral("Preview"));
  IPrompter& prompter = prompter_ ? *prompter_ : *ownPrompter_;
  TFileDialog dialog;
  dialog.Name = "SavePNGDialog";
  dialog.Title = "Save as PNG";
  dialog.Filter = "PNG Image|*.png|All Files|*.*";
  dialog.DefaultExt = "png";
  dialog.ConfirmOverwrite = true;
  const std::optional<std::string> target = prompter.SaveFile(dialog);
  if (!target) return;
  try {
    const QImage rgba = shown->convertToFormat(QImage::Format_RGBA8888);
    contents::TImage image;
    image.Width = static_cast<std::uint32_t>(rgba.width());
    image.Height = static_cast<std::uint32_t>(rgba.height());
    image.Rgba.resize(std::size_t{image.Width} * image.Height * 4);
    for (int y = 0; y < rgba.height(); ++y)
      std::memcpy(image.Rgba.data() + std::size_t{image.Width} * 4 * static_cast<std::size_t>(y),
                  rgba.constScanLine(y), std::size_t{image.Width} * 4);
    const std::vector<unsigned char> png = contents::EncodePng(image);
    TReplacingOutput output(PathFromUtf8(*target));
    output.File().Append(png);
    output.Commit();
  } catch (const std::exception& error) {
    prompter.Message(TMessageKind::Error, error.what());
  }
}

void TPreviewView::keyPressEvent(QKeyEvent* event) {
  if (Viewers->currentIndex() == 1 && (event->modifiers() & Qt::ControlModifier)) {
    switch (event->key()) {
      case Qt::Key_Plus:
      case Qt::Key_Equal:
        ZoomIn();
        return;
      case Qt::Key_Minus:
        ZoomOut();
        return;
      case Qt::Key_0:
        ZoomToFit();
        return;
      default:
        break;
    }
  }
  QWidget::keyPressEvent(event);
}

bool TPreviewView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != ImageArea->viewport()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (!(wheel->modifiers() & Qt::ControlModifier)) break;
      if (wheel->angleDelta().y() > 0) ZoomIn();
      if (wheel->angleDelta().y() < 0) ZoomOut();
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      dragging_ = true;
      dragFrom_ = mouse->globalPosition().toPoint();
      ImageArea->viewport()->setCursor(Qt::ClosedHandCursor);
      return true;
    }
    case QEvent::MouseMove: {
      if (!dragging_) break;
      const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      const QPoint moved = at - dragFrom_;
      dragFrom_ = at;
      ImageArea->horizontalScrollBar()->setValue(ImageArea->horizontalScrollBar()->value() - moved.x());
      ImageArea->verticalScrollBar()->setValue(ImageArea->verticalScrollBar()->value() - moved.y());
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!dragging_) break;
      dragging_ = false;
      ImageArea->viewport()->setCursor(Qt::OpenHandCursor);
      return true;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TPreviewView::Clear(const QString& info) {
  InfoLabel->setText(info);
  InfoLabel->setToolTip(info);
  images_.clear();
  ReasonLabel->setText(QString());
  HexView->clear();
  Viewers->setCurrentIndex(4);
}

void TPreviewView::Show(const TPreviewSide& side) {
  InfoLabel->setText(side.Info);
  InfoLabel->setToolTip(side.Info);
  images_.clear();
  switch (side.Viewer) {
    case TViewer::Text: {
      TextView->setPlainText(side.Text);
      QList<QTextEdit::ExtraSelection> marks;
      for (QTextBlock block = TextView->document()->begin(); block.isValid(); block = block.next()) {
        const auto line = static_cast<std::size_t>(block.blockNumber());
        if (line >= side.Changed.size() || !side.Changed[line]) continue;
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(ChangedColour(TextView->palette()));
        mark.format.setForeground(TextView->palette().color(QPalette::Active, QPalette::Text));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = QTextCursor(block);
        marks << mark;
      }
      TextView->setExtraSelections(marks);
      Viewers->setCurrentWidget(TextView);
      break;
    }
    case TViewer::Image:
    case TViewer::Dds:
    case TViewer::Plt: {
      images_ = side.Images;
      const QSignalBlocker blocker(LayerBox);
      LayerBox->clear();
      LayerBox->addItems(side.ImageNames);
      LayerBox->setVisible(side.Images.size() > 1);
      Viewers->setCurrentIndex(1);
      ShowImage();
      break;
    }
    case TViewer::TwoDA: {
      QAbstractItemModel* old = TableView->model();
      TableView->setModel(new TTwoDAModel(TableView, side.Table, side.ChangedCells));
      delete old;
      Viewers->setCurrentWidget(TableView);
      break;
    }
    case TViewer::Gff: {
      GffTree->clear();
      auto* top = new QTreeWidgetItem(
          {FromUtf8(side.Gff->FileType).trimmed(), QStringLiteral("Struct"), QStringLiteral("top level")});
      int items = 0;
      GffTree->addTopLevelItem(top);
      AddStruct(*side.Gff, side.Gff->TopLevel(), top, items, "", side.ChangedFields);
      top->setExpanded(true);
      GffTree->resizeColumnToContents(0);
      Viewers->setCurrentWidget(GffTree);
      break;
    }
    case TViewer::Talk: {
      QAbstractItemModel* old = talkFilter_->sourceModel();
      talkFilter_->setSourceModel(new TTalkModel(talkFilter_, side.Talk));
      delete old;
      TalkView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
      TalkView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
      TalkView->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
      Viewers->setCurrentIndex(5);
      break;
    }
    case TViewer::Hex:
      ReasonLabel->setText(side.Reason);
      ReasonLabel->setToolTip(side.Reason);
      HexView->setPlainText(side.Text);
      Viewers->setCurrentIndex(4);
      break;
  }
}

void TPreviewView::ShowImage() {
  if (images_.empty()) {
    ImageLabel->clear();
    return;
  }
  const QImage& image = AlphaBox->isChecked() ? AlphaAsGrey(*CurrentImage()) : *CurrentImage();
  double zoom = Zoom();
  if (zoom == 0) {
    const QSize room = ImageArea->viewport()->size();
    zoom = std::min(static_cast<double>(room.width()) / image.width(),
                    static_cast<double>(room.height()) / image.height());
    zoom = std::clamp(zoom, 0.01, 8.0);
    fitted_ = zoom;
  }
  const QSize size(std::max(1, static_cast<int>(image.width() * zoom)),
                   std::max(1, static_cast<int>(image.height() * zoom)));
  // Enlarged, every pixel stays a sharp square; reduced, it is smoothed.
  const QImage scaled =
      image.scaled(size, Qt::IgnoreAspectRatio, zoom > 1 ? Qt::FastTransformation : Qt::SmoothTransformation);
  if (!scaled.hasAlphaChannel()) {
    ImageLabel->setPixmap(QPixmap::fromImage(scaled));
    return;
  }
  QImage shown = Checkerboard(size);
  QPainter painter(&shown);
  painter.drawImage(0, 0, scaled);
  painter.end();
  ImageLabel->setPixmap(QPixmap::fromImage(shown));
}

void TPreviewView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (Zoom() == 0 && !images_.empty()) ShowImage();
}

TPreviewPane::TPreviewPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreviewPane"));
  setAccessibleName(QStringLiteral("Preview"));
  First = new TPreviewView;
  First->setObjectName(QStringLiteral("PreviewFirst"));
  Second = new TPreviewView;
  Second->setObjectName(QStringLiteral("PreviewSecond"));
  Sides = new QSplitter(Qt::Horizontal);
  Sides->setObjectName(QStringLiteral("PreviewSides"));
  Sides->addWidget(First);
  Sides->addWidget(Second);
  Sides->setChildrenCollapsible(false);
  Second->hide();

  PreviousDifferenceButton = new TFittingButton(
      {QStringLiteral("Previous difference"), QStringLiteral("Previous"), QStringLiteral("\u25B2")});
  PreviousDifferenceButton->setObjectName(QStringLiteral("PreviousDifferenceButton"));
  PreviousDifferenceButton->setToolTip(QStringLiteral("The previous cell that differs (Shift+F8)"));
  NextDifferenceButton = new TFittingButton({QStringLiteral("Next difference"), QStringLiteral("Next"), QStringLiteral("\u25BC")});
  NextDifferenceButton->setObjectName(QStringLiteral("NextDifferenceButton"));
  NextDifferenceButton->setToolTip(QStringLiteral("The next cell that differs (F8)"));
  auto* differences = new QHBoxLayout;
  differences->setContentsMargins(0, 0, 0, 0);
  for (QPushButton* button : {PreviousDifferenceButton, NextDifferenceButton}) {
    // A narrow pane shortens their texts rather than widen the window; hidden, they ask no room.
    button->setAutoDefault(false);
    button->hide();
    differences->addWidget(button);
  }
  differences->addStretch();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addLayout(differences);
  column->addWidget(Sides, 1);
  First->Clear(QString());

  connect(NextDifferenceButton, &QPushButton::clicked, this, [this] { NextDifference(); });
  connect(PreviousDifferenceButton, &QPushButton::clicked, this, [this] { PreviousDifference(); });
  auto* next = new QShortcut(QKeySequence(Qt::Key_F8), this, nullptr, nullptr, Qt::WindowShortcut);
  connect(next, &QShortcut::activated, this, [this] { NextDifference(); });
  auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8), this, nullptr, nullptr, Qt::WindowShortcut);
  connect(previous, &QShortcut::activated, this, [this] { PreviousDifference(); });
  // Rows and columns by their places, so that the bars' values are rows and columns.
  for (QTableView* grid : {First->TableView, Second->TableView}) {
    grid->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
  }
  for (const bool fromFirst : {true, false}) {
    QTableView* grid = fromFirst ? First->TableView : Second->TableView;
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this, fromFirst] { FollowScroll(fromFirst, Qt::Vertical); });
    connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this, fromFirst] { FollowScroll(fromFirst, Qt::Horizontal); });
  }
}

void TPreviewPane::ShowTables(std::shared_ptr<const contents::TTwoDA> a, std::shared_ptr<const contents::TTwoDA> b) {
  tableA_ = std::move(a);
  tableB_ = std::move(b);
  matchAB_ = ComparesTables() ? contents::MatchColumns(*tableA_, *tableB_) : std::vector<std::size_t>();
  matchBA_ = ComparesTables() ? contents::MatchColumns(*tableB_, *tableA_) : std::vector<std::size_t>();
  PreviousDifferenceButton->setVisible(ComparesTables());
  NextDifferenceButton->setVisible(ComparesTables());
}

void TPreviewPane::FollowScroll(bool fromFirst, Qt::Orientation orientation) {
  if (following_ || !ComparesTables()) return;
  QTableView* from = fromFirst ? First->TableView : Second->TableView;
  QTableView* to = fromFirst ? Second->TableView : First->TableView;
  following_ = true;
  if (orientation == Qt::Vertical) {
    to->verticalScrollBar()->setValue(from->verticalScrollBar()->value());
  } else {
    // The first column in view that the other table has too.
    const std::vector<std::size_t>& match = fromFirst ? matchAB_ : matchBA_;
    for (auto column = static_cast<std::size_t>(std::max(0, from->horizontalScrollBar()->value()));
         column < match.size(); ++column)
      if (match[column] != contents::kNoColumn) {
        to->horizontalScrollBar()->setValue(static_cast<int>(match[column]));
        break;
      }
  }
  following_ = false;
}

void TPreviewPane::NextDifference() { GoToDifference(true); }
void TPreviewPane::PreviousDifference() { GoToDifference(false); }

void TPreviewPane::GoToDifference(bool forward) {
  if (!ComparesTables()) return;
  QTableView* a = First->TableView;
  QTableView* b = Second->TableView;
  // From the current cell of the grid last in use, else of the first.
  std::optional<contents::TCellPlace> from;
  const QModelIndex inB = b->currentIndex();
  const QModelIndex inA = a->currentIndex();
  if (inB.isValid() && (b->hasFocus() || !inA.isValid()))
    from = contents::TCellPlace{static_cast<std::size_t>(inB.row()), matchBA_[static_cast<std::size_t>(inB.column())],
                                static_cast<std::size_t>(inB.column())};
  else if (inA.isValid())
    from = contents::TCellPlace{static_cast<std::size_t>(inA.row()), static_cast<std::size_t>(inA.column()),
                                matchAB_[static_cast<std::size_t>(inA.column())]};
  const std::optional<contents::TCellPlace> place = contents::NextDifference(*tableA_, *tableB_, from, forward);
  if (!place) return;
  following_ = true;
  const auto show = [&](QTableView* grid, const contents::TTwoDA& table, std::size_t column) {
    const int row = static_cast<int>(std::min(place->Row, table.RowCount() == 0 ? 0 : table.RowCount() - 1));
    if (column != contents::kNoColumn && place->Row < table.RowCount()) {
      const QModelIndex cell = grid->model()->index(row, static_cast<int>(column));
      grid->setCurrentIndex(cell);
      grid->scrollTo(cell);
    } else {
      // The copy lacks the cell: its grid shows the row, its current cell goes.
      grid->setCurrentIndex({});
      grid->verticalScrollBar()->setValue(row);
    }
  };
  show(a, *tableA_, place->ColumnA);
  show(b, *tableB_, place->ColumnB);
  following_ = false;
}

void TPreviewPane::SetPrompter(IPrompter* prompter) {
  First->SetPrompter(prompter);
  Second->SetPrompter(prompter);
}

void TPreviewPane::ShowSources(std::vector<contents::TPreviewSource> sources, const QString& info) {
  const std::uint64_t generation = ++generation_;
  if (sources.empty()) {
    newest_->store(generation);
    pending_ = false;
    ShowTables({}, {});
    First->Clear(info);
    Second->hide();
    emit Shown();
    return;
  }
  pending_ = true;
  if (sources.size() > 2) sources.resize(2);
  auto* watcher = new QFutureWatcher<std::vector<TPreviewSide>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    if (generation != generation_) return;  // a newer request is on its way
    std::vector<TPreviewSide> sides = watcher->result();
    if (sides.empty()) return;
    const bool tables = sides.size() > 1 && sides[0].Viewer == TViewer::TwoDA && sides[1].Viewer == TViewer::TwoDA;
    ShowTables({}, {});
    First->Show(sides[0]);
    Second->setVisible(sides.size() > 1);
    if (sides.size() > 1) Second->Show(sides[1]);
    if (tables) ShowTables(sides[0].Table, sides[1].Table);
    pending_ = false;
    emit Shown();
  });
  // The worker holds only its own copies of the sources: a request outlived by the pane finishes
  // harmlessly.
  newest_->store(generation);
  watcher->setFuture(QtConcurrent::run([sources = std::move(sources), newest = newest_, generation] {
    std::vector<TPreviewSide> sides;
    for (const contents::TPreviewSource& source : sources) {
      if (newest->load() != generation) return std::vector<TPreviewSide>{};  // overtaken: never shown
      sides.push_back(DecodePreview(source));
    }
    if (sides.size() == 2) MarkDifferences(sides[0], sides[1]);
    return sides;
  }));
}

}  // namespace tarnwick::ui
