// The Edit Hak List dialog.
#include "ui/HakListForm.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <exception>

#include "format/Text.h"
#include "merge/Merger.h"
#include "ui/Application.h"
#include "ui/FormLayout.h"
#include "ui/ProgressForm.h"
#include "ui/QtPrompter.h"
#include "ui/UiText.h"

namespace tarnwick::ui {
namespace {

// Each line keeps the bytes of its name as the module stores them (or as they will be stored).
constexpr int kStoredRole = Qt::UserRole;

// A push button in a dialog is auto-default unless told otherwise. Turning that off keeps Enter
// from pressing one of these instead of OK.
QPushButton* PushButton(const QString& name, const QString& caption, const QString& accessible) {
  auto* button = Named(new QPushButton(caption), name, accessible);
  button->setAutoDefault(false);
  return button;
}

// For display only: the text may not convert back to the same bytes, so the list keeps the stored
// bytes beside it and Tlk() compares before it converts.
QString Shown(const std::string& stored) { return FromUtf8(VisibleText(Cp1252ToUtf8(stored))); }

// A file's name without its extension, as the module names a hak or talk table.
std::string StemOf(const std::string& path) {
  // Takes off the last extension only, so "a.b.hak" gives "a.b". A stem that has no Windows-1252
  // form stays in UTF-8, so the caller still has a name to check and to show in a message.
  const std::optional<std::string> stored = Utf8ToCp1252(Utf8Of(PathFromUtf8(path).stem()));
  return stored.value_or(Utf8Of(PathFromUtf8(path).stem()));
}

}  // namespace

TfmHakList::TfmHakList(QWidget* owner, std::filesystem::path module, const analysis::TModuleSummary& before,
                       const TFileStamp& version, IPrompter* prompter)
    : QDialog(owner), module_(std::move(module)), before_(before), version_(version) {
  // Without a prompter from the caller the dialog makes its own and keeps it in ownPrompter_. The
  // handlers then use prompter_ without asking whose it is.
  if (!prompter) {
    ownPrompter_ = std::make_unique<TQtPrompter>(this, QStringLiteral("fmHakList"));
    prompter = ownPrompter_.get();
  }
  prompter_ = prompter;
  setObjectName(QStringLiteral("fmHakList"));
  setWindowTitle(QString::fromLatin1(kHakListCaption));
  setSizeGripEnabled(true);
  // The fields filled below do not exist until this has run.
  BuildLayout();
  for (const std::string& hak : before_.Haks) {
    // An item made with the list as its parent is appended, so the module's order is kept and row
    // 0 is the hak that wins.
    auto* line = new QListWidgetItem(Shown(hak), HakList);
    line->setData(kStoredRole, QByteArray::fromStdString(hak));
  }
  TlkField->setText(Shown(before_.Tlk));
  if (HakList->count() > 0) HakList->setCurrentRow(0);
  // A module without haks triggers no selection signal, so the buttons get their first state here.
  ShowButtons();
}

// Defined here because the header only forward-declares TQtPrompter, and unique_ptr needs the
// complete type to delete it.
TfmHakList::~TfmHakList() = default;

// Creates the controls, lays them out and connects them. It runs once, from the constructor,
// before anything else touches the controls.
void TfmHakList::BuildLayout() {
  ModuleLabel = Named(new QLabel(QStringLiteral("Module: %1").arg(FromFsPath(module_))), "ModuleLabel",
                      QStringLiteral("Module"));
  ModuleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ModuleLabel->setWordWrap(true);

  HakLabel = Named(new QLabel(QStringLiteral("&Haks, the top one wins:")), "HakLabel", QStringLiteral("Haks"));
  HakList = Named(new QListWidget, "HakList", QStringLiteral("Haks of the module, the top one wins"));
  HakList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Dragging reorders lines within this list and accepts none from elsewhere.
  HakList->setDragDropMode(QAbstractItemView::InternalMove);
  HakList->setDefaultDropAction(Qt::MoveAction);
  HakList->setDropIndicatorShown(true);
  HakLabel->setBuddy(HakList);
  AddHaksButton = PushButton("AddHaksButton", QStringLiteral("&Add Haks..."),
                             QStringLiteral("Add haks from the hak folder"));
  RemoveButton = PushButton("RemoveButton", QStringLiteral("&Remove"), QStringLiteral("Remove the selected haks"));
  MoveUpButton = PushButton("MoveUpButton", QStringLiteral("Move &Up"), QStringLiteral("Move the selected haks up"));
  MoveDownButton =
      PushButton("MoveDownButton", QStringLiteral("Move Dow&n"), QStringLiteral("Move the selected haks down"));
  auto* hakButtons = new QVBoxLayout;
  for (QPushButton* button : {AddHaksButton, RemoveButton, MoveUpButton, MoveDownButton}) hakButtons->addWidget(button);
  hakButtons->addStretch();
  auto* hakRow = new QHBoxLayout;
  hakRow->addWidget(HakList, 1);
  hakRow->addLayout(hakButtons);

  const std::filesystem::path hakFolder = FolderOf("hak");
  FolderLabel = Named(new QLabel(QStringLiteral("The game looks for them in %1").arg(FromFsPath(hakFolder))),
                      "FolderLabel", QStringLiteral("Hak folder"));
  FolderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FolderLabel->setWordWrap(true);

  TlkLabel = Named(new QLabel(QStringLiteral("&Talk table:")), "TlkLabel", QStringLiteral("Talk table"));
  TlkField = Named(new QLineEdit, "TlkField", QStringLiteral("Custom talk table, without .tlk"));
  TlkField->setPlaceholderText(QStringLiteral("none"));
  TlkField->setMaxLength(static_cast<int>(analysis::kMaxModuleRefName) + 4);  // room for a typed ".tlk"
  TlkLabel->setBuddy(TlkField);
  ChooseTlkButton = PushButton("ChooseTlkButton", QStringLiteral("C&hoose..."),
                               QStringLiteral("Choose the talk table from the tlk folder"));
  ClearTlkButton = PushButton("ClearTlkButton", QStringLiteral("C&lear"), QStringLiteral("No custom talk table"));
  auto* tlkRow = new QHBoxLayout;
  tlkRow->addWidget(TlkLabel);
  tlkRow->addWidget(TlkField, 1);
  tlkRow->addWidget(ChooseTlkButton);
  tlkRow->addWidget(ClearTlkButton);

  Buttons = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel), "Buttons",
                  QStringLiteral("Buttons"));
  OkButton = Buttons->button(QDialogButtonBox::Ok);
  OkButton->setObjectName(QStringLiteral("OkButton"));
  OkButton->setAccessibleName(QStringLiteral("Write the hak list into the module"));
  Buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ModuleLabel);
  layout->addWidget(HakLabel);
  layout->addLayout(hakRow, 1);
  layout->addWidget(FolderLabel);
  layout->addLayout(tlkRow);
  layout->addWidget(Buttons);

  // The tab order is set after the layouts are attached to the dialog, because both widgets of a
  // pair must already be in the same window. Ten widgets make nine pairs.
  const std::array<QWidget*, 10> order{HakList,  AddHaksButton,   RemoveButton,   MoveUpButton, MoveDownButton,
                                       TlkField, ChooseTlkButton, ClearTlkButton, OkButton,     Buttons->button(QDialogButtonBox::Cancel)};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
  // The starting size follows the font: if an M is 10 pixels wide, the dialog opens at 440 by 300.
  const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
  resize(44 * em, 30 * em);

  // The handler gets the dialog as an argument, so one helper serves handlers with and without a
  // step. Buttons and shortcuts both go through RunHandler.
  auto click = [this](QPushButton* button, auto handler) {
    connect(button, &QPushButton::clicked, this, [this, handler] { RunHandler([this, handler] { handler(this); }); });
  };
  click(AddHaksButton, [](TfmHakList* self) { self->AddHaksButtonClick(); });
  click(RemoveButton, [](TfmHakList* self) { self->RemoveButtonClick(); });
  click(MoveUpButton, [](TfmHakList* self) { self->MoveButtonClick(-1); });
  click(MoveDownButton, [](TfmHakList* self) { self->MoveButtonClick(1); });
  click(ChooseTlkButton, [](TfmHakList* self) { self->ChooseTlkButtonClick(); });
  connect(ClearTlkButton, &QPushButton::clicked, this, [this] {
    TlkField->clear();
    TlkField->setFocus(Qt::OtherFocusReason);
  });
  connect(Buttons, &QDialogButtonBox::accepted, this, &TfmHakList::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &TfmHakList::reject);
  // Which moves are possible depends on the selection and on where the lines stand. A drag can
  // change the second without the first, so moved rows refresh the buttons too.
  connect(HakList, &QListWidget::itemSelectionChanged, this, [this] { ShowButtons(); });
  connect(HakList->model(), &QAbstractItemModel::rowsMoved, this, [this] { ShowButtons(); });

  // The keys of the list: Delete takes the selected haks out, Alt or Ctrl with Up or Down moves them.
  auto key = [this](QKeySequence sequence, auto handler) {
    // The widget context limits the keys to the time the list itself has the focus. Delete and
    // Ctrl with an arrow keep their usual meaning in the talk table field.
    auto* shortcut = new QShortcut(sequence, HakList, nullptr, nullptr, Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, handler] { RunHandler([this, handler] { handler(this); }); });
  };
  key(QKeySequence::Delete, [](TfmHakList* self) { self->RemoveButtonClick(); });
  for (const Qt::KeyboardModifier modifier : {Qt::AltModifier, Qt::ControlModifier}) {
    key(QKeySequence(modifier | Qt::Key_Up), [](TfmHakList* self) { self->MoveButtonClick(-1); });
    key(QKeySequence(modifier | Qt::Key_Down), [](TfmHakList* self) { self->MoveButtonClick(1); });
  }
}

// Goes up from the module's folder and down into `sub`: for "/game/modules/my.mod" and "hak" the
// result is "/game/hak". A bare "my.mod" has no parent folder, so the result is relative,
// "../hak".
std::filesystem::path TfmHakList::FolderOf(const char* sub) const {
  const std::filesystem::path modules = module_.parent_path();
  return (modules.empty() ? std::filesystem::path("..") : modules.parent_path()) / sub;
}

// Reads the stored bytes, not the text shown, so a name that displays differently goes back into
// the module unchanged.
std::vector<std::string> TfmHakList::Haks() const {
  std::vector<std::string> haks;
  for (int row = 0; row < HakList->count(); ++row)
    haks.push_back(HakList->item(row)->data(kStoredRole).toByteArray().toStdString());
  return haks;
}

std::string TfmHakList::Tlk() const {
  // A name left as the module stores it keeps its bytes, also when they do not show as typed.
  if (TlkField->text() == Shown(before_.Tlk)) return before_.Tlk;
  // Typed text loses its outer spaces and becomes Windows-1252, or stays UTF-8 where that fails. A
  // typed ".tlk" is still on it here; accept() takes it off.
  std::string typed = ToUtf8(TlkField->text().trimmed());
  return Utf8ToCp1252(typed).value_or(typed);
}

void TfmHakList::AddHaksButtonClick() {
  if (writing_) return;
  TFileDialog dialog;
  dialog.Name = "AddHaksDialog";
  dialog.Title = "Add Haks";
  dialog.Filter = "Hak Packs|*.hak|All Files|*.*";
  // The start folder is set only when it exists; otherwise the dialog's StartFolder stays as it
  // was.
  if (const std::filesystem::path folder = FolderOf("hak"); std::filesystem::is_directory(folder))
    dialog.StartFolder = Utf8Of(folder);
  const std::vector<std::string> files = prompter_->OpenFiles(dialog);
  if (files.empty()) return;
  // New haks go in above the current line, at the top when there is none, as the game's toolset
  // puts a new hak at the top.
  int at = std::max(0, HakList->currentRow());
  std::vector<std::string> refused;
  std::vector<int> added;
  for (const std::string& file : files) {
    const std::string name = StemOf(file);
    // The list is read again for each file, so two chosen files with the same stem are caught as
    // well: after "tiles.hak" is added, "Tiles.hak" is refused.
    const std::vector<std::string> now = Haks();
    if (const std::optional<std::string> problem = analysis::ModuleRefNameProblem(name)) {
      refused.push_back("\"" + VisibleText(Cp1252ToUtf8(name)) + "\" " + *problem);
      continue;
    }
    if (std::any_of(now.begin(), now.end(), [&](const std::string& hak) { return EqualsIgnoreCaseAscii(hak, name); })) {
      refused.push_back("\"" + VisibleText(Cp1252ToUtf8(name)) + "\" is in the hak list already");
      continue;
    }
    // Made without a parent, as a parent would append it at the end. insertItem puts it in its
    // place and the list then owns it.
    auto* line = new QListWidgetItem(Shown(name));
    line->setData(kStoredRole, QByteArray::fromStdString(name));
    HakList->insertItem(at, line);
    // Moving on by one keeps the files in the order the dialog gave them. With row 2 current,
    // three accepted files take rows 2, 3 and 4, and the old row 2 becomes row 5. A refused file
    // uses up no row.
    added.push_back(at++);
  }
  if (!added.empty()) {
    HakList->clearSelection();
    for (int row : added) HakList->item(row)->setSelected(true);
    // NoUpdate makes the first new line current without reducing the selection to that line.
    HakList->setCurrentRow(added.front(), QItemSelectionModel::NoUpdate);
  }
  // Refreshed before the warning, so the buttons already fit the new list while the message is up.
  ShowButtons();
  if (refused.empty()) return;
  std::string text = refused.size() == 1 ? "This hak was not added:" : "These haks were not added:";
  for (const std::string& line : refused) text += "\n" + line;
  prompter_->Message(TMessageKind::Warning, text);
}

void TfmHakList::RemoveButtonClick() {
  if (writing_) return;
  std::vector<int> rows;
  for (const QModelIndex& index : HakList->selectionModel()->selectedRows()) rows.push_back(index.row());
  if (rows.empty()) return;
  // Taken from the bottom up, because removing a line shifts those below it. With rows 1 and 3
  // selected, taking 3 first leaves row 1 where it was.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  // takeItem hands the item over to the caller, so it has to be deleted here.
  for (int row : rows) delete HakList->takeItem(row);
  // After the sort the last entry is the topmost removed row. The line that moved up into it
  // becomes current, or the last line if the removal reached the end.
  if (HakList->count() > 0) HakList->setCurrentRow(std::min(rows.back(), HakList->count() - 1));
  ShowButtons();
}

// `step` is -1 for up and 1 for down. MoveSteps works out the single moves from the selected rows
// and the line count. Each To goes straight to moveRow, which reads it as the row to land in front
// of, so one step down from row 1 needs To 3.
void TfmHakList::MoveButtonClick(int step) {
  if (writing_) return;
  std::vector<std::size_t> places;
  for (const QModelIndex& index : HakList->selectionModel()->selectedRows())
    places.push_back(static_cast<std::size_t>(index.row()));
  // The lines move in the model, so the selection and the current line go with them.
  for (const merge::TMoveStep& move : merge::MoveSteps(places, step, static_cast<std::size_t>(HakList->count())))
    HakList->model()->moveRow({}, static_cast<int>(move.From), {}, static_cast<int>(move.To));
  ShowButtons();
}

void TfmHakList::ChooseTlkButtonClick() {
  if (writing_) return;
  TFileDialog dialog;
  dialog.Name = "ChooseTlkDialog";
  dialog.Title = "Choose Talk Table";
  dialog.Filter = "Talk Tables|*.tlk|All Files|*.*";
  if (const std::filesystem::path folder = FolderOf("tlk"); std::filesystem::is_directory(folder))
    dialog.StartFolder = Utf8Of(folder);
  const std::optional<std::string> file = prompter_->OpenFile(dialog);
  // Without a chosen file the name in the field stays as it is.
  if (!file) return;
  // The field holds display text, not stored bytes. Tlk() turns it back when the name is needed.
  TlkField->setText(Shown(StemOf(*file)));
}

// Sets the state of the controls from writing_, the selection and the order of the lines, so it
// has to run after a change to any of these.
void TfmHakList::ShowButtons() {
  const bool idle = !writing_;
  const QItemSelectionModel* lines = HakList->selectionModel();
  bool up = false, down = false;
  for (const QModelIndex& index : lines->selectedRows()) {
    // A selected line can move if its neighbour on that side exists and is not selected. With rows
    // 0 and 1 of four selected, neither can go up, but row 1 can go down past row 2, so only Move
    // Down is enabled.
    up = up || (index.row() > 0 && !lines->isRowSelected(index.row() - 1, {}));
    down = down || (index.row() + 1 < HakList->count() && !lines->isRowSelected(index.row() + 1, {}));
  }
  AddHaksButton->setEnabled(idle);
  RemoveButton->setEnabled(idle && lines->hasSelection());
  MoveUpButton->setEnabled(idle && up);
  MoveDownButton->setEnabled(idle && down);
  // The order is frozen during a write, while lines can still be selected and read.
  HakList->setDragEnabled(idle);
  TlkField->setReadOnly(!idle);
  ChooseTlkButton->setEnabled(idle);
  ClearTlkButton->setEnabled(idle);
  Buttons->setEnabled(idle);
}

// Escape or the close box while the module is written: the overlay's Cancel stops the write first.
void TfmHakList::reject() {
  if (!writing_) QDialog::reject();
}

// OK: the list and the talk table written into the module, or the dialog stays open with them.
void TfmHakList::accept() {
  // The button box is disabled during a write, but this is a public slot and can be called in
  // other ways.
  if (writing_) return;
  RunHandler([this] {
    std::string tlk = Tlk();
    // Takes off a typed ".tlk" in any letter case: "custom.tlk" has ten characters and is cut to
    // "custom". A bare ".tlk" is not longer than four, so it stays and goes on to the name check.
    if (tlk.size() > 4 && EqualsIgnoreCaseAscii(std::string_view(tlk).substr(tlk.size() - 4), ".tlk"))
      tlk.resize(tlk.size() - 4);
    // An empty name means no talk table. A name the module already has is not checked, so an
    // unusual one does not stop a change to the haks.
    if (!tlk.empty() && tlk != before_.Tlk) {
      if (const std::optional<std::string> problem = analysis::ModuleRefNameProblem(tlk)) {
        prompter_->Message(TMessageKind::Warning,
                           "The talk table name \"" + VisibleText(Cp1252ToUtf8(tlk)) + "\" " + *problem + ".");
        TlkField->setFocus(Qt::OtherFocusReason);
        // Leaves only the handler: the dialog stays open with the focus on the name to correct.
        return;
      }
    }
    analysis::TModuleRequest request = analysis::HakListRequest(before_, Haks(), tlk);
    // With nothing to change, the dialog closes as accepted but writes nothing. Written() stays
    // false, which tells the caller the difference.
    if (request.Empty()) {
      QDialog::accept();
      return;
    }
    // The version the list was read from goes along with the request. A module that no longer
    // matches it ends in the TModuleChangedError handler below.
    request.Version = version_;
    try {
      writing_ = true;
      ShowButtons();
      // The overlay can be deleted while the job runs. QPointer then turns null, and the clean-up
      // below tests for that.
      QPointer<TfmProgress> overlay = new TfmProgress(this, frameGeometry(), TfmProgress::TLook::Window);
      overlay->show();
      // Its destructor runs when the try block is left, by success or by exception, and before a
      // handler is entered. The overlay is therefore closed and the controls are enabled again by
      // the time a message appears.
      struct TEnd {
        TfmHakList& dialog;
        QPointer<TfmProgress>& overlay;
        ~TEnd() {
          if (overlay) overlay->close();
          dialog.writing_ = false;
          dialog.ShowButtons();
        }
      } end{*this, overlay};
      // The job captures by reference, so it relies on this call returning only once the work has
      // ended. Success comes back as a plain return; cancelling and failure arrive as exceptions.
      RunJobUnder(
          this, overlay,
          [&](TJobControl& job) {
            analysis::EditModule(module_, request, false, {},
                                 [&](std::uint64_t done, std::uint64_t total) { job.Report(done, total); });
          },
          watch_);
    } catch (const TJobCancelled&) {
      // Cancelling was the user's own choice, so there is no message; the dialog stays open with
      // its entries.
      return;
    } catch (const analysis::TModuleChangedError&) {
      // Handled ahead of the general case so that the user learns how to go on: the entries stay,
      // but the module has to be opened again.
      prompter_->Message(TMessageKind::Error,
                         "\"" + Utf8Of(module_) +
                             "\" has changed on disk since it was opened: nothing was written. Your hak list stays "
                             "here; Cancel, then open the module again to see what changed.");
      return;
    } catch (const std::exception& error) {
      prompter_->Message(TMessageKind::Error, error.what());
      return;
    }
    // Reached only when the job returned without an exception. The flag is set before accept
    // closes the dialog, so whoever is told of the closing already gets the right answer from
    // Written().
    written_ = true;
    QDialog::accept();
  });
}

}  // namespace tarnwick::ui
