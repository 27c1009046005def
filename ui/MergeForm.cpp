// The Merge Packs window's handlers, over the merger.
#include "ui/MergeForm.h"
#include "ui/MergeTablesForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

#include "platform/File.h"
#include "format/Text.h"
#include "merge/Merger.h"
#include "merge/Report.h"
#include "prompt/SharedTexts.h"
#include "ui/Application.h"
#include "ui/ColumnFit.h"
#include "ui/FileDrop.h"
#include "ui/FormLayout.h"
#include "ui/HakListForm.h"
#include "ui/Preview.h"
#include "ui/ProgressForm.h"
#include "ui/QtPrompter.h"
#include "ui/UiText.h"

namespace tarnwick::ui {

namespace {

TFileDialog AddPacksDialog() {
  TFileDialog dialog = OpenFamilyPackDialog();
  dialog.Name = "AddPacksDialog";
  dialog.Title = "Add Packs";
  return dialog;
}

// The module's folder is remembered as the dialog's own, also in the next run.
TFileDialog OpenModuleDialog() {
  TFileDialog dialog;
  dialog.Name = "OpenModuleDialog";
  dialog.Title = "Open Module";
  dialog.Filter = "Module|*.mod|All Files|*.*";
  return dialog;
}

TFileDialog MergeDialog() {
  TFileDialog dialog = SaveHAKDialog();
  dialog.Name = "MergeDialog";
  dialog.Title = "Merge Into";
  return dialog;
}

TFileDialog ReportDialog() {
  TFileDialog dialog;
  dialog.Name = "ReportDialog";
  dialog.Title = "Save Report";
  dialog.Filter = "Text Files|*.txt|All Files|*.*";
  dialog.DefaultExt = "txt";
  dialog.ConfirmOverwrite = true;
  return dialog;
}

}  // namespace

TfmMerge::TfmMerge(QWidget* owner, const TTypeTable& types, IPrompter* prompter)
    : QWidget(owner, Qt::Window),
      // Called on a worker: the news are taken on the window's thread.
      merger_([this] {
        QMetaObject::invokeMethod(
            this, [this] { RunHandler([this] { TakeNews(); }); }, Qt::QueuedConnection);
      }) {
  if (!prompter) {
    ownPrompter_ = std::make_unique<TQtPrompter>(this, QStringLiteral("fmMerge"));
    prompter = ownPrompter_.get();
  }
  prompter_ = prompter;
  setObjectName(QStringLiteral("fmMerge"));
  setWindowTitle(QString::fromLatin1(kMergeCaption));

  Stack = new TStackListModel(this, merger_);
  Result = new TMergeModel(this, merger_, types);
  BuildLayout();
  Connect();
  RestoreLayout();
  ShowCounts();
  ShowButtons();
}

TfmMerge::~TfmMerge() = default;

void TfmMerge::SetTypeTable(const TTypeTable& types) { Result->SetTypeTable(types); }

void TfmMerge::Connect() {
  auto click = [this](QPushButton* button, void (TfmMerge::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
  };
  click(AddPacksButton, &TfmMerge::AddPacksButtonClick);
  click(OpenModuleButton, &TfmMerge::OpenModuleButtonClick);
  click(EditHakListButton, &TfmMerge::EditHakListButtonClick);
  click(RemoveButton, &TfmMerge::RemoveButtonClick);
  connect(MoveUpButton, &QPushButton::clicked, this, [this] { RunHandler([this] { MoveButtonClick(-1); }); });
  connect(MoveDownButton, &QPushButton::clicked, this, [this] { RunHandler([this] { MoveButtonClick(1); }); });
  click(SaveReportButton, &TfmMerge::SaveReportButtonClick);
  click(MergeTablesButton, &TfmMerge::MergeTablesButtonClick);
  click(CopyButton, &TfmMerge::CopyButtonClick);
  click(MergeButton, &TfmMerge::MergeButtonClick);
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
  connect(ModuleOwnCheck, &QCheckBox::clicked, this,
          [this](bool checked) { RunHandler([this, checked] { ModuleOwnCheckClick(checked); }); });

  // A drag within the list moves lines one call at a time: the stack is built once they are all in.
  connect(
      Stack, &TStackListModel::StackChanged, this, [this] { RunHandler([this] { Rebuild(); }); }, Qt::QueuedConnection);
  connect(StackList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ShowButtons(); });
  connect(ResourceTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ShowButtons(); });
  connect(Result, &QAbstractItemModel::modelAboutToBeReset, this, [this] { KeepSelection(); });
  connect(Result, &QAbstractItemModel::modelReset, this, [this] {
    RestoreSelection();
    ShowCounts();
    ShowButtons();
    // A filter keeps the copy compared while the row stays; a new stack numbers its keys anew.
    const bool newStack = newStack_;
    RunHandler([this, newStack] { ShowPreview(newStack); });
  });
  connect(ResourceTable->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { RunHandler([this] { ShowPreview(false); }); });
  connect(CompareBox, &QComboBox::activated, this, [this] { RunHandler([this] { ShowPreview(false); }); });
  connect(FilterField, &QLineEdit::textChanged, this, [this] { RunHandler([this] { FilterChange(); }); });
  connect(OnlyClashesCheck, &QCheckBox::toggled, this, [this] { RunHandler([this] { FilterChange(); }); });
  connect(DescField, &QPlainTextEdit::textChanged, this, [this] { DescFieldChange(); });
  connect(ResourceTable, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { RunHandler([this, at] { ShowResourceMenu(at); }); });

  auto* remove = new QShortcut(QKeySequence::Delete, StackList, nullptr, nullptr, Qt::WidgetShortcut);
  connect(remove, &QShortcut::activated, this, [this] { RunHandler([this] { RemoveButtonClick(); }); });
  // Shift+F10 opens the row's menu as the Menu key does, below the current row where it shows.
  auto* menuKey =
      new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), ResourceTable, nullptr, nullptr, Qt::WidgetShortcut);
  connect(menuKey, &QShortcut::activated, this, [this] { RunHandler([this] { ShowResourceMenuBelowCurrentRow(); }); });
  auto* copy = new QShortcut(QKeySequence::Copy, ResourceTable, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copy, &QShortcut::activated, this, [this] { RunHandler([this] { CopyButtonClick(); }); });
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    FilterField->setFocus(Qt::ShortcutFocusReason);
    FilterField->selectAll();
  });

  auto takes = [this](const std::vector<std::string>& files, QPoint) {
    return !Writing() && std::all_of(files.begin(), files.end(), IsFamilyPackName);
  };
  // On the list, packs go in above the line they are dropped on; anywhere else, at the bottom.
  new TFileDrop(
      StackList, takes,
      [this](const std::vector<std::string>& files, QPoint at) {
        const QModelIndex under = StackList->indexAt(StackList->viewport()->mapFrom(StackList, at));
        RunHandler([&] { AddPacksAt(files, under.isValid() ? under.row() : -1); });
      },
      TFileDrop::TOtherDrags::PassOn);
  new TFileDrop(this, takes,
                [this](const std::vector<std::string>& files, QPoint) { RunHandler([&] { AddPacksAt(files, -1); }); });
}

void TfmMerge::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first time, without a place kept from an earlier run, in the middle of the screen.
  if (placed_) return;
  placed_ = true;
  CentreOnScreen(*this);
}

void TfmMerge::closeEvent(QCloseEvent* event) {
  if (Writing()) {
    event->ignore();
    prompter_->Message(TMessageKind::Warning, "The merged pack is still being written. Click Cancel to stop it first.");
    return;
  }
  if (unmerged_ && (merger_.HasChoices() || descriptionEdited_) &&
      prompter_->Message(TMessageKind::Confirmation,
                         "The copies you chose, the resources you excluded and the description you entered have "
                         "not been merged. Close Merge Packs anyway?",
                         TButtons::YesNo) != TAnswer::Yes) {
    event->ignore();
    return;
  }
  SaveLayout();
  QWidget::closeEvent(event);
}

// ---- the stack ---------------------------------------------------------------------------------

void TfmMerge::AddPacksButtonClick() { AddPacksAt(prompter_->OpenFiles(AddPacksDialog()), -1); }

// The module's haks in its order, then the module, in the place of the stack; what was not found is
// told in one message.
void TfmMerge::OpenModuleButtonClick() {
  if (Writing()) return;
  const std::optional<std::string> module = prompter_->OpenFile(OpenModuleDialog());
  if (!module) return;
  if (merger_.HasChoices() &&
      prompter_->Message(TMessageKind::Confirmation,
                         "Opening a module replaces the stack: the copies you chose and the resources you "
                         "excluded are dropped. Open it?",
                         TButtons::YesNo) != TAnswer::Yes)
    return;
  // Another module keeps its own resources at first.
  ModuleOwnCheck->setChecked(false);
  ShowModule(PathFromUtf8(*module));
}

bool TfmMerge::ShowModule(const std::filesystem::path& module) {
  const merge::TModuleRead read = Stack->OpenModule(module);
  if (read.Failure) {
    prompter_->Message(TMessageKind::Error, *read.Failure);
    return false;
  }
  module_ = module;
  for (const merge::TStackedPack& pack : merger_.Packs())
    if (pack.Pack.Path == module) moduleVersion_ = pack.Pack.Contents.Stamp;
  // The module comes last: it stays in the stack to show what the haks override, and keeps its own
  // resources unless the box takes them in.
  modulePack_ = merger_.Packs().back().Id;
  Result->SetLeftOut(ModuleOwnCheck->isChecked() ? std::nullopt : modulePack_);
  Rebuild();
  if (const std::string missing = merge::MissingText(module, read); !missing.empty())
    prompter_->Message(TMessageKind::Warning, missing);
  return true;
}

void TfmMerge::EditHakListButtonClick() {
  if (Writing() || module_.empty()) return;
  analysis::TModuleOutcome read;
  try {
    read = analysis::ReadModule(module_);
  } catch (const std::exception& error) {
    prompter_->Message(TMessageKind::Error, error.what());
    return;
  }
  if (!(read.Version == moduleVersion_)) {
    prompter_->Message(TMessageKind::Error, "\"" + Utf8Of(module_) +
                                                "\" has changed on disk since it was opened. Open it again with "
                                                "Open Module... to edit its hak list.");
    return;
  }
  if (merger_.HasChoices() &&
      prompter_->Message(TMessageKind::Confirmation,
                         "Writing the hak list opens the module again in the place of the stack: the copies you "
                         "chose and the resources you excluded are dropped. Edit the hak list?",
                         TButtons::YesNo) != TAnswer::Yes)
    return;
  TfmHakList dialog(this, module_, read.Before, read.Version, ownPrompter_ ? nullptr : prompter_);
  if (dialog.exec() != QDialog::Accepted || !dialog.Written()) return;
  ShowModule(module_);
}

void TfmMerge::ModuleOwnCheckClick(bool checked) {
  if (checked)
    prompter_->Message(TMessageKind::Warning,
                       "The module's own resources go into the merged pack too. At the top of the module's hak "
                       "list the merged pack then overrides the module with the copies it holds now: a later "
                       "change to the module does not show in the game until you merge again.");
  Result->SetLeftOut(checked ? std::nullopt : modulePack_);
  ShowCounts();
  ShowButtons();
}

void TfmMerge::AddPacksAt(const std::vector<std::string>& files, int row) {
  if (Writing() || files.empty()) return;
  const int before = Stack->rowCount();
  const int at = row < 0 ? before : std::min(row, before);
  const std::vector<merge::TAddRefusal> refusals = Stack->Add(files, at);
  const int count = Stack->rowCount() - before;
  Rebuild();
  if (count > 0) {
    QItemSelectionModel* selection = StackList->selectionModel();
    selection->select(QItemSelection(Stack->index(at), Stack->index(at + count - 1)),
                      QItemSelectionModel::ClearAndSelect);
    selection->setCurrentIndex(Stack->index(at), QItemSelectionModel::NoUpdate);
  }
  if (refusals.empty()) return;
  std::string text = refusals.front().Text;
  for (std::size_t i = 1; i < refusals.size(); ++i) text += "\n\n" + refusals[i].Text;
  const bool unreadable = std::any_of(refusals.begin(), refusals.end(), [](const merge::TAddRefusal& refusal) {
    return refusal.Kind == merge::TAddRefusal::TKind::Unreadable;
  });
  prompter_->Message(unreadable ? TMessageKind::Error : TMessageKind::Warning, text);
}

void TfmMerge::RemoveButtonClick() {
  if (Writing()) return;
  std::vector<int> rows;
  for (const QModelIndex& index : StackList->selectionModel()->selectedRows()) rows.push_back(index.row());
  if (rows.empty()) return;
  Stack->Remove(rows);
  Rebuild();
}

// Each selected line moves one place, as far as the lines in its way let it.
void TfmMerge::MoveButtonClick(int step) {
  if (Writing()) return;
  std::vector<std::size_t> places;
  for (const QModelIndex& index : StackList->selectionModel()->selectedRows())
    places.push_back(static_cast<std::size_t>(index.row()));
  for (const merge::TMoveStep& move : merge::MoveSteps(places, step, merger_.Packs().size()))
    Stack->moveRows({}, static_cast<int>(move.From), 1, {}, static_cast<int>(move.To));
  Rebuild();
}

void TfmMerge::Rebuild() {
  // The module's box stands while its pack is in the stack.
  const std::span<const merge::TStackedPack> packs = merger_.Packs();
  if (modulePack_ && std::none_of(packs.begin(), packs.end(),
                                  [this](const merge::TStackedPack& pack) { return pack.Id == *modulePack_; })) {
    modulePack_.reset();
    merger_.SetLeftOut(std::nullopt);
  }
  ModuleOwnCheck->setVisible(modulePack_.has_value());
  if (!merger_.Rebuild()) return;
  newStack_ = true;
  Result->StackBuilt();
  newStack_ = false;
  ShowDescription();
  ShowCounts();
  ShowButtons();
}

void TfmMerge::TakeNews() {
  const merge::TCheckNews news = Result->TakeCheckNews();
  ShowCounts();
  ShowButtons();
  if (news.Failure) prompter_->Message(TMessageKind::Error, *news.Failure);
}

// ---- the table ---------------------------------------------------------------------------------

void TfmMerge::FilterChange() { Result->SetFilter(FilterField->text(), OnlyClashesCheck->isChecked()); }

void TfmMerge::ShowPreview(bool refill) {
  const QModelIndex current = ResourceTable->currentIndex();
  const std::shared_ptr<const merge::TStack>& stack = merger_.Stack();
  if (!stack || !current.isValid()) {
    previewKey_.reset();
    compareCopies_.clear();
    CompareBox->clear();
    PreviewPane->ShowSources({}, QStringLiteral("Select a resource to preview it."));
    return;
  }
  const std::size_t key = Result->KeyAt(current.row());
  const merge::TCopy shown = merger_.SourceOf(key);
  // A merged table is shown as it will be written, beside any copy of the packs.
  const std::string* merged = merger_.MergedTable(key);
  auto sourceOf = [&](merge::TCopy copy) {
    const merge::TStackPack& pack = stack->Packs()[copy.Pack];
    const TPackEntry& entry = stack->Entry(copy);
    contents::TPreviewSource source;
    source.Title =
        ShownFileName(entry.ResRef, entry.ResType, Result->Types()) + " in " + ToUtf8(Result->PackName(copy.Pack));
    source.Ext = std::string(ResTypeToExt(entry.ResType, Result->Types()).value_or(""));
    source.Path = pack.Path;
    source.Stamp = pack.Contents.Stamp;
    source.Entry = entry;
    return source;
  };
  // The other copies of a clash, the first of them compared at once; of a merged table, every copy,
  // the winner's first.
  if (refill || previewKey_ != key || previewMerged_ != (merged != nullptr)) {
    previewKey_ = key;
    previewMerged_ = merged != nullptr;
    compareCopies_.clear();
    for (const merge::TCopy& copy : stack->Copies(key))
      if (merged || !(copy == shown)) compareCopies_.push_back(copy);
    const QSignalBlocker blocker(CompareBox);
    CompareBox->clear();
    CompareBox->addItem(merged ? QStringLiteral("(the merged table alone)") : QStringLiteral("(no other copy)"));
    for (const merge::TCopy& copy : compareCopies_) CompareBox->addItem(Result->PackName(copy.Pack));
    CompareBox->setCurrentIndex(compareCopies_.empty() ? 0 : 1);
    CompareBox->setEnabled(!compareCopies_.empty());
  }
  std::vector<contents::TPreviewSource> sources = {sourceOf(shown)};
  if (merged) {
    sources[0].Title = ShownFileName(stack->Entry(shown).ResRef, stack->Entry(shown).ResType, Result->Types()) +
                       ", merged";
    sources[0].Bytes = std::make_shared<const std::string>(*merged);
  }
  const int compared = CompareBox->currentIndex() - 1;
  if (compared >= 0 && static_cast<std::size_t>(compared) < compareCopies_.size())
    sources.push_back(sourceOf(compareCopies_[static_cast<std::size_t>(compared)]));
  PreviewPane->ShowSources(std::move(sources));
}

std::vector<int> TfmMerge::SelectedRows() const {
  std::vector<int> rows;
  for (const QItemSelectionRange& range : ResourceTable->selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

std::vector<std::size_t> TfmMerge::SelectedKeys() const {
  std::vector<std::size_t> keys;
  for (int row : SelectedRows()) keys.push_back(Result->KeyAt(row));
  return keys;
}

// A new filter or sort keeps the rows that stay selected and the current row; a new stack does not.
void TfmMerge::KeepSelection() {
  keptKeys_.clear();
  keptCurrent_.reset();
  if (newStack_) return;
  keptKeys_ = SelectedKeys();
  const QModelIndex current = ResourceTable->currentIndex();
  if (current.isValid()) {
    keptCurrent_ = Result->KeyAt(current.row());
    keptColumn_ = current.column();
  }
}

void TfmMerge::RestoreSelection() {
  std::vector<int> rows;
  for (std::size_t key : keptKeys_)
    if (const int row = Result->RowOf(key); row >= 0) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  QItemSelection selection;
  const int last = TMergeModel::kColumnCount - 1;
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t end = i;
    while (end + 1 < rows.size() && rows[end + 1] == rows[end] + 1) ++end;
    selection.append(QItemSelectionRange(Result->index(rows[i], 0), Result->index(rows[end], last)));
    i = end + 1;
  }
  QItemSelectionModel* model = ResourceTable->selectionModel();
  if (!selection.isEmpty()) model->select(selection, QItemSelectionModel::ClearAndSelect);
  if (keptCurrent_) {
    if (const int row = Result->RowOf(*keptCurrent_); row >= 0) {
      model->setCurrentIndex(Result->index(row, keptColumn_), QItemSelectionModel::NoUpdate);
      ResourceTable->scrollTo(Result->index(row, keptColumn_));
    }
  }
  keptKeys_.clear();
  keptCurrent_.reset();
}

void TfmMerge::PrepareResourceMenu(int row) {
  ResourceMenu->clear();
  if (Writing() || row < 0 || row >= Result->rowCount()) return;
  QItemSelectionModel* selection = ResourceTable->selectionModel();
  // A click on a row outside the selection selects that row alone, as file managers do.
  if (!selection->isRowSelected(row, {})) {
    selection->select(QItemSelection(Result->index(row, 0), Result->index(row, TMergeModel::kColumnCount - 1)),
                      QItemSelectionModel::ClearAndSelect);
    selection->setCurrentIndex(Result->index(row, 0), QItemSelectionModel::NoUpdate);
  }
  const std::vector<merge::TMerger::TCopyChoice> copies = merger_.CopyChoices(Result->KeyAt(row));
  if (copies.size() > 1) {
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const std::uint32_t pack = copies[i].Pack, occurrence = copies[i].Occurrence;
      QString text = QStringLiteral("Use the copy from %1").arg(Result->PackName(pack));
      if (occurrence > 0) text += QStringLiteral(" (copy %1 in that pack)").arg(occurrence + 1);
      QAction* use = ResourceMenu->addAction(text);
      use->setObjectName(QStringLiteral("UseCopy%1").arg(i));
      connect(use, &QAction::triggered, this,
              [this, pack, occurrence] { RunHandler([&] { Choose(pack, occurrence); }); });
    }
    ResourceMenu->addSeparator();
  }
  QAction* exclude = ResourceMenu->addAction(QStringLiteral("Exclude"));
  exclude->setObjectName(QStringLiteral("ExcludeAction"));
  connect(exclude, &QAction::triggered, this, [this] { RunHandler([this] { Exclude(); }); });
  QAction* reset = ResourceMenu->addAction(QStringLiteral("Reset to load order"));
  reset->setObjectName(QStringLiteral("ResetAction"));
  connect(reset, &QAction::triggered, this, [this] { RunHandler([this] { Reset(); }); });
  ResourceMenu->addSeparator();
  QAction* copy = ResourceMenu->addAction(QStringLiteral("Copy"));
  copy->setObjectName(QStringLiteral("CopyAction"));
  copy->setShortcut(QKeySequence::Copy);
  connect(copy, &QAction::triggered, this, [this] { RunHandler([this] { CopyButtonClick(); }); });
  // The headings sort with the mouse; this does it from the keyboard. The column sorted by now
  // turns the other way.
  QMenu* sortBy = ResourceMenu->addMenu(QStringLiteral("Sort by"));
  sortBy->setObjectName(QStringLiteral("SortByMenu"));
  for (int column = -1; column < TMergeModel::kColumnCount; ++column) {
    const QString text = column < 0 ? QStringLiteral("Load order")
                                    : Result->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    QAction* sort = sortBy->addAction(text);
    sort->setObjectName(QStringLiteral("SortBy%1").arg(column < 0 ? QStringLiteral("LoadOrder") : text));
    sort->setCheckable(true);
    sort->setChecked(Result->SortColumn() == column);
    connect(sort, &QAction::triggered, this, [this, column] {
      const QHeaderView* header = ResourceTable->horizontalHeader();
      const bool again =
          column >= 0 && Result->SortColumn() == column && header->sortIndicatorOrder() == Qt::AscendingOrder;
      ResourceTable->sortByColumn(column, again ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
  }
}

void TfmMerge::ShowResourceMenu(const QPoint& at) {
  // From the keyboard's menu key the point may lie on no row: the menu is then the current row's.
  QModelIndex index = ResourceTable->indexAt(at);
  if (!index.isValid()) index = ResourceTable->currentIndex();
  if (!index.isValid()) return;
  PrepareResourceMenu(index.row());
  if (ResourceMenu->isEmpty()) return;
  const QPoint place = ResourceTable->indexAt(at).isValid() ? at : ResourceTable->visualRect(index).bottomLeft();
  ResourceMenu->popup(ResourceTable->viewport()->mapToGlobal(place));
}

void TfmMerge::ShowResourceMenuBelowCurrentRow() {
  const QModelIndex index = ResourceTable->currentIndex();
  if (!index.isValid()) return;
  PrepareResourceMenu(index.row());
  if (ResourceMenu->isEmpty()) return;
  const QRect line = ResourceTable->visualRect(index);
  const QRect shown = ResourceTable->viewport()->rect();
  const QPoint place = shown.intersects(line) ? QPoint(shown.left(), line.bottom()) : shown.topLeft();
  ResourceMenu->popup(ResourceTable->viewport()->mapToGlobal(place));
}

void TfmMerge::Choose(std::uint32_t pack, std::uint32_t occurrence) {
  if (Writing()) return;
  Result->Choose(SelectedKeys(), pack, occurrence);
  unmerged_ = true;
  ShowCounts();
  ShowButtons();
  ShowPreview(true);
}

void TfmMerge::Exclude() {
  if (Writing()) return;
  Result->Exclude(SelectedKeys());
  unmerged_ = true;
  ShowCounts();
  ShowButtons();
  ShowPreview(false);
}

void TfmMerge::Reset() {
  if (Writing()) return;
  Result->Reset(SelectedKeys());
  ShowCounts();
  ShowButtons();
  ShowPreview(true);
}

void TfmMerge::CopyButtonClick() {
  QString text;
  for (int row : SelectedRows()) text += Result->RowText(row) + QLatin1Char('\n');
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

// ---- description, report and merge -------------------------------------------------------------

// The description follows the top pack until the user types in it.
void TfmMerge::ShowDescription() {
  if (descriptionEdited_) return;
  const std::span<const merge::TStackedPack> packs = merger_.Packs();
  settingDescription_ = true;
  DescField->setPlainText(packs.empty() ? QString()
                                        : DescriptionForDisplay(packs.front().Pack.Contents.StoredDescription));
  settingDescription_ = false;
}

void TfmMerge::DescFieldChange() {
  if (settingDescription_) return;
  descriptionEdited_ = true;
  unmerged_ = true;
}

void TfmMerge::SaveReportButtonClick() {
  const std::optional<std::string> text = merge::MergeReport(merger_, Result->Types());
  if (!text) return;
  const std::optional<std::string> target = prompter_->SaveFile(ReportDialog());
  if (!target) return;
  // A pack of the stack, under any path, is never written over.
  if (merger_.IsStacked(*target)) {
    prompter_->Message(TMessageKind::Warning, kMayNotOverwriteStacked);
    return;
  }
  merge::TMerger::WriteReport(*target, *text);
}

void TfmMerge::MergeTablesButtonClick() {
  if (Writing() || !Result->Any()) return;
  TfmMergeTables dialog(this, merger_.Stack(), *prompter_);
  if (dialog.exec() != QDialog::Accepted) return;
  Result->UseMergedTables(dialog.Result());
  unmerged_ = true;
  ShowCounts();
  ShowButtons();
  ShowPreview(false);
}

void TfmMerge::MergeButtonClick() {
  if (Writing() || !Result->Any()) return;
  const std::string description = ToUtf8(DescField->toPlainText());
  if (const std::optional<merge::TMergeOutcome> refusal = merger_.RefusalBeforeTarget(description)) {
    TellOutcome(*refusal);
    return;
  }
  const std::optional<std::string> target = prompter_->SaveFile(MergeDialog());
  if (!target) return;
  std::variant<merge::TMergeWrite, merge::TMergeOutcome> prepared = merger_.PrepareWrite(*target, description);
  if (const auto* refusal = std::get_if<merge::TMergeOutcome>(&prepared)) {
    TellOutcome(*refusal);
    return;
  }
  const merge::TMergeWrite& write = std::get<merge::TMergeWrite>(prepared);
  merge::TMergeOutcome outcome;
  {
    // The window stays as it is while the pack is written on a worker; the overlay over it shows the
    // progress and Cancel, and everything that would change the stack waits.
    writing_ = true;
    ShowButtons();
    QPointer<TfmProgress> overlay = new TfmProgress(this, frameGeometry(), TfmProgress::TLook::Window);
    overlay->show();
    struct TEnd {
      TfmMerge& window;
      QPointer<TfmProgress>& overlay;
      ~TEnd() {
        if (overlay) overlay->close();
        window.writing_ = false;
        window.ShowButtons();
      }
    } end{*this, overlay};
    RunJobUnder(this, overlay, [&](TJobControl& job) { outcome = write.Run(job); }, watch_);
  }
  if (outcome.Kind == merge::TMergeOutcome::TKind::Written) unmerged_ = false;
  TellOutcome(outcome);
}

void TfmMerge::TellOutcome(const merge::TMergeOutcome& outcome) {
  using TKind = merge::TMergeOutcome::TKind;
  switch (outcome.Kind) {
    case TKind::Written:
      prompter_->Message(TMessageKind::Information,
                         "Merged into \"" + Utf8Of(outcome.Target) +
                             "\": " + ToUtf8(Counted(outcome.Written, "resource", "resources")) + " written, " +
                             ToUtf8(Counted(outcome.Dropped, "copy", "copies")) + " dropped.");
      break;
    case TKind::Cancelled:
      break;
    case TKind::Failed:
      prompter_->Message(TMessageKind::Error, outcome.Text);
      break;
    case TKind::NothingToMerge:
      prompter_->Message(TMessageKind::Warning, kNothingToMerge);
      break;
    case TKind::DescriptionNotStorable:
      prompter_->Message(TMessageKind::Error, kDescriptionNotStorable);
      break;
    case TKind::TargetIsStacked:
      prompter_->Message(TMessageKind::Warning, kMayNotOverwriteStacked);
      break;
  }
}

void TfmMerge::ShowButtons() {
  const bool idle = !Writing();
  const bool any = Result->Any();
  const QItemSelectionModel* packs = StackList->selectionModel();
  // A line can move when the place it would take is not held by another selected line.
  bool up = false, down = false;
  for (const QModelIndex& index : packs->selectedRows()) {
    up = up || (index.row() > 0 && !packs->isRowSelected(index.row() - 1, {}));
    down = down || (index.row() + 1 < Stack->rowCount() && !packs->isRowSelected(index.row() + 1, {}));
  }
  AddPacksButton->setEnabled(idle);
  OpenModuleButton->setEnabled(idle);
  EditHakListButton->setEnabled(idle && !module_.empty());
  RemoveButton->setEnabled(idle && packs->hasSelection());
  MoveUpButton->setEnabled(idle && up);
  MoveDownButton->setEnabled(idle && down);
  StackList->setDragEnabled(idle);
  DescField->setReadOnly(!idle);
  SaveReportButton->setEnabled(idle && Result->Complete());
  MergeTablesButton->setEnabled(idle && any);
  CopyButton->setEnabled(ResourceTable->selectionModel()->hasSelection());
  MergeButton->setEnabled(idle && any);
  CloseButton->setEnabled(idle);
}

void TfmMerge::ShowCounts() {
  CountLabel->setText(Result->Any() ? Result->CountText() : QStringLiteral("No packs in the stack"));
}

}  // namespace tarnwick::ui
