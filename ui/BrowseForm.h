// Browse Pack: one pack's resources in a table that filters as you type and sorts by any column,
// the current resource previewed in a dock beside it, and the editor's operations on the selection.
#pragma once

#include <QAbstractTableModel>
#include <QMainWindow>
#include <QPointer>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/Editor.h"
#include "format/Progress.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "prompt/Prompter.h"
#include "prompt/WriteWindow.h"

class QAction;
class QDockWidget;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QTemporaryDir;
class QTableView;

namespace tarnwick::ui {

class TfmProgress;
class TPreviewPane;
class TQtPrompter;

// The resources of a pack as rows: the records the filter lets through, in the order of the column
// sorted by. Filtering and sorting work on arrays of record numbers and names prepared once a load,
// so a pack of a million resources filters as it is typed.
class TBrowseModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { kNameColumn, kTypeColumn, kSizeColumn, kStoredColumn, kCompressionColumn, kColumnCount };

  explicit TBrowseModel(const archive::THAKFile& pack, QObject* parent = nullptr);

  // The pack's records changed (a load, an edit): rows anew, in the order sorted by.
  void Reset();
  // A name filter as `find` takes one: a glob ("*.2da"), else any name holding the text.
  void SetFilter(const QString& text);
  std::size_t RecordAt(int row) const { return shown_[static_cast<std::size_t>(row)]; }
  // The row that shows record `record`, or -1 when the filter hides it.
  int RowOf(std::size_t record) const;
  std::size_t Total() const { return names_.size(); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  void Order();
  void Filter();

  const archive::THAKFile& pack_;
  std::vector<std::string> names_;  // by record: NAME.EXT in capitals, as the filter compares
  std::vector<std::uint32_t> order_;  // every record, in the sort order
  std::vector<std::uint32_t> shown_;  // those of order_ the filter lets through
  std::vector<int> rowOf_;            // by record: its row, or -1
  TNamePattern pattern_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// A window of our own beside the program's fixed ones: resizable, its geometry, dock and recent
// packs kept in the settings, every action on the keyboard. The window lays out and shows; what
// each action does is the editor's logic (TEditor), which asks through the prompter. Long work (a
// save, an extraction) runs as a job under an overlay with progress and Cancel.
class TfmBrowse : public QMainWindow, public IWriteWindow {
  Q_OBJECT
 public:
  TfmBrowse(QWidget* owner, const TTypeTable& types, IPrompter* prompter = nullptr);
  ~TfmBrowse() override;

  // Opens `path` as File, Open... does once a pack was chosen.
  void OpenPack(const std::string& path);
  archive::TEditor& Editor() { return editor_; }
  // The records of the selected rows, in ascending order.
  std::vector<std::size_t> SelectedRecords() const;
  // What a drag of the selection onto a file manager carries: the selected resources extracted, from
  // the pack as it was loaded, into a private folder of this window's (removed when it closes), as
  // the URLs of those files. Null when none could be written (told); the others are told after.
  QMimeData* DragOfSelection();

  void BeginWrite() override;
  void EndWrite() override;
  void RunJob(const TJobWork& work) override;
  // For tests: called on the worker with each report of a job's progress.
  void WatchJobs(TProgress watch) { jobWatch_ = std::move(watch); }

  TBrowseModel* Model;
  QLineEdit* FilterField;
  QTableView* ResourceTable;
  QLabel* CountLabel;
  QDockWidget* PreviewDock;
  TPreviewPane* PreviewPane;

  QMenu* FileMenu;
  QMenu* RecentMenu;
  QMenu* EditMenu;
  QAction* OpenAction;
  QAction* SaveAction;
  QAction* SaveAsAction;
  QAction* CloseAction;
  QAction* ExtractAction;
  QAction* InjectAction;
  QAction* RenameAction;
  QAction* DeleteAction;
  QAction* EditDescAction;
  QAction* FindAction;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildMenus();
  void ShowRecent();
  void Remember(const std::string& path);
  void ShowUpdate(const archive::TListUpdate& update);
  void ShowTitle();
  void ShowCounts();
  void ShowActions();
  void ShowPreview();
  void SelectRecords(const std::vector<std::size_t>& records);
  void TakeDrop(const std::vector<std::string>& files);

  std::unique_ptr<TQtPrompter> ownPrompter_;
  IPrompter* prompter_;
  archive::TEditor editor_;
  QPointer<TfmProgress> overlay_;
  TProgress jobWatch_;
  bool writing_ = false;
  std::vector<std::size_t> chosen_;  // the records the user selected, shown or not
  bool filtering_ = false;           // the table changes under the selection, not the user
  bool placed_ = false;              // the window has its place on the screen
  bool stateKept_ = false;           // the dock's place came from the settings
  bool dragging_ = false;            // a drag of the selection is under way: its files are not taken back
  std::vector<std::unique_ptr<QTemporaryDir>> dragFolders_;  // the files dragged out so far
};

}  // namespace tarnwick::ui
