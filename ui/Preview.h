// The preview of resources: one copy, or two side by side with what differs marked. Bytes are read
// and decoded on a worker thread, so the window that shows the pane never waits for them.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "contents/Gff.h"
#include "contents/Preview.h"
#include "contents/Tlk.h"
#include "contents/TwoDA.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTreeWidget;

namespace tarnwick {
class IPrompter;
}

namespace tarnwick::ui {

class TQtPrompter;

// One copy as decoded for showing.
struct TPreviewSide {
  contents::TViewer Viewer = contents::TViewer::Hex;
  QString Title;               // "appearance.2da in top.hak", the source's title
  QString Info;                // "appearance.2da in top.hak: 2DA table, 3 rows x 4 columns, 120 bytes"
  QString Reason;              // why it is shown as hex; empty when its viewer shows it
  QString Text;                // the text, or the hex dump
  std::vector<QImage> Images;  // the image; for a PLT all layers, then each layer it uses
  QStringList ImageNames;      // one a image
  std::shared_ptr<const contents::TTwoDA> Table;
  std::shared_ptr<const contents::TGff> Gff;
  std::shared_ptr<const contents::TTlk> Talk;
  std::vector<bool> Changed;            // its lines (text) that the other copy lacks
  contents::TChangedCells ChangedCells;  // its cells (2DA) that the other copy lacks
  std::set<std::string> ChangedFields;   // its GFF fields, by path, that the other copy lacks or holds otherwise
};

// Reads and decodes a copy, and for two copies marks what differs. Runs on any thread.
TPreviewSide DecodePreview(const contents::TPreviewSource& source);
void MarkDifferences(TPreviewSide& first, TPreviewSide& second);

// The viewers of one copy: text, image (with zoom, and the layers of a PLT), 2DA grid, GFF tree,
// the talk table's grid (id, text, sound) with its filter, and the hex view with the reason.
// The image zooms by the zoom box, Ctrl+wheel, Ctrl+plus, Ctrl+minus and Ctrl+0 (fit), pans by
// dragging, shows its alpha over a checkerboard or, with the alpha box, the alpha alone as grey,
// and is saved as PNG through the prompter's save dialog.
class TPreviewView : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewView(QWidget* parent = nullptr);
  ~TPreviewView() override;
  void Show(const TPreviewSide& side);
  void Clear(const QString& info);
  // The zoom of the image: 0 fits it to the view, else a factor.
  double Zoom() const;
  // The next zoom step up or down from the factor shown (from Fit: from the factor it fits at),
  // and back to Fit.
  void ZoomIn();
  void ZoomOut();
  void ZoomToFit();
  // Asks for a file in the save dialog "SavePNGDialog" and writes the image shown (the layer
  // chosen, every channel, at its own size) as PNG, through a scratch file renamed over the
  // target. Failures are told through the prompter.
  void SaveAsPng();
  // The dialogs of SaveAsPng; without one, the view's own dialogs over its window.
  void SetPrompter(IPrompter* prompter) { prompter_ = prompter; }

  QLabel* InfoLabel;
  QLabel* ReasonLabel;
  QComboBox* ZoomBox;
  QComboBox* LayerBox;
  QCheckBox* AlphaBox;  // shows the alpha channel alone, as grey
  QPushButton* SavePngButton;
  QStackedWidget* Viewers;
  QPlainTextEdit* TextView;
  QScrollArea* ImageArea;
  QLabel* ImageLabel;
  QTableView* TableView;
  QTreeWidget* GffTree;
  QLineEdit* TalkFilter;  // shows the entries whose id, text or sound holds it, letter case ignored
  QTableView* TalkView;
  QPlainTextEdit* HexView;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowImage();
  const QImage* CurrentImage() const;
  std::vector<QImage> images_;
  double fitted_ = 1;  // the factor Fit showed the image at last
  bool dragging_ = false;
  QPoint dragFrom_;
  QSortFilterProxyModel* talkFilter_;
  IPrompter* prompter_ = nullptr;
  std::unique_ptr<TQtPrompter> ownPrompter_;
};

// One copy, or two side by side. ShowSources starts reading and decoding on a worker; the newest
// request wins, and Shown is emitted when its copies are on screen. Two 2DA grids scroll together,
// rows by position and columns by name, their labels down the side staying in view; the buttons
// above them, F8 and Shift+F8 go to the next and previous place where they differ.
class TPreviewPane : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewPane(QWidget* parent = nullptr);
  // Of two 2DA grids, makes the next (previous) place where they differ after the current cell the
  // current cell of both; nothing when there is none that way.
  void NextDifference();
  void PreviousDifference();
  // Shows nothing (with `info` as the reason), or one copy, or the first two side by side.
  void ShowSources(std::vector<contents::TPreviewSource> sources, const QString& info = {});
  // The dialogs of both views' Save as PNG.
  void SetPrompter(IPrompter* prompter);
  // A request is still being read or decoded.
  bool Pending() const { return pending_; }

  QSplitter* Sides;
  TPreviewView* First;
  TPreviewView* Second;
  QPushButton* PreviousDifferenceButton;
  QPushButton* NextDifferenceButton;

 signals:
  void Shown();

 private:
  // Two tables are shown side by side.
  bool ComparesTables() const { return tableA_ && tableB_; }
  void ShowTables(std::shared_ptr<const contents::TTwoDA> a, std::shared_ptr<const contents::TTwoDA> b);
  // Scrolls the other grid as `from` (First's or Second's) was scrolled.
  void FollowScroll(bool fromFirst, Qt::Orientation orientation);
  void GoToDifference(bool forward);
  std::shared_ptr<const contents::TTwoDA> tableA_, tableB_;
  std::vector<std::size_t> matchAB_, matchBA_;  // each grid's column of each of the other's
  bool following_ = false;
  std::uint64_t generation_ = 0;
  // The newest request, as the workers see it: one that is no longer the newest when its turn
  // comes is not read at all.
  std::shared_ptr<std::atomic<std::uint64_t>> newest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool pending_ = false;
};

}  // namespace tarnwick::ui
