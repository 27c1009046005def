// The main window's layout, menus and handlers.
#include "ui/MainForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <optional>

#include "ui/AboutForm.h"
#include "ui/Application.h"
#include "ui/BrowseForm.h"
#include "ui/FileDrop.h"
#include "ui/FormLayout.h"
#include "ui/ListModels.h"
#include "ui/MergeForm.h"
#include "ui/ProgressForm.h"
#include "ui/QtPrompter.h"
#include "ui/UiText.h"
#include "ui/ZEZOrorurForm.h"

namespace tarnwick::ui {

namespace {

// Side 2's controls stand this far right of their side-1 twins.
constexpr int kSideOffset = 256;

// Shows the window again and brings its sides up to date on every way out of the editor command.
class TShowAgain {
 public:
  explicit TShowAgain(std::function<void()> restore) : restore_(std::move(restore)) {}
  ~TShowAgain() { restore_(); }
  TShowAgain(const TShowAgain&) = delete;
  TShowAgain& operator=(const TShowAgain&) = delete;

 private:
  std::function<void()> restore_;
};

}  // namespace

TfmMain::TfmMain(IPrompter* prompter)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  if (!prompter) {
    ownPrompter_ = std::make_unique<TQtPrompter>(this, QStringLiteral("fmMain"));
    prompter = ownPrompter_.get();
  }
  prompter_ = prompter;
  combiner_ = std::make_unique<combine::TCombiner>(*prompter_, this);
  combiner_->SetTypeTable(TypeTable(QSettings().value(QString::fromLatin1(kExtendedTypesSetting), false).toBool()));

  setObjectName(QStringLiteral("fmMain"));
  setWindowTitle(QString::fromLatin1(kMainCaption));

  Client = new QWidget(this);
  Client->setObjectName(QStringLiteral("Client"));
  Client->setFixedSize(kMainClientWidth, kMainClientHeight);
  setCentralWidget(Client);

  BuildSide(1);
  BuildSide(2);
  CombineButton =
      Button(Client, QStringLiteral("CombineButton"), QStringLiteral("&Combine Selected Files"), 144, 480, 217, 25);
  CombineButton->setEnabled(false);
  connect(CombineButton, &QPushButton::clicked, this, [this] { RunHandler([this] { CombineButtonClick(); }); });

  BuildMenus();
  SetTabOrder();
  AcceptDrops();
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

TfmMain::~TfmMain() = default;

void TfmMain::BuildSide(int side) {
  const int dx = (side - 1) * kSideOffset;
  const QString n = QString::number(side);
  // Four etched frames per column, stacked from the top: load, file, description, files.
  const std::array<std::pair<int, int>, 4> frames{{{8, 42}, {48, 65}, {111, 138}, {247, 226}}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto* frame = Place(new QFrame(Client), QStringLiteral("Side%1Frame%2").arg(n).arg(i + 1), 8 + dx, frames[i].first,
                        233, frames[i].second);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Frames[static_cast<std::size_t>(side - 1) * 4 + i] = frame;
  }

  QPushButton* load = Button(Client, QStringLiteral("LoadHAK%1Button").arg(n), QStringLiteral("Load HAK &%1").arg(n),
                             16 + dx, 16, 217, 25);
  QLabel* fileCaption =
      AutoLabel(Client, QStringLiteral("Label%1").arg(side), QStringLiteral("HAK File:"), 16 + dx, 56);
  auto* fileLabel = Place(new QLabel(QString::fromLatin1(combine::kNoFileSelected), Client),
                          QStringLiteral("HAK%1FileLabel").arg(n), 64 + dx, 56, 169, 13);
  auto* fileField = Place(new QLineEdit(Client), QStringLiteral("HAK%1FileField").arg(n), 16 + dx, 80, 217, 21);
  fileField->setReadOnly(true);
  QLabel* descCaption =
      AutoLabel(Client, QStringLiteral("Label%1").arg(side + 3), QStringLiteral("HAK Description:"), 16 + dx, 120);
  auto* descField = Place(new QPlainTextEdit(Client), QStringLiteral("HAK%1DescField").arg(n), 16 + dx, 136, 217, 105);
  descField->setReadOnly(true);
  descField->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  descField->setTabChangesFocus(true);
  QLabel* filesCaption =
      AutoLabel(Client, QStringLiteral("Label%1").arg(side + 5), QStringLiteral("HAK Files:"), 16 + dx, 256);
  auto* list = Place(new QListView(Client), QStringLiteral("HAK%1FileList").arg(n), 16 + dx, 272, 217, 193);
  auto* model = new TSideModel(*combiner_, side, list);
  list->setModel(model);
  list->setItemDelegate(new TLineDelegate(list));
  list->setStyle(ListStyle());
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  models_[static_cast<std::size_t>(side - 1)] = model;
  connect(model, &QAbstractItemModel::dataChanged, this, [this, side] { ShowCounts(side); });
  connect(model, &QAbstractItemModel::modelReset, this, [this, side] { ShowCounts(side); });

  if (side == 1) {
    LoadHAK1Button = load, Label1 = fileCaption, HAK1FileLabel = fileLabel, HAK1FileField = fileField;
    Label4 = descCaption, HAK1DescField = descField, Label6 = filesCaption, HAK1FileList = list;
    connect(load, &QPushButton::clicked, this, [this] { RunHandler([this] { LoadHAK1ButtonClick(); }); });
  } else {
    LoadHAK2Button = load, Label2 = fileCaption, HAK2FileLabel = fileLabel, HAK2FileField = fileField;
    Label5 = descCaption, HAK2DescField = descField, Label7 = filesCaption, HAK2FileList = list;
    connect(load, &QPushButton::clicked, this, [this] { RunHandler([this] { LoadHAK2ButtonClick(); }); });
  }
  ShowCounts(side);
}

void TfmMain::BuildMenus() {
  File1 = menuBar()->addMenu(QStringLiteral("&File"));
  File1->setObjectName(QStringLiteral("File1"));
  File1->menuAction()->setObjectName(QStringLiteral("File1Action"));
  auto item = [this](QMenu* menu, const char* name, const QString& caption, void (TfmMain::*handler)()) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
    return action;
  };
  ZEZOrorur1 = item(File1, "ZEZOrorur1", QStringLiteral("&ZEZ Ororur"), &TfmMain::ZEZOrorur1Click);
  MergePacks1 = item(File1, "MergePacks1", QStringLiteral("&Merge Packs..."), &TfmMain::MergePacks1Click);
  BrowsePack1 = item(File1, "BrowsePack1", QStringLiteral("&Browse Pack..."), &TfmMain::BrowsePack1Click);
  ExtendedResourceTypes1 = File1->addAction(QStringLiteral("&Extended Resource Types"));
  ExtendedResourceTypes1->setObjectName(QStringLiteral("ExtendedResourceTypes1"));
  ExtendedResourceTypes1->setCheckable(true);
  ExtendedResourceTypes1->setChecked(combiner_->Types() == ExtendedTypes());
  connect(ExtendedResourceTypes1, &QAction::toggled, this,
          [this](bool extended) { RunHandler([this, extended] { ExtendedResourceTypes1Click(extended); }); });
  File1->addSeparator()->setObjectName(QStringLiteral("N2"));
  About1 = item(File1, "About1", QStringLiteral("&About"), &TfmMain::About1Click);
  File1->addSeparator()->setObjectName(QStringLiteral("N1"));
  Exit1 = item(File1, "Exit1", QStringLiteral("E&xit"), &TfmMain::Exit1Click);

  HAK1Menu = new QMenu(this);
  HAK1Menu->setObjectName(QStringLiteral("HAK1Menu"));
  SelectAll1 = item(HAK1Menu, "SelectAll1", QStringLiteral("Select All"), &TfmMain::SelectAll1Click);
  UnselectAll1 = item(HAK1Menu, "UnselectAll1", QStringLiteral("Unselect All"), &TfmMain::UnselectAll1Click);
  oggleSelection1 =
      item(HAK1Menu, "oggleSelection1", QStringLiteral("Toggle Selection"), &TfmMain::oggleSelection1Click);
  HAK2Menu = new QMenu(this);
  HAK2Menu->setObjectName(QStringLiteral("HAK2Menu"));
  MenuItem1 = item(HAK2Menu, "MenuItem1", QStringLiteral("Select All"), &TfmMain::MenuItem1Click);
  MenuItem2 = item(HAK2Menu, "MenuItem2", QStringLiteral("Unselect All"), &TfmMain::MenuItem2Click);
  MenuItem3 = item(HAK2Menu, "MenuItem3", QStringLiteral("Toggle Selection"), &TfmMain::MenuItem3Click);

  for (auto [list, menu] : {std::pair{HAK1FileList, HAK1Menu}, std::pair{HAK2FileList, HAK2Menu}}) {
    connect(list, &QWidget::customContextMenuRequested, this,
            [list, menu](const QPoint& at) { menu->popup(list->viewport()->mapToGlobal(at)); });
    // Shift+F10 opens the pop-up menu as the Menu key does, below the current line where it shows.
    new QShortcut(
        QKeySequence(Qt::SHIFT | Qt::Key_F10), list,
        [list, menu] {
          const QRect line = list->visualRect(list->currentIndex());
          const QRect shown = list->viewport()->rect();
          menu->popup(list->viewport()->mapToGlobal(shown.intersects(line) ? line.bottomLeft() : shown.topLeft()));
        },
        Qt::WidgetShortcut);
  }
}

void TfmMain::SetTabOrder() {
  const std::array<QWidget*, 9> order{LoadHAK1Button, LoadHAK2Button, HAK1DescField, HAK2DescField, HAK1FileList,
                                      CombineButton,  HAK2FileList,   HAK1FileField, HAK2FileField};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

void TfmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!centred_) {
    centred_ = true;
    CentreOnScreen(*this);
  }
}

void TfmMain::closeEvent(QCloseEvent* event) {
  // FormCloseQuery: never while a pack is being written.
  if (writing_ || !combiner_->FormCloseQuery()) {
    event->ignore();
    return;
  }
  // The program ends with this window: Merge Packs closes first, or refuses as it does on its own.
  if (merge_ && !merge_->close()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
  if (event->isAccepted()) emit Closed();
}

void TfmMain::ShowSide(int side) {
  const combine::TSide& state = combiner_->Side(side);
  const bool first = side == 1;
  // A name too long for the label keeps its start and end; the tool tip has the whole path.
  QLabel* label = first ? HAK1FileLabel : HAK2FileLabel;
  const QString fileLabel = FromPath(state.FileLabel);
  label->setText(label->fontMetrics().elidedText(fileLabel, Qt::ElideMiddle, label->width()));
  label->setAccessibleName(fileLabel);
  label->setToolTip(FromFsPath(state.Path));
  (first ? HAK1FileField : HAK2FileField)->setText(FromFsPath(state.Path));
  (first ? HAK1DescField : HAK2DescField)->setPlainText(DescriptionForDisplay(state.Description));
  // A load resets the list; otherwise its lines are repainted in place, so a cancelled load keeps
  // the scroll position.
  TSideModel* model = models_[static_cast<std::size_t>(side - 1)];
  std::uint64_t& shown = shownLoads_[static_cast<std::size_t>(side - 1)];
  if (shown != state.Loads) {
    shown = state.Loads;
    model->Reload();
  } else {
    model->LinesChanged();
  }
}

void TfmMain::ShowCounts(int side) {
  const combine::TSide& state = combiner_->Side(side);
  const auto ticked = static_cast<std::uint64_t>(std::count(state.Ticks.begin(), state.Ticks.end(), true));
  const QString counts =
      Counted(state.Records.size(), "resource", "resources") + QStringLiteral(", %1 ticked").arg(Grouped(ticked));
  (side == 1 ? Label6 : Label7)->setToolTip(counts);
  (side == 1 ? HAK1FileList : HAK2FileList)->setAccessibleDescription(counts);
}

void TfmMain::ShowCombineButton() { CombineButton->setEnabled(combiner_->CombineButtonEnabled()); }

// A load changes its side and the marks of the other side's lines.
void TfmMain::ShowLoaded(int side) {
  ShowSide(side);
  models_[static_cast<std::size_t>(2 - side)]->LinesChanged();
  ShowCombineButton();
}

// The outcome's message is told before the window shows the side, as the load ends.
void TfmMain::LoadHAK1ButtonClick() {
  Tell(*prompter_, combiner_->LoadHAKButtonClick(1).Message());
  ShowLoaded(1);
}

void TfmMain::LoadHAK2ButtonClick() {
  Tell(*prompter_, combiner_->LoadHAKButtonClick(2).Message());
  ShowLoaded(2);
}

void TfmMain::LoadChosenPack(int side, const std::string& fileName) {
  RunHandler([&] {
    Tell(*prompter_, combiner_->LoadChosenHAKFile(fileName, side).Message());
    ShowLoaded(side);
  });
}

void TfmMain::LoadStartPack(int side, const std::string& fileName) {
  RunHandler([&] {
    Tell(*prompter_, combiner_->LoadStartHAKFile(fileName, side).Message());
    ShowLoaded(side);
  });
}

// One file at a time, and never while a pack is written.
bool TfmMain::TakesDrop(const std::vector<std::string>& files) const {
  return files.size() == 1 && !writing_ && !combiner_->Busy() && LoadHAK1Button->isEnabled();
}

// Each list takes packs for its side; the rest of the window by the column under the cursor.
void TfmMain::AcceptDrops() {
  auto takes = [this](const std::vector<std::string>& files, QPoint) { return TakesDrop(files); };
  for (int side : {1, 2}) {
    new TFileDrop(side == 1 ? HAK1FileList : HAK2FileList, takes,
                  [this, side](const std::vector<std::string>& files, QPoint) { LoadChosenPack(side, files.front()); });
  }
  new TFileDrop(Client, takes, [this](const std::vector<std::string>& files, QPoint at) {
    const int side = at.x() < Client->width() / 2 ? 1 : 2;
    LoadChosenPack(side, files.front());
  });
}

void TfmMain::CombineButtonClick() { Tell(*prompter_, combiner_->CombineButtonClick().Message()); }

void TfmMain::SelectionCommand(int side, void (combine::TCombiner::*command)(int)) {
  ((*combiner_).*command)(side);
  models_[static_cast<std::size_t>(side - 1)]->LinesChanged();
}

void TfmMain::EditPack(const std::string& fileName) {
  RunHandler([&] { RunEditor(fileName); });
}

void TfmMain::RunEditor(const std::string& fileName) {
  // Started on a pack, the window has not been shown yet: the overlay of a save is placed on the
  // rectangle where it will stand.
  if (!centred_) {
    adjustSize();
    CentreOnScreen(*this);
  }
  const QRect lastFrame = frameGeometry();
  hide();
  TShowAgain showAgain([this] {
    ShowSide(1);
    ShowSide(2);
    ShowCombineButton();
    show();
  });
  int result = QDialog::Rejected;
  {
    // The editor's own Qt prompter keeps its own dialogs' last paths; an injected one is shared.
    TfmZEZOrorur editor(this, lastFrame, combiner_->Types(), ownPrompter_ ? nullptr : prompter_);
    editor_ = &editor;
    if (!fileName.empty()) QTimer::singleShot(0, &editor, [&editor, fileName] { editor.OpenPack(fileName); });
    result = editor.exec();
  }
  // Each side is reloaded on its own: a pack that cannot be read is reported and the other side
  // is still reloaded.
  if (result == QDialog::Accepted)
    for (int side : {1, 2})
      RunHandler([&] {
        if (const std::optional<combine::TLoadOutcome> reloaded = combiner_->ReloadSide(side))
          Tell(*prompter_, reloaded->Message());
      });
}

void TfmMain::OpenBrowse(const std::vector<std::string>& packs) {
  // A window of its own for each pack; with none, one that asks for its pack.
  auto open = [this] {
    auto* browse = new TfmBrowse(this, combiner_->Types(), ownPrompter_ ? nullptr : prompter_);
    browse->show();
    browse->raise();
    browse->activateWindow();
    return browse;
  };
  if (packs.empty()) {
    TfmBrowse* browse = open();
    browse->OpenAction->trigger();
    return;
  }
  for (const std::string& pack : packs) open()->OpenPack(pack);
}

void TfmMain::OpenMerge(const std::vector<std::string>& packs) {
  if (!merge_) {
    // It shares an injected prompter; otherwise it keeps its own dialogs' last paths.
    merge_ = new TfmMerge(this, combiner_->Types(), ownPrompter_ ? nullptr : prompter_);
    merge_->setAttribute(Qt::WA_DeleteOnClose);
  }
  merge_->show();
  merge_->raise();
  merge_->activateWindow();
  merge_->AddPacks(packs);
}

void TfmMain::ExtendedResourceTypes1Click(bool extended) {
  QSettings().setValue(QString::fromLatin1(kExtendedTypesSetting), extended);
  ApplyTypeTable(extended);
}

void TfmMain::UseExtendedTypesThisRun() {
  {
    const QSignalBlocker quiet(ExtendedResourceTypes1);
    ExtendedResourceTypes1->setChecked(true);
  }
  ApplyTypeTable(true);
}

void TfmMain::ApplyTypeTable(bool extended) {
  const TTypeTable& types = TypeTable(extended);
  combiner_->SetTypeTable(types);
  ShowSide(1);
  ShowSide(2);
  if (editor_) editor_->SetTypeTable(types);
  if (merge_) merge_->SetTypeTable(types);
}

void TfmMain::About1Click() {
  TAboutBox box(this);
  box.exec();
}

void TfmMain::Exit1Click() { close(); }

void TfmMain::SetLocked(bool locked) {
  for (QWidget* control : std::initializer_list<QWidget*>{LoadHAK1Button, LoadHAK2Button, HAK1FileList, HAK2FileList})
    control->setEnabled(!locked);
  File1->menuAction()->setEnabled(!locked);
  if (locked)
    CombineButton->setEnabled(false);
  else
    ShowCombineButton();
}

void TfmMain::BeginWrite() {
  writing_ = true;
  SetLocked(true);
  overlay_ = new TfmProgress(this, frameGeometry());
  overlay_->show();
  QCoreApplication::processEvents();
}

void TfmMain::RunJob(const TJobWork& work) { RunJobUnder(this, overlay_, work, jobWatch_); }

void TfmMain::EndWrite() {
  if (overlay_) overlay_->close();
  SetLocked(false);
  writing_ = false;
}

void QuitWhenClosed(TfmMain& fmMain) {
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Queued: the close finishes before the event loop is asked to end.
  QObject::connect(&fmMain, &TfmMain::Closed, QCoreApplication::instance(), &QCoreApplication::quit,
                   Qt::QueuedConnection);
}

}  // namespace tarnwick::ui
