// The Merge Packs window's layout: its panes and controls, and the sizes it keeps between runs.
#include "ui/MergeForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <type_traits>

#include "ui/ColumnFit.h"
#include "ui/FormLayout.h"
#include "ui/MergeModel.h"
#include "ui/Preview.h"

namespace tarnwick::ui {

namespace {

QPushButton* PushButton(const QString& name, const QString& caption, const QString& accessible) {
  auto* button = new QPushButton(caption);
  button->setObjectName(name);
  button->setAccessibleName(accessible);
  button->setAutoDefault(false);
  return button;
}

// A pane of a splitter: a caption above what takes the room, without margins of its own.
template <typename TBody>
QWidget* Pane(QLabel* caption, TBody* body) {
  auto* pane = new QWidget;
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(caption);
  if constexpr (std::is_base_of_v<QLayout, TBody>)
    column->addLayout(body, 1);
  else
    column->addWidget(body, 1);
  return pane;
}

QString SettingsKey(const char* what) { return QStringLiteral("fmMerge/") + QLatin1String(what); }

}  // namespace

void TfmMerge::BuildLayout() {
  StackLabel = Named(new QLabel(QStringLiteral("&Packs, the top one wins:")), "StackLabel", "Packs");
  StackList = Named(new QListView, "StackList", QStringLiteral("Packs in load order"));
  StackList->setModel(Stack);
  StackList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  StackList->setDragDropMode(QAbstractItemView::InternalMove);
  StackList->setDefaultDropAction(Qt::MoveAction);
  StackList->setDropIndicatorShown(true);
  StackList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StackLabel->setBuddy(StackList);
  AddPacksButton = PushButton("AddPacksButton", QStringLiteral("&Add Packs..."), QStringLiteral("Add packs"));
  OpenModuleButton = PushButton("OpenModuleButton", QStringLiteral("&Open Module..."),
                                QStringLiteral("Fill the stack with a module's haks and the module"));
  RemoveButton = PushButton("RemoveButton", QStringLiteral("&Remove"), QStringLiteral("Remove the selected packs"));
  MoveUpButton = PushButton("MoveUpButton", QStringLiteral("Move &Up"), QStringLiteral("Move the selected packs up"));
  MoveDownButton =
      PushButton("MoveDownButton", QStringLiteral("Move Dow&n"), QStringLiteral("Move the selected packs down"));
  // Below the others, in the room the column leaves, so that they keep their places.
  EditHakListButton = PushButton("EditHakListButton", QStringLiteral("Edit &Hak List..."),
                                 QStringLiteral("Edit the hak list and talk table of the module opened"));
  auto* stackButtons = new QVBoxLayout;
  for (QPushButton* button : {AddPacksButton, OpenModuleButton, RemoveButton, MoveUpButton, MoveDownButton})
    stackButtons->addWidget(button);
  stackButtons->addStretch();
  stackButtons->addWidget(EditHakListButton);
  auto* stackRow = new QHBoxLayout;
  stackRow->addWidget(StackList, 1);
  stackRow->addLayout(stackButtons);
  // Below the list and its buttons, as wide as the pane: a narrow pane cuts its text (the whole of it
  // in the tip) rather than widen the window.
  ModuleOwnCheck = Named(new QCheckBox(QStringLiteral("Ta&ke in the module's own resources")), "ModuleOwnCheck",
                         QStringLiteral("Take in the module's own resources"));
  ModuleOwnCheck->setToolTip(QStringLiteral(
      "Take in the module's own resources: without it they stay in the module, and the merged pack holds the haks'"));
  ModuleOwnCheck->setMinimumWidth(1);
  ModuleOwnCheck->hide();
  auto* stackColumn = new QVBoxLayout;
  stackColumn->addLayout(stackRow, 1);
  stackColumn->addWidget(ModuleOwnCheck);

  DescLabel = Named(new QLabel(QStringLiteral("&Description of the merged pack:")), "DescLabel", "Description");
  DescField = Named(new QPlainTextEdit, "DescField", QStringLiteral("Description of the merged pack"));
  DescField->setTabChangesFocus(true);
  DescLabel->setBuddy(DescField);

  StackSplitter = Named(new QSplitter(Qt::Vertical), "StackSplitter", QStringLiteral("Packs and description"));
  StackSplitter->addWidget(Pane(StackLabel, stackColumn));
  StackSplitter->addWidget(Pane(DescLabel, DescField));
  StackSplitter->setChildrenCollapsible(false);
  StackSplitter->setStretchFactor(0, 3);
  StackSplitter->setStretchFactor(1, 1);

  FilterLabel = Named(new QLabel(QStringLiteral("&Filter:")), "FilterLabel", "Filter");
  FilterField = Named(new QLineEdit, "FilterField", QStringLiteral("Filter by name"));
  FilterField->setPlaceholderText(QStringLiteral("part of a name, or a pattern such as *.2da"));
  FilterField->setClearButtonEnabled(true);
  FilterLabel->setBuddy(FilterField);
  OnlyClashesCheck =
      Named(new QCheckBox(QStringLiteral("Only &clashes")), "OnlyClashesCheck", QStringLiteral("Only clashes"));
  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(FilterLabel);
  filterRow->addWidget(FilterField, 1);
  filterRow->addWidget(OnlyClashesCheck);

  ResourceLabel = Named(new QLabel(QStringLiteral("Merged r&esources:")), "ResourceLabel", "Merged resources");
  ResourceTable = Named(new QTableView, "ResourceTable", QStringLiteral("Merged resources"));
  ResourceTable->setModel(Result);
  ResourceTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  ResourceTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ResourceTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ResourceTable->setContextMenuPolicy(Qt::CustomContextMenu);
  ResourceTable->setWordWrap(false);
  // Tab goes on to the next control, as in every list; the arrow keys walk the cells.
  ResourceTable->setTabKeyNavigation(false);
  ResourceTable->setShowGrid(false);
  ResourceTable->setAlternatingRowColors(true);
  ResourceTable->verticalHeader()->hide();
  // One height for every row, so a table of any length costs nothing to lay out.
  ResourceTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ResourceTable->verticalHeader()->setDefaultSectionSize(ResourceTable->fontMetrics().height() + 4);
  QHeaderView* header = ResourceTable->horizontalHeader();
  header->setSortIndicatorClearable(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  header->setSectionsMovable(true);
  const QFontMetrics metrics = ResourceTable->fontMetrics();
  const int em = metrics.horizontalAdvance(QLatin1Char('M'));
  // Source and Shadows take the room their pack names need (these widths until they are known)
  // before Name widens past a short name's; Name takes what the columns leave, and every column
  // stays in view at any width of the window.
  header->resizeSection(TMergeModel::kSourceColumn, 15 * em);
  header->resizeSection(TMergeModel::kShadowsColumn, 20 * em);
  columnFit_ = new TColumnFit(*ResourceTable, TMergeModel::kNameColumn,
                              metrics.horizontalAdvance(QStringLiteral("abcdefgh.mdl")) + em,
                              {TMergeModel::kSourceColumn, TMergeModel::kShadowsColumn}, 3 * em);
  // Rows whose copies differ are bold: the widest texts are measured so.
  QFont bold = ResourceTable->font();
  bold.setBold(true);
  const QFontMetrics boldMetrics(bold);
  for (int column : {TMergeModel::kTypeColumn, TMergeModel::kSizeColumn, TMergeModel::kStatusColumn}) {
    int width = header->sectionSizeHint(column);
    for (const QString& sample : TMergeModel::Samples(column))
      width = std::max(width, boldMetrics.horizontalAdvance(sample) + em);
    columnFit_->SetFixedWidth(column, width);
  }
  columnFit_->SetContentWidth([this, boldMetrics, em](int column) {
    int width = ResourceTable->horizontalHeader()->sectionSizeHint(column);
    for (const QString& text : Result->LongestTexts(column))
      width = std::max(width, boldMetrics.horizontalAdvance(text) + em);
    return width;
  });
  ResourceTable->setSortingEnabled(true);
  ResourceLabel->setBuddy(ResourceTable);
  ResourceMenu = new QMenu(this);
  ResourceMenu->setObjectName(QStringLiteral("ResourceMenu"));

  CountLabel = Named(new QLabel, "CountLabel", QStringLiteral("Counts"));
  CountLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The line grows with every kind of choice: it wraps rather than widen the window.
  CountLabel->setWordWrap(true);
  SaveReportButton = PushButton("SaveReportButton", QStringLiteral("&Save Report..."),
                                QStringLiteral("Save the clashes and your choices as a report"));
  MergeTablesButton = PushButton("MergeTablesButton", QStringLiteral("Merge &2DA Tables..."),
                                 QStringLiteral("Merge the 2DA tables that several packs hold"));
  CopyButton = PushButton("CopyButton", QStringLiteral("Cop&y"), QStringLiteral("Copy the selected rows"));
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(CountLabel, 1);
  countRow->addWidget(SaveReportButton);
  countRow->addWidget(MergeTablesButton);
  countRow->addWidget(CopyButton);

  QWidget* resultPane = Pane(ResourceLabel, ResourceTable);
  auto* resultColumn = static_cast<QVBoxLayout*>(resultPane->layout());
  resultColumn->insertLayout(0, filterRow);
  resultColumn->addLayout(countRow);

  // The caption stands above the copy to compare with, and both may narrow: the pane asks little
  // room of a narrow window, and the table keeps its columns readable beside it.
  PreviewLabel = Named(new QLabel(QStringLiteral("Pre&view, compared with:")), "PreviewLabel", "Preview");
  PreviewLabel->setWordWrap(true);
  CompareBox = Named(new QComboBox, "CompareBox", QStringLiteral("Copy to compare with"));
  CompareBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  CompareBox->setMinimumContentsLength(8);
  PreviewLabel->setBuddy(CompareBox);
  PreviewPane = new TPreviewPane;
  auto* previewPane = new QWidget;
  auto* previewColumn = new QVBoxLayout(previewPane);
  previewColumn->setContentsMargins(0, 0, 0, 0);
  previewColumn->addWidget(PreviewLabel);
  previewColumn->addWidget(CompareBox);
  previewColumn->addWidget(PreviewPane, 1);

  Splitter = Named(new QSplitter(Qt::Horizontal), "Splitter", QStringLiteral("Stack, merged resources and preview"));
  Splitter->addWidget(StackSplitter);
  Splitter->addWidget(resultPane);
  Splitter->addWidget(previewPane);
  Splitter->setChildrenCollapsible(false);
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 2);
  Splitter->setStretchFactor(2, 2);

  MergeButton = PushButton("MergeButton", QStringLiteral("&Merge..."), QStringLiteral("Merge into a new pack"));
  CloseButton = PushButton("CloseButton", QStringLiteral("C&lose"), QStringLiteral("Close"));
  auto* bottomRow = new QHBoxLayout;
  bottomRow->addStretch();
  bottomRow->addWidget(MergeButton);
  bottomRow->addWidget(CloseButton);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Splitter, 1);
  layout->addLayout(bottomRow);

  const std::array<QWidget*, 18> order{
      StackList,        AddPacksButton,    OpenModuleButton, RemoveButton,     MoveUpButton,
      MoveDownButton,   EditHakListButton, ModuleOwnCheck,   DescField,        FilterField,
      OnlyClashesCheck, ResourceTable,     CompareBox,       SaveReportButton, MergeTablesButton,
      CopyButton,       MergeButton,       CloseButton};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

void TfmMerge::RestoreLayout() {
  const QSettings settings;
  placed_ = restoreGeometry(settings.value(SettingsKey("Geometry")).toByteArray());
  if (!placed_) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize wanted(1120, 680);
    resize(screen ? wanted.boundedTo(screen->availableGeometry().size() * 9 / 10) : wanted);
    Splitter->setSizes({width() * 20 / 100, width() * 50 / 100, width() - width() * 70 / 100});
    GiveTheTableRoom();
  }
  Splitter->restoreState(settings.value(SettingsKey("Splitter")).toByteArray());
  // A layout kept from before the preview had its pane gives it no room: it takes a third of the
  // table's.
  if (const QList<int> sizes = Splitter->sizes(); sizes.size() == 3 && sizes[2] < 120 && sizes[1] > 360)
    Splitter->setSizes({sizes[0], sizes[1] * 2 / 3, sizes[2] + sizes[1] / 3});
  StackSplitter->restoreState(settings.value(SettingsKey("StackSplitter")).toByteArray());
  ResourceTable->horizontalHeader()->restoreState(settings.value(SettingsKey("Columns")).toByteArray());
  std::vector<int> given;
  for (const QVariant& width : settings.value(SettingsKey("ColumnWidths")).toList()) given.push_back(width.toInt());
  columnFit_->TakeWidths(given);
}

void TfmMerge::SaveLayout() const {
  QSettings settings;
  settings.setValue(SettingsKey("Geometry"), saveGeometry());
  settings.setValue(SettingsKey("Splitter"), Splitter->saveState());
  settings.setValue(SettingsKey("StackSplitter"), StackSplitter->saveState());
  settings.setValue(SettingsKey("Columns"), ResourceTable->horizontalHeader()->saveState());
  QVariantList given;
  for (int width : columnFit_->GivenWidths()) given << width;
  settings.setValue(SettingsKey("ColumnWidths"), given);
}

void TfmMerge::GiveTheTableRoom() {
  QList<int> sizes = Splitter->sizes();
  if (sizes.size() != 3) return;
  const auto least = [this](int pane) {
    const QWidget* widget = Splitter->widget(pane);
    return std::max(widget->minimumSizeHint().width(), widget->minimumWidth());
  };
  // Room for a name of some 30 letters beside the other columns at their narrowest.
  const int wanted = least(1) + 30 * ResourceTable->fontMetrics().horizontalAdvance(QLatin1Char('M'));
  int missing = wanted - sizes[1];
  if (missing <= 0) return;
  for (int pane : {2, 0}) {
    const int given = std::clamp(sizes[pane] - least(pane), 0, missing);
    sizes[pane] -= given;
    sizes[1] += given;
    missing -= given;
  }
  Splitter->setSizes(sizes);
}

void TfmMerge::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A window made narrower: the splitter shrank every pane alike, the table most needs the room.
  if (event->oldSize().isValid() && event->size().width() < event->oldSize().width()) GiveTheTableRoom();
}

}  // namespace tarnwick::ui
