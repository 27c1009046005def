// The file drop filter and the reading of dropped URLs.
#include "ui/FileDrop.h"

#include <QAbstractScrollArea>
#include <QDropEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <iterator>

#include "format/Text.h"
#include "prompt/SharedTexts.h"
#include "ui/UiText.h"

namespace tarnwick::ui {

// Turns drags of local files over a widget into a deferred call of the owner's drop handler. Drag
// enter, drag move and drop events go through the same steps: the URLs become native paths, all or
// nothing, and the owner's test judges those paths and the point under the cursor. A drop that
// passes is queued, and the test runs once more before the handler does. The extension tests stand
// apart from the filter and look only at the end of a path.
std::optional<std::vector<std::string>> DroppedFiles(const QMimeData* data) {
  if (!data || !data->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data->urls();
  if (urls.isEmpty()) return std::nullopt;
  std::vector<std::string> files;
  files.reserve(static_cast<std::size_t>(urls.size()));
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty()) return std::nullopt;
    files.push_back(ToPath(path));
  }
  return files;
}

namespace {

// True when `path` ends in a dot and `extension`, letter case ignored.
bool EndsInExtension(std::string_view path, std::string_view extension) {
  // The size test comes first because it keeps the index and substr in range. For "a.hak" and
  // "hak", 5 > 3 holds and the character at index 1 must be the dot.
  return path.size() > extension.size() && path[path.size() - extension.size() - 1] == '.' &&
         ToUpperAscii(path.substr(path.size() - extension.size())) == ToUpperAscii(extension);
}

}  // namespace

bool IsPackName(const std::string& path) { return EndsInExtension(path, "hak"); }

bool IsKeyName(const std::string& path) { return EndsInExtension(path, "key"); }

bool IsFamilyPackName(const std::string& path) {
  return std::any_of(std::begin(kFamilyExtensions), std::end(kFamilyExtensions),
                     [&path](std::string_view extension) { return EndsInExtension(path, extension); });
}

TFileDrop::TFileDrop(QWidget* widget, TTakes takes, TDrop drop, TOtherDrags others)
    : QObject(widget), widget_(widget), takes_(std::move(takes)), drop_(std::move(drop)), others_(others) {
  widget->setAcceptDrops(true);
  widget->installEventFilter(this);
  // Drags over a scroll area's contents arrive at its viewport, so the viewport needs the filter
  // too.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
    area->viewport()->setAcceptDrops(true);
    area->viewport()->installEventFilter(this);
  }
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  auto* drag = static_cast<QDropEvent*>(event);
  auto* receiver = qobject_cast<QWidget*>(watched);
  // The position is relative to the receiver, so one from the viewport is mapped into the widget's
  // coordinates.
  const QPoint at = receiver && receiver != widget_ ? receiver->mapTo(widget_, drag->position().toPoint())
                                                    : drag->position().toPoint();
  const std::optional<std::vector<std::string>> files = DroppedFiles(drag->mimeData());
  if (!files && others_ == TOtherDrags::PassOn) return false;
  // Taken or not, the event ends here: the widget's own drop handling never sees a file drag.
  // Only a copy is taken: a source told that its files were moved may delete them.
  if (!files || !(drag->possibleActions() & Qt::CopyAction) || !takes_(*files, at)) {
    drag->ignore();
    return true;
  }
  drag->setDropAction(Qt::CopyAction);
  drag->accept();
  if (type == QEvent::Drop) {
    // With this object as context, the queued call is dropped if the filter is destroyed first. It
    // holds its own copy of the files.
    QMetaObject::invokeMethod(
        this,
        [this, files = *files, at] {
          // What the test depends on may have changed since the drop, so it is asked again.
          if (takes_(files, at)) drop_(files, at);
        },
        Qt::QueuedConnection);
  }
  return true;
}

}  // namespace tarnwick::ui
