// The Merge 2DA Tables dialog.
#include "ui/MergeTablesForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "contents/TwoDAMerge.h"
#include "format/Text.h"
#include "ui/FormLayout.h"
#include "ui/UiText.h"

namespace tarnwick::ui {
namespace {

// A cell's text as the table holds it (windows-1252), shown.
QString CellText(const std::string& value) {
  return FromUtf8(VisibleText(Cp1252ToUtf8(value.empty() ? std::string("****") : value)));
}

QString WhereText(const contents::TTwoDAConflict& conflict) {
  using TKind = contents::TTwoDAConflict::TKind;
  switch (conflict.Kind) {
    case TKind::Row:
      return QStringLiteral("row %1 (a row past the base's end)").arg(conflict.Row);
    case TKind::Cell:
      return QStringLiteral("row %1, column %2").arg(conflict.Row).arg(CellText(conflict.Column));
    case TKind::Default:
      return QStringLiteral("DEFAULT");
    case TKind::Columns:
      return QStringLiteral("columns: %1").arg(FromUtf8(VisibleText(Cp1252ToUtf8(conflict.Reason))));
  }
  return {};
}

}  // namespace

TfmMergeTables::TfmMergeTables(QWidget* owner, std::shared_ptr<const merge::TStack> stack, IPrompter& prompter)
    : QDialog(owner), stack_(std::move(stack)), prompter_(prompter) {
  setObjectName(QStringLiteral("fmMergeTables"));
  setWindowTitle(QString::fromLatin1(kMergeTablesCaption));
  setSizeGripEnabled(true);

  BaseLabel = Named(new QLabel(QStringLiteral("&Base of each table:")), "BaseLabel", QStringLiteral("Base"));
  BaseBox = Named(new QComboBox, "BaseBox", QStringLiteral("Base of each table"));
  BaseBox->addItems({QStringLiteral("The lowest pack's copy"), QStringLiteral("A 2DA file..."),
                     QStringLiteral("The base game's folder...")});
  BaseLabel->setBuddy(BaseBox);
  BasePathLabel = Named(new QLabel, "BasePathLabel", QStringLiteral("Base file or folder"));
  BasePathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* baseRow = new QHBoxLayout;
  baseRow->addWidget(BaseLabel);
  baseRow->addWidget(BaseBox);
  baseRow->addWidget(BasePathLabel, 1);

  TalkBox = Named(new QCheckBox(QStringLiteral("Merge the &talk tables too, rewriting the references to moved entries")),
                  "TalkBox", QStringLiteral("Merge the talk tables too"));
  TalkBox->hide();

  ConflictLabel = Named(new QLabel(QStringLiteral("&Conflicts: pick the copy to take")), "ConflictLabel",
                        QStringLiteral("Conflicts"));
  ConflictTable = Named(new QTableWidget, "ConflictTable", QStringLiteral("Conflicts"));
  ConflictTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  ConflictTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ConflictTable->verticalHeader()->hide();
  ConflictLabel->setBuddy(ConflictTable);

  SummaryLabel = Named(new QLabel(QStringLiteral("&Merged:")), "SummaryLabel", QStringLiteral("Merged"));
  SummaryField = Named(new QPlainTextEdit, "SummaryField", QStringLiteral("What was merged from where"));
  SummaryField->setReadOnly(true);
  SummaryField->setLineWrapMode(QPlainTextEdit::NoWrap);
  SummaryLabel->setBuddy(SummaryField);

  Buttons = Named(new QDialogButtonBox(QDialogButtonBox::Cancel), "Buttons", QStringLiteral("Buttons"));
  UseButton = Named(Buttons->addButton(QStringLiteral("&Use Merged Tables"), QDialogButtonBox::AcceptRole), "UseButton",
                    QStringLiteral("Put the merged tables into the merge"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(baseRow);
  layout->addWidget(TalkBox);
  layout->addWidget(ConflictLabel);
  layout->addWidget(ConflictTable, 2);
  layout->addWidget(SummaryLabel);
  layout->addWidget(SummaryField, 1);
  layout->addWidget(Buttons);
  const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
  resize(60 * em, 36 * em);

  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(BaseBox, &QComboBox::activated, this, &TfmMergeTables::BaseChange);
  connect(TalkBox, &QCheckBox::clicked, this, &TfmMergeTables::TalkBoxClick);
  Run({});
  if (merging_) {
    TalkBox->setVisible(merging_->TalkTableCount() >= 2);
    TalkBox->setToolTip(QStringLiteral("%1 packs hold a talk table: the lowest one's is the base").arg(
        merging_->TalkTableCount()));
  }
}

void TfmMergeTables::TalkBoxClick(bool checked) {
  if (!merging_) return;
  try {
    merging_->SetMergeTalk(checked);
  } catch (const std::exception& error) {
    prompter_.Message(TMessageKind::Error, error.what());
    TalkBox->setChecked(merging_->MergesTalk());
  }
  Show();
}

void TfmMergeTables::BaseChange(int index) {
  merge::TTableBase base;
  if (index == 1) {
    TFileDialog dialog;
    dialog.Name = "TableBaseDialog";
    dialog.Title = "Base 2DA Table";
    dialog.Filter = "2DA Tables|*.2da|All Files|*.*";
    const std::optional<std::string> file = prompter_.OpenFile(dialog);
    if (!file) return BaseBox->setCurrentIndex(baseIndex_);
    base = {merge::TTableBase::TKind::File, *file};
  } else if (index == 2) {
    const std::optional<std::string> folder = prompter_.PickDirectory("The base game's folder");
    if (!folder) return BaseBox->setCurrentIndex(baseIndex_);
    base = {merge::TTableBase::TKind::Game, *folder};
  }
  Run(base);
  if (!merging_ || baseIndex_ != index) BaseBox->setCurrentIndex(baseIndex_);
}

void TfmMergeTables::Run(const merge::TTableBase& base) {
  try {
    merging_.emplace(stack_, base);
  } catch (const std::exception& error) {
    prompter_.Message(TMessageKind::Error, error.what());
    return;
  }
  baseIndex_ = static_cast<int>(base.Kind);
  BasePathLabel->setText(FromFsPath(base.Path));
  if (TalkBox->isChecked()) {
    try {
      merging_->SetMergeTalk(true);
    } catch (const std::exception& error) {
      prompter_.Message(TMessageKind::Error, error.what());
      TalkBox->setChecked(false);
    }
  }
  Show();
}

void TfmMergeTables::Show() {
  showing_ = true;
  const std::vector<merge::TTableConflict>& conflicts = merging_->Conflicts();
  std::size_t offers = 2;
  for (const merge::TTableConflict& conflict : conflicts) offers = std::max(offers, conflict.Conflict.Offers.size());
  const int copyColumns = static_cast<int>(offers);
  ConflictTable->clear();
  ConflictTable->setColumnCount(copyColumns + 3);
  QStringList headers{QStringLiteral("Table"), QStringLiteral("Where")};
  for (int i = 0; i < copyColumns; ++i) headers << QStringLiteral("Copy %1").arg(i + 1);
  headers << QStringLiteral("Use");
  ConflictTable->setHorizontalHeaderLabels(headers);
  ConflictTable->setRowCount(static_cast<int>(conflicts.size()));
  for (int row = 0; row < static_cast<int>(conflicts.size()); ++row) {
    const merge::TTableConflict& conflict = conflicts[static_cast<std::size_t>(row)];
    const std::vector<std::string> names = merging_->SourceNames(conflict.Table);
    const std::vector<std::filesystem::path> paths = merging_->SourcePaths(conflict.Table);
    auto namesOf = [&names](const std::vector<std::size_t>& sources) {
      QStringList list;
      for (std::size_t s : sources) list << FromUtf8(VisibleText(names[s]));
      return list.join(QStringLiteral(", "));
    };
    // The packs' whole paths, one a line, as the stack's tips show them.
    auto pathsOf = [&paths](const std::vector<std::size_t>& sources) {
      QStringList list;
      for (std::size_t s : sources) list << FromFsPath(paths[s]).toHtmlEscaped();
      return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(list.join(QLatin1Char('\n')));
    };
    ConflictTable->setItem(row, 0, new QTableWidgetItem(FromUtf8(merging_->Tables()[conflict.Table].Name)));
    ConflictTable->setItem(row, 1, new QTableWidgetItem(WhereText(conflict.Conflict)));
    auto* use = new QComboBox;
    use->setObjectName(QStringLiteral("UseBox%1").arg(row));
    use->setAccessibleName(QStringLiteral("Copy to use"));
    use->addItem(QStringLiteral("(pick one)"));
    const auto& offered = conflict.Conflict.Offers;
    for (std::size_t i = 0; i < offered.size(); ++i) {
      const bool columns = conflict.Conflict.Kind == contents::TTwoDAConflict::TKind::Columns;
      auto* copy = new QTableWidgetItem(
          namesOf(offered[i].Sources) + QStringLiteral(": ") +
          (columns ? CellText(offered[i].Value) : QLatin1Char('"') + CellText(offered[i].Value) + QLatin1Char('"')));
      copy->setToolTip(pathsOf(offered[i].Sources));
      ConflictTable->setItem(row, static_cast<int>(2 + i), copy);
      if (columns && i > 0) {
        use->addItem(QStringLiteral("the merge without it"));
      } else {
        const std::vector<std::size_t> packs = columns ? offered[i].Sources : std::vector{offered[i].Sources.front()};
        use->addItem(columns ? QStringLiteral("%1's copy whole").arg(namesOf(packs)) : namesOf(packs));
        use->setItemData(use->count() - 1, pathsOf(packs), Qt::ToolTipRole);
      }
      if (conflict.Picked &&
          std::find(offered[i].Sources.begin(), offered[i].Sources.end(), *conflict.Picked) != offered[i].Sources.end())
        use->setCurrentIndex(static_cast<int>(i + 1));
    }
    // Rows two packs add at one place may both be kept: the move of the others is told here.
    if (conflict.Conflict.Kind == contents::TTwoDAConflict::TKind::Row) {
      QString text = offered.size() == 2 ? QStringLiteral("keep both") : QStringLiteral("keep all");
      const contents::TTwoDAMerge& merged = merging_->Tables()[conflict.Table].Merge;
      QStringList moves;
      for (const contents::TTwoDAMerge::TMove& move : merged.Moves)
        if (move.From == conflict.Conflict.Row)
          moves << QStringLiteral("%1's row to row %2").arg(namesOf(move.Sources)).arg(move.To);
      if (conflict.Picked == contents::kKeepBoth && !moves.isEmpty())
        text += QStringLiteral(": ") + moves.join(QStringLiteral(", "));
      use->addItem(text);
      use->setItemData(use->count() - 1,
                       QStringLiteral("The first pack's row stays at row %1; the other moves to the first free row "
                                      "at the end of the table")
                           .arg(conflict.Conflict.Row),
                       Qt::ToolTipRole);
      if (conflict.Picked == contents::kKeepBoth) use->setCurrentIndex(use->count() - 1);
    }
    ConflictTable->setCellWidget(row, copyColumns + 2, use);
    const int offerCount = static_cast<int>(offered.size());
    connect(use, &QComboBox::activated, this, [this, row, offerCount](int index) {
      if (showing_ || index <= 0) return;
      if (index <= offerCount)
        PickOffer(row, index - 1);
      else
        KeepBoth(row);
    });
  }
  ConflictTable->resizeColumnsToContents();
  // Wide enough to show every column side by side, as far as the screen lets it.
  int wanted = ConflictTable->verticalScrollBar()->sizeHint().width() + 2 * ConflictTable->frameWidth();
  for (int column = 0; column < ConflictTable->columnCount(); ++column) wanted += ConflictTable->columnWidth(column);
  const QMargins margins = layout()->contentsMargins();
  wanted += margins.left() + margins.right();
  if (wanted > width() && screen()) resize(std::min(wanted, screen()->availableGeometry().width() * 9 / 10), height());
  SummaryField->setPlainText(FromUtf8(merging_->SummaryText()));
  UseButton->setEnabled(merging_->Complete() && !merging_->Result().empty());
  showing_ = false;
}

void TfmMergeTables::PickOffer(int row, int offer) {
  if (!merging_ || row < 0 || static_cast<std::size_t>(row) >= merging_->Conflicts().size()) return;
  const merge::TTableConflict& conflict = merging_->Conflicts()[static_cast<std::size_t>(row)];
  if (offer < 0 || static_cast<std::size_t>(offer) >= conflict.Conflict.Offers.size()) return;
  try {
    merging_->Pick(static_cast<std::size_t>(row),
                   conflict.Conflict.Offers[static_cast<std::size_t>(offer)].Sources.front());
  } catch (const std::exception& error) {
    prompter_.Message(TMessageKind::Error, error.what());
  }
  Show();
}

void TfmMergeTables::KeepBoth(int row) {
  if (!merging_ || row < 0 || static_cast<std::size_t>(row) >= merging_->Conflicts().size()) return;
  if (merging_->Conflicts()[static_cast<std::size_t>(row)].Conflict.Kind != contents::TTwoDAConflict::TKind::Row)
    return;
  try {
    merging_->Pick(static_cast<std::size_t>(row), contents::kKeepBoth);
  } catch (const std::exception& error) {
    prompter_.Message(TMessageKind::Error, error.what());
  }
  Show();
}

std::vector<merge::TMergedTable> TfmMergeTables::Result() const {
  return merging_ ? merging_->Result() : std::vector<merge::TMergedTable>();
}

}  // namespace tarnwick::ui
