// The editor window's layout and handlers.
#include "ui/ZEZOrorurForm.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QItemSelection>
#include <QKeySequence>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

#include "ui/Application.h"
#include "ui/BrowseForm.h"
#include "ui/FileDrop.h"
#include "ui/FormLayout.h"
#include "ui/ListModels.h"
#include "ui/ProgressForm.h"
#include "ui/PreviewForm.h"
#include "ui/QtPrompter.h"
#include "ui/UiText.h"

namespace tarnwick::ui {

namespace {

QFrame* Bevel(QWidget* parent, const char* name, int top, int height) {
  auto* bevel = Place(new QFrame(parent), name, 0, top, 409, height);
  bevel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  return bevel;
}

}  // namespace

TfmZEZOrorur::TfmZEZOrorur(QWidget* owner, const QRect& mainFrame, const TTypeTable& types, IPrompter* prompter)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      mainFrame_(mainFrame) {
  if (!prompter) {
    ownPrompter_ = std::make_unique<TQtPrompter>(this, QStringLiteral("fmZEZOrorur"));
    prompter = ownPrompter_.get();
  }
  prompter_ = prompter;
  editor_ = std::make_unique<archive::TEditor>(*prompter_, this);
  editor_->HAKFile.Types = types;

  setObjectName(QStringLiteral("fmZEZOrorur"));
  setWindowTitle(QString::fromLatin1(archive::kEditorCaption));
  setFixedSize(409, 499);
  setModal(true);

  Bevel1 = Bevel(this, "Bevel1", 0, 57);
  Bevel4 = Bevel(this, "Bevel4", 57, 88);
  Bevel2 = Bevel(this, "Bevel2", 145, 264);
  Bevel3 = Bevel(this, "Bevel3", 409, 57);

  Label1 = AutoLabel(this, "Label1", "HAK File:", 8, 8);
  // The kind of pack open, beside its name: what Apply writes it back as.
  PackKindLabel = Place(new QLabel(this), "PackKindLabel", 200, 8, 199, 13);
  PackKindLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FileField = Place(new QLineEdit(this), "FileField", 8, 24, 361, 21);
  FileField->setReadOnly(true);
  BrowseButton = Place(new QToolButton(this), "BrowseButton", 376, 25, 23, 21);
  BrowseButton->setText(QStringLiteral("..."));
  BrowseButton->setFocusPolicy(Qt::NoFocus);
  // It takes no focus, as the button always has; Ctrl+O reaches it from the keyboard.
  BrowseButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  BrowseButton->setToolTip(
      QStringLiteral("Open a HAK pack (%1)").arg(BrowseButton->shortcut().toString(QKeySequence::NativeText)));
  BrowseButton->setAccessibleName(QStringLiteral("Open a HAK pack"));
  QFont browseFont = BrowseButton->font();
  browseFont.setBold(true);
  browseFont.setPixelSize(13);
  BrowseButton->setFont(browseFont);

  Label4 = AutoLabel(this, "Label4", "Description:", 8, 64);
  DescField = Place(new QPlainTextEdit(this), "DescField", 8, 80, 273, 57);
  DescField->setReadOnly(true);
  DescField->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DescField->setTabChangesFocus(true);
  EditDescButton = Button(this, "EditDescButton", "Edi&t Description", 296, 96, 97, 25);

  Label2 = AutoLabel(this, "Label2", "Files:", 8, 152);
  FileListBox = Place(new QListView(this), "FileListBox", 8, 168, 273, 233);
  model_ = new TLinesModel(FileListBox);
  FileListBox->setModel(model_);
  FileListBox->setItemDelegate(new TLineDelegate(FileListBox));
  FileListBox->setStyle(ListStyle());
  FileListBox->setUniformItemSizes(true);
  FileListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FileListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
  InjectButton = Button(this, "InjectButton", "&Inject File(s)", 296, 216, 97, 25);
  ExtractButton = Button(this, "ExtractButton", "&Extract File(s)", 296, 248, 97, 25);
  DeleteButton = Button(this, "DeleteButton", "&Delete File(s)", 296, 280, 97, 25);
  RenameButton = Button(this, "RenameButton", "&Rename File", 296, 312, 97, 25);

  Label3 = Place(new QLabel(QString::fromLatin1(kInjectWarning), this), "Label3", 16, 416, 377, 41);
  Label3->setWordWrap(true);
  Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ApplyButton = Button(this, "ApplyButton", "&Apply", 248, 472, 75, 25);
  CancelButton = Button(this, "CancelButton", "&Cancel", 328, 472, 75, 25);

  const std::array<QWidget*, 10> order{FileField,    FileListBox,  CancelButton,  ApplyButton,    InjectButton,
                                       RenameButton, DeleteButton, ExtractButton, EditDescButton, DescField};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);

  auto on = [this](auto* button, std::function<archive::TListUpdate()> handler) {
    connect(button, &QAbstractButton::clicked, this, [this, handler] { Run(handler); });
  };
  archive::TEditor& editor = *editor_;
  on(BrowseButton, [&editor] { return editor.BrowseButtonClick(); });
  on(EditDescButton, [&editor] {
    editor.EditDescButtonClick();
    return archive::TListUpdate{};
  });
  on(InjectButton, [&editor] { return editor.InjectButtonClick(); });
  on(ExtractButton, [this, &editor] {
    editor.ExtractButtonClick(SelectedLines());
    return archive::TListUpdate{};
  });
  on(DeleteButton, [this, &editor] { return editor.DeleteButtonClick(SelectedLines()); });
  on(RenameButton, [this, &editor] { return editor.RenameButtonClick(SelectedLines()); });
  on(ApplyButton, [&editor] {
    editor.ApplyButtonClick();
    return archive::TListUpdate{};
  });
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  connect(FileListBox->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { FileListBoxClick(); });
  connect(FileListBox->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { FollowPreview(); });
  connect(FileListBox, &QAbstractItemView::doubleClicked, this, [this] { OpenPreview(); });
  FileListBox->installEventFilter(this);
  BrowsePackAction = new QAction(QStringLiteral("&Browse Pack..."), FileListBox);
  BrowsePackAction->setObjectName(QStringLiteral("BrowsePackAction"));
  BrowsePackAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
  FileListBox->addAction(BrowsePackAction);
  FileListBox->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(BrowsePackAction, &QAction::triggered, this, [this] { RunHandler([this] { BrowsePackClick(); }); });

  model_->SetToolTip([this](std::size_t line) {
    const std::vector<archive::tHAKFileRecord>& records = editor_->HAKFile.Records;
    if (line >= records.size()) return QString();
    return ResourceToolTip(records[line].ResType, records[line].ResourceSize);
  });
  AcceptDrops();

  ShowFields();
  ShowButtons();
}

TfmZEZOrorur::~TfmZEZOrorur() = default;

void TfmZEZOrorur::BrowsePackClick() {
  // A child of the editor, so that the editor's modality leaves it usable; it closes with the editor.
  auto* browse = new TfmBrowse(this, editor_->HAKFile.Types, ownPrompter_ ? nullptr : prompter_);
  browse->show();
  browse->raise();
  browse->activateWindow();
  if (editor_->HAKFile.HAKFileName.empty())
    browse->OpenAction->trigger();
  else
    browse->OpenPack(editor_->HAKFile.HAKFileName);
}

void TfmZEZOrorur::OpenPack(const std::string& fileName) {
  Run([&] { return editor_->OpenPack(fileName); });
}

void TfmZEZOrorur::SetTypeTable(const TTypeTable& types) {
  Run([&] { return editor_->SetTypeTable(types, SelectedLines()); });
}

bool TfmZEZOrorur::Idle() const { return !writing_ && !editor_->Busy && BrowseButton->isEnabled(); }

void TfmZEZOrorur::AcceptDrops() {
  auto onePack = [](const std::vector<std::string>& files) {
    return files.size() == 1 && IsFamilyPackName(files.front());
  };
  new TFileDrop(
      this, [this, onePack](const std::vector<std::string>& files, QPoint) { return Idle() && onePack(files); },
      [this](const std::vector<std::string>& files, QPoint) { OpenPack(files.front()); });
  new TFileDrop(
      FileListBox,
      [this, onePack](const std::vector<std::string>& files, QPoint) {
        return Idle() && (onePack(files) || editor_->Buttons.Inject);
      },
      [this, onePack](const std::vector<std::string>& files, QPoint) {
        if (onePack(files))
          OpenPack(files.front());
        else
          Run([&] { return editor_->InjectFiles(files); });
      });
}

void TfmZEZOrorur::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreOnScreen(*this);
}

void TfmZEZOrorur::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape closes the Preview window; the editor itself closes only by its buttons.
    if (TfmPreview* preview = preview_; preview && preview->isVisible()) preview->close();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfmZEZOrorur::Run(const std::function<archive::TListUpdate()>& handler) {
  RunHandler([&] {
    // A handler that fails part-way leaves the list to be refilled from what the archive holds.
    archive::TListUpdate update{true, {}, {}};
    {
      struct TShowAnyway {
        TfmZEZOrorur& form;
        const archive::TListUpdate& update;
        ~TShowAnyway() {
          form.ShowList(update);
          form.ShowFields();
          form.ShowButtons();
        }
      } showAnyway{*this, update};
      update = handler();
    }
    editor_->ShowMessage(update);
  });
}

void TfmZEZOrorur::ShowList(const archive::TListUpdate& update) {
  if (!update.Refill) return;
  refilling_ = true;
  model_->SetLines(editor_->HAKFile.FillFileList());
  QItemSelection selection;
  const int rows = model_->rowCount();
  for (std::size_t i = 0; i < update.Select.size();) {
    std::size_t last = i;
    while (last + 1 < update.Select.size() && update.Select[last + 1] == update.Select[last] + 1) ++last;
    const int first = static_cast<int>(update.Select[i]);
    const int end = static_cast<int>(update.Select[last]);
    if (first < rows) selection.select(model_->index(first), model_->index(std::min(end, rows - 1)));
    i = last + 1;
  }
  QItemSelectionModel* selectionModel = FileListBox->selectionModel();
  if (!selection.isEmpty()) {
    selectionModel->select(selection, QItemSelectionModel::ClearAndSelect);
    selectionModel->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
    FileListBox->scrollTo(selection.first().topLeft());
  }
  refilling_ = false;
  FollowPreview();
}

void TfmZEZOrorur::ShowFields() {
  const archive::THAKFile& pack = editor_->HAKFile;
  FileField->setText(FromPath(pack.HAKFileName));
  PackKindLabel->setText(pack.HAKFileName.empty() ? QString() : PackKindText(pack.Format));
  DescField->setPlainText(DescriptionForDisplay(pack.Description));
}

void TfmZEZOrorur::ShowButtons() {
  const archive::TEditorButtons& buttons = editor_->Buttons;
  EditDescButton->setEnabled(!writing_ && buttons.EditDesc);
  InjectButton->setEnabled(!writing_ && buttons.Inject);
  ExtractButton->setEnabled(!writing_ && buttons.Extract);
  RenameButton->setEnabled(!writing_ && buttons.Rename);
  DeleteButton->setEnabled(!writing_ && buttons.Delete);
  ApplyButton->setEnabled(!writing_ && buttons.Apply);
  BrowseButton->setEnabled(!writing_);
  CancelButton->setEnabled(!writing_);
}

std::vector<std::size_t> TfmZEZOrorur::SelectedLines() const {
  std::vector<std::size_t> lines;
  for (const QItemSelectionRange& range : FileListBox->selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) lines.push_back(static_cast<std::size_t>(row));
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

void TfmZEZOrorur::FileListBoxClick() {
  if (refilling_) return;
  RunHandler([this] { editor_->FileListBoxClick(SelectedLines()); });
  ShowButtons();
  FollowPreview();
}

bool TfmZEZOrorur::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FileListBox && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
      OpenPreview();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

TfmPreview* TfmZEZOrorur::Preview() const { return preview_; }

void TfmZEZOrorur::OpenPreview() {
  TfmPreview* preview = preview_;
  if (!preview) preview_ = preview = new TfmPreview(this);
  // The resource is asked for before the window shows, so it never opens empty; a window opened
  // anew stands beside the editor, clear of its buttons.
  ShowPreviewed(*preview);
  const bool opening = !preview->isVisible();
  if (opening) preview->PlaceBeside(*this);
  preview->show();
  preview->raise();
  // The keyboard stays on the list: where the system activates a window as it shows (not asked to,
  // see TfmPreview), the editor takes the activation back.
  if (opening) activateWindow();
}

void TfmZEZOrorur::FollowPreview() {
  TfmPreview* preview = preview_;
  if (!preview || !preview->isVisible() || refilling_) return;
  ShowPreviewed(*preview);
}

void TfmZEZOrorur::ShowPreviewed(TfmPreview& preview) {
  if (refilling_) return;
  const archive::THAKFile& pack = editor_->HAKFile;
  std::optional<std::size_t> line;
  const QModelIndex current = FileListBox->currentIndex();
  if (current.isValid() && FileListBox->selectionModel()->isSelected(current))
    line = static_cast<std::size_t>(current.row());
  else if (const std::vector<std::size_t> selected = SelectedLines(); !selected.empty())
    line = selected.front();
  else if (current.isValid())
    line = static_cast<std::size_t>(current.row());  // the line the keyboard is on
  if (line && *line < pack.Records.size())
    preview.ShowSource(PreviewSourceOf(pack, *line));
  else
    preview.ShowSource(std::nullopt);
}

void TfmZEZOrorur::CancelButtonClick() {
  bool mayClose = false;
  Run([&] {
    mayClose = editor_->FormCloseQuery();
    return archive::TListUpdate{};
  });
  if (mayClose) done(QDialog::Accepted);
}

void TfmZEZOrorur::reject() {
  bool mayClose = false;
  Run([&] {
    mayClose = !writing_ && editor_->FormCloseQuery();
    return archive::TListUpdate{};
  });
  if (mayClose) QDialog::reject();
}

void TfmZEZOrorur::BeginWrite() {
  writing_ = true;
  ShowButtons();
  overlay_ = new TfmProgress(this, mainFrame_);
  overlay_->show();
  QCoreApplication::processEvents();
}

void TfmZEZOrorur::RunJob(const TJobWork& work) { RunJobUnder(this, overlay_, work, jobWatch_); }

void TfmZEZOrorur::EndWrite() {
  if (overlay_) overlay_->close();
  writing_ = false;
  ShowButtons();
}

}  // namespace tarnwick::ui
