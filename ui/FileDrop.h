// Local files dropped on a widget: which drops a window takes, and what it does with them.
#pragma once

#include <QObject>
#include <QPoint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;
class QWidget;

namespace tarnwick::ui {

// The native paths of the files a drag carries; nothing unless it carries at least one URL and
// every URL is a local file.
std::optional<std::vector<std::string>> DroppedFiles(const QMimeData* data);

// True when `path` ends in ".hak", letter case ignored.
bool IsPackName(const std::string& path);
// The same for any pack of the family: .hak, .erf, .mod, .sav or .nwm (kFamilyExtensions), in any
// letter case.
bool IsFamilyPackName(const std::string& path);
// Whether the name ends in ".key" (letter case ignored): a key file of the base game.
bool IsKeyName(const std::string& path);

// Watches `widget` (and its viewport, when it is a scroll area) for drags of local files. A drag is
// taken when `takes` says so for its files and the point under the cursor (in `widget`'s
// coordinates) and the drag offers to copy them; a drop that is taken calls `drop` once control is back in the event loop, so the
// program that started the drag is not held up by the questions and messages it leads to.
// A drag that carries no files ends at the filter too, unless `others` passes it on to the widget
// (a list whose lines are reordered by dragging them).
class TFileDrop : public QObject {
  Q_OBJECT
 public:
  using TTakes = std::function<bool(const std::vector<std::string>& files, QPoint at)>;
  using TDrop = std::function<void(const std::vector<std::string>& files, QPoint at)>;
  enum class TOtherDrags { Stop, PassOn };

  TFileDrop(QWidget* widget, TTakes takes, TDrop drop, TOtherDrags others = TOtherDrags::Stop);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* widget_;
  TTakes takes_;
  TDrop drop_;
  TOtherDrags others_;
};

}  // namespace tarnwick::ui
