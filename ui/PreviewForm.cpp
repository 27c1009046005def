// The editor's Preview window.
#include "ui/PreviewForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>

#include "platform/File.h"
#include "format/ResTypes.h"
#include "ui/FormLayout.h"
#include "ui/Preview.h"
#include "ui/UiText.h"

namespace tarnwick::ui {

contents::TPreviewSource PreviewSourceOf(const archive::THAKFile& pack, std::size_t index) {
  const archive::tHAKFileRecord& record = pack.Records[index];
  contents::TPreviewSource source;
  const std::string packName = Utf8Of(PathFromUtf8(pack.HAKFileName).filename());
  source.Title = pack.ShownFileName(index) + " in " + packName;
  source.Ext = std::string(ResTypeToExt(record.ResType, pack.Types).value_or(""));
  if (!record.SourcePath.empty()) {
    source.Path = record.SourcePath.Path();
    source.Title = pack.ShownFileName(index) + " (to be injected from " + record.SourcePath.string() + ")";
    return source;
  }
  source.Path = pack.HAKFileName;
  source.Stamp = pack.HAKFileStamp;
  if (pack.IsKey() && record.Bif < pack.Bifs.size()) {
    // A key's resource lies in one of its BIFs.
    source.Path = pack.Bifs[record.Bif].Path();
    source.Stamp = pack.Bifs[record.Bif].Version();
  }
  source.Entry.ResRef = record.ResRef;
  source.Entry.ResType = record.ResType;
  source.Entry.OffsetToResource = record.OffsetToResource;
  source.Entry.ResourceSize = record.ResourceSize;
  source.Entry.Stored = record.Stored;
  return source;
}

TfmPreview::TfmPreview(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("fmPreview"));
  setWindowTitle(QStringLiteral("Preview"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Shown beside the editor without taking the keyboard from its list.
  setAttribute(Qt::WA_ShowWithoutActivating);
  Pane = new TPreviewPane;
  auto* column = new QVBoxLayout(this);
  column->addWidget(Pane);
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
  const QSettings settings;
  if (!restoreGeometry(settings.value(QStringLiteral("fmPreview/Geometry")).toByteArray())) resize(640, 480);
}

TfmPreview::~TfmPreview() = default;

void TfmPreview::PlaceBeside(const QWidget& owner) {
  QScreen* screen = owner.screen() ? owner.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // Until the window manager has framed it, the window's frame is its inside; the owner's frame
  // tells how much the frame adds.
  const QSize frameAdds = owner.frameGeometry().size() - owner.geometry().size();
  const QSize frame = isVisible() ? frameGeometry().size() : size() + frameAdds;
  move(BesidePosition(screen->availableGeometry(), owner.frameGeometry(), frame));
}

void TfmPreview::ShowSource(const std::optional<contents::TPreviewSource>& source) {
  // A window about to open names the resource while it is decoded, never the one it showed last.
  if (source && !isVisible()) Pane->First->Clear(FromUtf8(source->Title));
  if (source)
    Pane->ShowSources({*source});
  else
    Pane->ShowSources({}, QStringLiteral("Select a resource in the list to preview it."));
}

void TfmPreview::closeEvent(QCloseEvent* event) {
  QSettings settings;
  settings.setValue(QStringLiteral("fmPreview/Geometry"), saveGeometry());
  event->accept();
}

}  // namespace tarnwick::ui
