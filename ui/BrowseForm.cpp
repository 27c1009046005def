// The Browse Pack window and the table model behind it.
#include "ui/BrowseForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QDrag>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string_view>

#include "format/Compression.h"
#include "format/PackLayout.h"
#include "ui/Application.h"
#include "ui/FileDrop.h"
#include "ui/FormLayout.h"
#include "ui/Preview.h"
#include "ui/PreviewForm.h"
#include "ui/ProgressForm.h"
#include "ui/QtPrompter.h"
#include "ui/UiText.h"

namespace tarnwick::ui {
namespace {

// The table, whose drags of rows carry the files of the selection (TfmBrowse::DragOfSelection).
class TResourceTableView : public QTableView {
 public:
  TResourceTableView(QWidget* parent, std::function<QMimeData*()> makeDrag, std::function<void(bool)> dragging)
      : QTableView(parent), makeDrag_(std::move(makeDrag)), dragging_(std::move(dragging)) {}

 protected:
  void startDrag(Qt::DropActions) override {
    QMimeData* files = makeDrag_();
    if (!files) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(files);
    dragging_(true);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    dragging_(false);
  }

 private:
  std::function<QMimeData*()> makeDrag_;
  std::function<void(bool)> dragging_;
};

constexpr int kRecentCount = 8;
constexpr char kRecentKey[] = "fmBrowse/Recent";

std::uint64_t StoredSizeOf(const archive::tHAKFileRecord& record) {
  return record.Stored.StoredSize.value_or(record.ResourceSize);
}

QString CompressionText(const archive::tHAKFileRecord& record) {
  if (!record.SourcePath.empty()) return QStringLiteral("to be injected");
  if (!record.Stored.InBuffer()) return QStringLiteral("none");
  if (record.Stored.Compression == TCompression::Unknown) return QStringLiteral("buffer");
  return FromUtf8(CompressionName(record.Stored.Compression));
}

IPrompter& PrompterOf(IPrompter* given, std::unique_ptr<TQtPrompter>& own, QWidget* window) {
  if (given) return *given;
  own = std::make_unique<TQtPrompter>(window, QStringLiteral("fmBrowse"));
  return *own;
}

}  // namespace

// ---- the model ---------------------------------------------------------------------------------

TBrowseModel::TBrowseModel(const archive::THAKFile& pack, QObject* parent)
    : QAbstractTableModel(parent), pack_(pack), pattern_({}, TNamePattern::TScope::Part) {}

void TBrowseModel::Reset() {
  beginResetModel();
  names_.clear();
  names_.reserve(pack_.Records.size());
  for (std::size_t i = 0; i < pack_.Records.size(); ++i) names_.push_back(ToUpperAscii(pack_.ShownFileName(i)));
  Order();
  Filter();
  endResetModel();
}

void TBrowseModel::SetFilter(const QString& text) {
  beginResetModel();
  pattern_ = TNamePattern(ToUtf8(text), TNamePattern::TScope::Part);
  Filter();
  endResetModel();
}

void TBrowseModel::sort(int column, Qt::SortOrder order) {
  beginResetModel();
  sortColumn_ = column;
  sortOrder_ = order;
  Order();
  Filter();
  endResetModel();
}

void TBrowseModel::Order() {
  order_.resize(names_.size());
  std::iota(order_.begin(), order_.end(), 0u);
  if (sortColumn_ < 0) return;
  const auto& records = pack_.Records;
  auto byName = [&](std::uint32_t a, std::uint32_t b) { return names_[a] < names_[b]; };
  auto by = [&](auto key) {
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      const auto ka = key(a), kb = key(b);
      return ka < kb || (!(kb < ka) && byName(a, b));
    });
  };
  switch (sortColumn_) {
    case kNameColumn:
      std::stable_sort(order_.begin(), order_.end(), byName);
      break;
    case kTypeColumn:
      by([&](std::uint32_t i) { return std::string(ExtensionOf(records[i].ResType, pack_.Types)); });
      break;
    case kSizeColumn:
      by([&](std::uint32_t i) { return records[i].ResourceSize; });
      break;
    case kStoredColumn:
      by([&](std::uint32_t i) { return StoredSizeOf(records[i]); });
      break;
    case kCompressionColumn:
      by([&](std::uint32_t i) { return CompressionText(records[i]).toStdString(); });
      break;
    default:
      break;
  }
  if (sortOrder_ == Qt::DescendingOrder) std::reverse(order_.begin(), order_.end());
}

void TBrowseModel::Filter() {
  shown_.clear();
  rowOf_.assign(names_.size(), -1);
  if (pattern_.MatchesNothing()) return;
  const bool all = pattern_.MatchesAll();
  for (std::uint32_t record : order_) {
    if (!all && !pattern_.Matches(names_[record])) continue;
    rowOf_[record] = static_cast<int>(shown_.size());
    shown_.push_back(record);
  }
}

int TBrowseModel::RowOf(std::size_t record) const { return record < rowOf_.size() ? rowOf_[record] : -1; }

int TBrowseModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int TBrowseModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TBrowseModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(shown_.size())) return {};
  const std::size_t i = RecordAt(index.row());
  const archive::tHAKFileRecord& record = pack_.Records[i];
  if (role == Qt::TextAlignmentRole && (index.column() == kSizeColumn || index.column() == kStoredColumn))
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (role == Qt::ToolTipRole && (index.column() == kSizeColumn || index.column() == kStoredColumn))
    return Counted(index.column() == kSizeColumn ? record.ResourceSize : StoredSizeOf(record), "byte", "bytes");
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kNameColumn:
      return FromUtf8(pack_.ShownFileName(i));
    case kTypeColumn:
      return FromUtf8(ExtensionOf(record.ResType, pack_.Types));
    case kSizeColumn:
      return ShortSize(record.ResourceSize);
    case kStoredColumn:
      return ShortSize(StoredSizeOf(record));
    case kCompressionColumn:
      return CompressionText(record);
    default:
      return {};
  }
}

QVariant TBrowseModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kNameColumn:
      return QStringLiteral("Name");
    case kTypeColumn:
      return QStringLiteral("Type");
    case kSizeColumn:
      return QStringLiteral("Size");
    case kStoredColumn:
      return QStringLiteral("Stored");
    case kCompressionColumn:
      return QStringLiteral("Compression");
    default:
      return {};
  }
}

// ---- the window --------------------------------------------------------------------------------

TfmBrowse::TfmBrowse(QWidget* owner, const TTypeTable& types, IPrompter* prompter)
    : QMainWindow(owner, Qt::Window),
      prompter_(&PrompterOf(prompter, ownPrompter_, this)),
      editor_(*prompter_, this) {
  setObjectName(QStringLiteral("fmBrowse"));
  setAttribute(Qt::WA_DeleteOnClose);
  editor_.HAKFile.Types = types;
  editor_.OpensKeys = true;
  editor_.OffersSalvage = true;

  auto* client = new QWidget(this);
  auto* filterLabel = new QLabel(QStringLiteral("&Filter:"), client);
  FilterField = new QLineEdit(client);
  FilterField->setObjectName(QStringLiteral("FilterField"));
  FilterField->setAccessibleName(QStringLiteral("Filter"));
  FilterField->setPlaceholderText(QStringLiteral("part of a name, or a pattern such as *.2da"));
  FilterField->setClearButtonEnabled(true);
  filterLabel->setBuddy(FilterField);
  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(filterLabel);
  filterRow->addWidget(FilterField, 1);

  Model = new TBrowseModel(editor_.HAKFile, this);
  ResourceTable = new TResourceTableView(
      client, [this] { return DragOfSelection(); }, [this](bool on) { dragging_ = on; });
  ResourceTable->setDragEnabled(true);
  ResourceTable->setObjectName(QStringLiteral("ResourceTable"));
  ResourceTable->setAccessibleName(QStringLiteral("Resources"));
  ResourceTable->setModel(Model);
  ResourceTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  ResourceTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ResourceTable->setSortingEnabled(true);
  ResourceTable->sortByColumn(-1, Qt::AscendingOrder);
  ResourceTable->setWordWrap(false);
  ResourceTable->setTabKeyNavigation(false);
  ResourceTable->setAlternatingRowColors(true);
  ResourceTable->verticalHeader()->hide();
  // Rows of one height, so a million of them are laid out without being measured.
  ResourceTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ResourceTable->verticalHeader()->setDefaultSectionSize(ResourceTable->fontMetrics().height() + 6);
  // The name takes what the others leave, and never less than a name of 16 characters needs.
  QHeaderView* header = ResourceTable->horizontalHeader();
  const int digit = ResourceTable->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  header->setMinimumSectionSize(4 * digit);
  header->resizeSection(TBrowseModel::kTypeColumn, 7 * digit);
  header->resizeSection(TBrowseModel::kSizeColumn, 11 * digit);
  header->resizeSection(TBrowseModel::kStoredColumn, 11 * digit);
  header->resizeSection(TBrowseModel::kCompressionColumn, 14 * digit);
  header->setSectionResizeMode(TBrowseModel::kNameColumn, QHeaderView::Stretch);
  ResourceTable->setMinimumWidth(22 * digit + 43 * digit);
  ResourceTable->horizontalHeader()->setHighlightSections(false);

  auto* layout = new QVBoxLayout(client);
  layout->addLayout(filterRow);
  layout->addWidget(ResourceTable, 1);
  setCentralWidget(client);

  PreviewPane = new TPreviewPane;
  PreviewPane->setObjectName(QStringLiteral("PreviewPane"));
  PreviewPane->SetPrompter(prompter_);
  PreviewDock = new QDockWidget(QStringLiteral("Preview"), this);
  PreviewDock->setObjectName(QStringLiteral("PreviewDock"));
  PreviewDock->setWidget(PreviewPane);
  PreviewDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                           QDockWidget::DockWidgetClosable);
  addDockWidget(Qt::RightDockWidgetArea, PreviewDock);

  CountLabel = new QLabel(this);
  CountLabel->setObjectName(QStringLiteral("CountLabel"));
  statusBar()->addWidget(CountLabel, 1);

  BuildMenus();

  // The records the user selected stay chosen while a filter hides them, and show selected again
  // when a filter shows them.
  connect(Model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { filtering_ = true; });
  connect(Model, &QAbstractItemModel::modelReset, this, [this] {
    SelectRecords(chosen_);
    filtering_ = false;
    ShowCounts();
    ShowActions();
  });
  connect(FilterField, &QLineEdit::textChanged, this, [this](const QString& text) { Model->SetFilter(text); });
  connect(ResourceTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!filtering_) chosen_ = SelectedRecords();
    ShowActions();
    ShowCounts();
  });
  connect(ResourceTable->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { ShowPreview(); });
  connect(ResourceTable, &QAbstractItemView::activated, this, [this] { ShowPreview(); });

  // A pack dropped on the window opens; other files are injected.
  auto takes = [this](const std::vector<std::string>& files, QPoint) {
    return !writing_ && !dragging_ && !files.empty();
  };
  new TFileDrop(ResourceTable, takes, [this](const std::vector<std::string>& files, QPoint) {
    RunHandler([this, files] { TakeDrop(files); });
  });

  QSettings settings;
  placed_ = restoreGeometry(settings.value(QStringLiteral("fmBrowse/Geometry")).toByteArray());
  stateKept_ = restoreState(settings.value(QStringLiteral("fmBrowse/State")).toByteArray());
  ShowTitle();
  ShowCounts();
  ShowActions();
  PreviewPane->ShowSources({}, QStringLiteral("Select a resource to preview it."));
}

TfmBrowse::~TfmBrowse() = default;

void TfmBrowse::BuildMenus() {
  auto item = [this](QMenu* menu, const char* name, const QString& text, const QKeySequence& keys, auto handler) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(keys);
    connect(action, &QAction::triggered, this, [this, handler] { RunHandler([this, handler] { handler(); }); });
    return action;
  };
  FileMenu = menuBar()->addMenu(QStringLiteral("&File"));
  FileMenu->setObjectName(QStringLiteral("FileMenu"));
  OpenAction = item(FileMenu, "OpenAction", QStringLiteral("&Open..."), QKeySequence::Open,
                    [this] { ShowUpdate(editor_.BrowseButtonClick()); });
  RecentMenu = FileMenu->addMenu(QStringLiteral("Open &Recent"));
  RecentMenu->setObjectName(QStringLiteral("RecentMenu"));
  connect(RecentMenu, &QMenu::aboutToShow, this, [this] { ShowRecent(); });
  FileMenu->addSeparator();
  SaveAction = item(FileMenu, "SaveAction", QStringLiteral("&Save"), QKeySequence::Save, [this] {
    editor_.ApplyButtonClick();
    ShowTitle();
    ShowActions();
  });
  SaveAsAction = item(FileMenu, "SaveAsAction", QStringLiteral("Save &As..."), QKeySequence::SaveAs,
                      [this] { ShowUpdate(editor_.SaveAsClick()); });
  FileMenu->addSeparator();
  CloseAction = item(FileMenu, "CloseAction", QStringLiteral("&Close"), QKeySequence::Close, [this] { close(); });

  EditMenu = menuBar()->addMenu(QStringLiteral("&Edit"));
  EditMenu->setObjectName(QStringLiteral("EditMenu"));
  ExtractAction = item(EditMenu, "ExtractAction", QStringLiteral("E&xtract..."), QKeySequence(Qt::CTRL | Qt::Key_E),
                       [this] { editor_.ExtractButtonClick(SelectedRecords()); });
  InjectAction = item(EditMenu, "InjectAction", QStringLiteral("&Inject Files..."), QKeySequence(Qt::CTRL | Qt::Key_I),
                      [this] { ShowUpdate(editor_.InjectButtonClick()); });
  RenameAction = item(EditMenu, "RenameAction", QStringLiteral("&Rename..."), QKeySequence(Qt::Key_F2),
                      [this] { ShowUpdate(editor_.RenameButtonClick(SelectedRecords())); });
  DeleteAction = item(EditMenu, "DeleteAction", QStringLiteral("&Delete"), QKeySequence::Delete,
                      [this] { ShowUpdate(editor_.DeleteButtonClick(SelectedRecords())); });
  EditMenu->addSeparator();
  EditDescAction = item(EditMenu, "EditDescAction", QStringLiteral("Edit &Description..."), QKeySequence(), [this] {
    editor_.EditDescButtonClick();
    ShowTitle();
    ShowActions();
  });
  FindAction = item(EditMenu, "FindAction", QStringLiteral("&Find"), QKeySequence::Find, [this] {
    FilterField->setFocus(Qt::ShortcutFocusReason);
    FilterField->selectAll();
  });
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("ViewMenu"));
  QAction* preview = PreviewDock->toggleViewAction();
  preview->setObjectName(QStringLiteral("PreviewAction"));
  preview->setShortcut(QKeySequence(Qt::Key_F3));
  view->addAction(preview);
}

void TfmBrowse::OpenPack(const std::string& path) { RunHandler([&] { ShowUpdate(editor_.OpenPack(path)); }); }

std::vector<std::size_t> TfmBrowse::SelectedRecords() const {
  std::vector<std::size_t> records;
  for (const QModelIndex& index : ResourceTable->selectionModel()->selectedRows())
    records.push_back(Model->RecordAt(index.row()));
  std::sort(records.begin(), records.end());
  return records;
}

QMimeData* TfmBrowse::DragOfSelection() {
  const std::vector<std::size_t> records = SelectedRecords();
  if (records.empty() || writing_) return nullptr;
  auto folder = std::make_unique<QTemporaryDir>();
  if (!folder->isValid()) {
    prompter_->Message(TMessageKind::Error,
                       "ERROR: No folder could be made for the dragged files: " + ToUtf8(folder->errorString()));
    return nullptr;
  }
  const std::string directory = ToPath(folder->path());
  const std::vector<int> order(records.begin(), records.end());
  std::vector<std::string> failures;
  std::vector<std::filesystem::path> written;
  archive::TExtractSummary summary;
  {
    TFlagGuard busy(editor_.Busy);
    TWriteGuard lock(this);
    RunJob([&](TJobControl& job) {
      archive::TExtractSettings settings;
      settings.Cancelled = [&job] { return job.CancelRequested(); };
      summary = editor_.HAKFile.ExtractEntries(
          order, directory,
          [&](std::size_t k, const archive::TExtractResult& result) {
            if (result.Written)
              written.push_back(result.Target);
            else
              failures.push_back(editor_.HAKFile.ShownFileName(records[k]) + ": " + result.Reason);
          },
          [&job](std::uint64_t done, std::uint64_t total) { job.Tell(done, total); }, settings);
    });
  }
  if (summary.Refusal != archive::TExtractRefusal::None) {
    prompter_->Message(TMessageKind::Error, summary.Message);
    return nullptr;
  }
  if (!failures.empty()) {
    std::string text = archive::kNotExtracted;
    for (const std::string& failure : failures) text += "\r\n" + failure;
    prompter_->Message(TMessageKind::Warning, text);
  }
  if (written.empty() || summary.Cancelled) return nullptr;
  QList<QUrl> urls;
  for (const std::filesystem::path& file : written) {
    const QUrl url = QUrl::fromLocalFile(FromFsPath(file));
    if (!urls.contains(url)) urls.push_back(url);  // two records of one file name give one file
  }
  dragFolders_.push_back(std::move(folder));
  auto* files = new QMimeData;
  files->setUrls(urls);
  return files;
}

void TfmBrowse::SelectRecords(const std::vector<std::size_t>& records) {
  QItemSelection selection;
  int current = -1;
  for (std::size_t record : records) {
    const int row = Model->RowOf(record);
    if (row < 0) continue;
    selection.select(Model->index(row, 0), Model->index(row, TBrowseModel::kColumnCount - 1));
    if (current < 0) current = row;
  }
  QItemSelectionModel* model = ResourceTable->selectionModel();
  model->select(selection, QItemSelectionModel::ClearAndSelect);
  if (current >= 0) {
    model->setCurrentIndex(Model->index(current, 0), QItemSelectionModel::NoUpdate);
    ResourceTable->scrollTo(Model->index(current, 0));
  }
}

void TfmBrowse::ShowUpdate(const archive::TListUpdate& update) {
  if (update.Refill) {
    chosen_ = update.Select;
    Model->Reset();
    if (!editor_.HAKFile.HAKFileName.empty()) Remember(editor_.HAKFile.HAKFileName);
  }
  ShowTitle();
  ShowCounts();
  ShowActions();
  ShowPreview();
  editor_.ShowMessage(update);
}

void TfmBrowse::ShowTitle() {
  const std::string& path = editor_.HAKFile.HAKFileName;
  QString title = QStringLiteral("Browse Pack");
  if (!path.empty()) {
    title = QFileInfo(FromPath(path)).fileName() + (editor_.HAKFile.Modified ? QStringLiteral("*") : QString()) +
            (editor_.Salvaged() ? QStringLiteral(" (salvaged)") : QString()) +
            QStringLiteral(" - ") + PackKindText(editor_.HAKFile.Format) + QStringLiteral(" - Browse Pack");
  }
  setWindowTitle(title);
}

void TfmBrowse::ShowCounts() {
  const std::size_t total = Model->Total();
  const std::size_t shown = static_cast<std::size_t>(Model->rowCount());
  const std::size_t selected = static_cast<std::size_t>(ResourceTable->selectionModel()->selectedRows().size());
  QString text = Counted(total, "resource", "resources");
  if (shown != total) text += QStringLiteral(", ") + Grouped(shown) + " shown";
  if (selected > 0) text += QStringLiteral(", ") + Grouped(selected) + " selected";
  CountLabel->setText(text);
  ResourceTable->setAccessibleDescription(text);
}

void TfmBrowse::ShowActions() {
  const bool open = !editor_.HAKFile.HAKFileName.empty();
  // A key file of the base game is only read; what was sound of a damaged pack goes to a new one.
  const bool writable = open && !editor_.HAKFile.IsKey() && !editor_.Salvaged();
  const std::size_t selected = static_cast<std::size_t>(ResourceTable->selectionModel()->selectedRows().size());
  const bool idle = !writing_;
  OpenAction->setEnabled(idle);
  RecentMenu->setEnabled(idle);
  SaveAction->setEnabled(idle && writable && editor_.HAKFile.Modified);
  SaveAsAction->setEnabled(idle && (writable || (open && editor_.Salvaged())));
  CloseAction->setEnabled(idle);
  ExtractAction->setEnabled(idle && selected > 0);
  InjectAction->setEnabled(idle && writable);
  RenameAction->setEnabled(idle && writable && selected == 1);
  DeleteAction->setEnabled(idle && writable && selected > 0);
  EditDescAction->setEnabled(idle && writable);
  ResourceTable->setEnabled(idle);
  FilterField->setEnabled(idle);
}

void TfmBrowse::ShowPreview() {
  const QModelIndex current = ResourceTable->selectionModel()->currentIndex();
  if (!current.isValid()) {
    PreviewPane->ShowSources({}, QStringLiteral("Select a resource to preview it."));
    return;
  }
  PreviewPane->ShowSources({PreviewSourceOf(editor_.HAKFile, Model->RecordAt(current.row()))});
}

void TfmBrowse::ShowRecent() {
  RecentMenu->clear();
  const QStringList recent = QSettings().value(QString::fromLatin1(kRecentKey)).toStringList();
  for (int i = 0; i < recent.size(); ++i) {
    const QString path = recent[i];
    QAction* action = RecentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(path));
    action->setObjectName(QStringLiteral("RecentAction%1").arg(i + 1));
    connect(action, &QAction::triggered, this, [this, path] { OpenPack(ToUtf8(path)); });
  }
  if (recent.isEmpty()) RecentMenu->addAction(QStringLiteral("(none)"))->setEnabled(false);
}

void TfmBrowse::Remember(const std::string& path) {
  QSettings settings;
  QStringList recent = settings.value(QString::fromLatin1(kRecentKey)).toStringList();
  const QString shown = FromPath(path);
  recent.removeAll(shown);
  recent.prepend(shown);
  while (recent.size() > kRecentCount) recent.removeLast();
  settings.setValue(QString::fromLatin1(kRecentKey), recent);
}

void TfmBrowse::TakeDrop(const std::vector<std::string>& files) {
  if (files.size() == 1 && (IsFamilyPackName(files.front()) || IsKeyName(files.front()))) {
    ShowUpdate(editor_.OpenPack(files.front()));
    return;
  }
  if (editor_.HAKFile.HAKFileName.empty()) return;
  ShowUpdate(editor_.InjectFiles(files));
}

void TfmBrowse::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The first time, without a place kept from an earlier run, in the middle of the screen.
  if (placed_) return;
  placed_ = true;
  // At most 1000 x 640, and no more than nine tenths of the screen's free area (a small screen, a
  // large scale factor); the preview takes two fifths of the width.
  QSize size(1000, 640);
  if (const QScreen* screen = this->screen()) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  resize(size);
  if (!stateKept_) resizeDocks({PreviewDock}, {size.width() * 2 / 5}, Qt::Horizontal);
  CentreOnScreen(*this);
}

void TfmBrowse::closeEvent(QCloseEvent* event) {
  bool mayClose = false;
  RunHandler([&] { mayClose = !writing_ && editor_.FormCloseQuery(); });
  if (!mayClose) {
    event->ignore();
    return;
  }
  QSettings settings;
  settings.setValue(QStringLiteral("fmBrowse/Geometry"), saveGeometry());
  settings.setValue(QStringLiteral("fmBrowse/State"), saveState());
  event->accept();
}

void TfmBrowse::BeginWrite() {
  writing_ = true;
  ShowActions();
  overlay_ = new TfmProgress(this, frameGeometry(), TfmProgress::TLook::Window);
  overlay_->show();
}

void TfmBrowse::RunJob(const TJobWork& work) { RunJobUnder(this, overlay_, work, jobWatch_); }

void TfmBrowse::EndWrite() {
  if (overlay_) overlay_->close();
  writing_ = false;
  ShowActions();
  ShowTitle();
}

}  // namespace tarnwick::ui
