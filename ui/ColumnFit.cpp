// The fitting of a table's columns into its view.
#include "ui/ColumnFit.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <numeric>

namespace tarnwick::ui {

TColumnFit::TColumnFit(QTableView& table, int stretchColumn, int stretchWidth, std::vector<int> flexibleColumns,
                       int minimum)
    : QObject(&table),
      table_(table),
      stretch_(stretchColumn),
      stretchWidth_(std::max(stretchWidth, minimum)),
      flexible_(std::move(flexibleColumns)),
      minimum_(minimum) {
  QHeaderView* header = table_.horizontalHeader();
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(std::min(header->minimumSectionSize(), minimum_));
  table_.setTextElideMode(Qt::ElideRight);
  TakeWidths();
  viewport_ = table_.viewport();
  table_.viewport()->installEventFilter(this);
  connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    if (fitting_) return;
    const auto at = std::find(flexible_.begin(), flexible_.end(), column);
    if (at == flexible_.end()) return;
    wanted_[static_cast<std::size_t>(at - flexible_.begin())] = width;
    sized_[static_cast<std::size_t>(at - flexible_.begin())] = true;
    Fit();
  });
  // What the columns show changes their texts' widths.
  if (QAbstractItemModel* model = table_.model()) {
    connect(model, &QAbstractItemModel::modelReset, this, [this] { Fit(); });
    connect(model, &QAbstractItemModel::dataChanged, this, [this] { Fit(); });
  }
}

void TColumnFit::SetContentWidth(std::function<int(int column)> width) {
  contentWidth_ = std::move(width);
  Fit();
}

void TColumnFit::SetFixedWidth(int column, int width) {
  if (column < 0) return;
  if (fixed_.size() <= static_cast<std::size_t>(column)) fixed_.resize(static_cast<std::size_t>(column) + 1, 0);
  fixed_[static_cast<std::size_t>(column)] = width;
  QHeaderView* header = table_.horizontalHeader();
  header->setSectionResizeMode(column, QHeaderView::Fixed);
  fitting_ = true;
  header->resizeSection(column, width);
  fitting_ = false;
  SetMinimumWidth();
  Fit();
}

void TColumnFit::TakeWidths(const std::vector<int>& given) {
  QHeaderView* header = table_.horizontalHeader();
  header->setSectionResizeMode(stretch_, QHeaderView::Stretch);
  // A width the header was given back (or Fit gave it) is no width set for a column: the one set
  // when the fit began stays, unless the user gave it one.
  const std::vector<int> before = wanted_;
  wanted_.clear();
  sized_.assign(flexible_.size(), false);
  for (std::size_t i = 0; i < flexible_.size(); ++i) {
    header->setSectionResizeMode(flexible_[i], QHeaderView::Interactive);
    sized_[i] = i < given.size() && given[i] > 0;
    const int width = i < before.size() ? before[i] : header->sectionSize(flexible_[i]);
    wanted_.push_back(std::max(sized_[i] ? given[i] : width, minimum_));
  }
  fitting_ = true;
  for (std::size_t column = 0; column < fixed_.size(); ++column) {
    if (fixed_[column] == 0) continue;
    header->setSectionResizeMode(static_cast<int>(column), QHeaderView::Fixed);
    header->resizeSection(static_cast<int>(column), fixed_[column]);
  }
  fitting_ = false;
  Fit();
}

std::vector<int> TColumnFit::GivenWidths() const {
  std::vector<int> given;
  for (std::size_t i = 0; i < flexible_.size(); ++i) given.push_back(sized_[i] ? wanted_[i] : 0);
  return given;
}

void TColumnFit::SetMinimumWidth() {
  const int fixed = std::accumulate(fixed_.begin(), fixed_.end(), 0);
  const int others = minimum_ * static_cast<int>(flexible_.size() + 1);
  // The frame on both sides and a vertical scroll bar, which a long table shows.
  const int chrome = 2 * table_.frameWidth() + table_.verticalScrollBar()->sizeHint().width();
  table_.setMinimumWidth(fixed + others + chrome);
}

void TColumnFit::Fit() {
  QHeaderView* header = table_.horizontalHeader();
  int room = table_.viewport()->width() - stretchWidth_;
  for (std::size_t column = 0; column < fixed_.size(); ++column)
    if (fixed_[column] > 0 && !header->isSectionHidden(static_cast<int>(column))) room -= fixed_[column];
  std::vector<int> target = wanted_;
  for (std::size_t i = 0; i < flexible_.size(); ++i)
    if (contentWidth_ && !sized_[i]) target[i] = std::max(contentWidth_(flexible_[i]), minimum_);
  const int wanted = std::accumulate(target.begin(), target.end(), 0);
  fitting_ = true;
  for (std::size_t i = 0; i < flexible_.size(); ++i) {
    int width = target[i];
    // Short of room, each gives way in proportion to its width.
    if (wanted > room && wanted > 0)
      width = std::max(minimum_, static_cast<int>(static_cast<long long>(target[i]) * std::max(room, 0) / wanted));
    if (header->sectionSize(flexible_[i]) != width) header->resizeSection(flexible_[i], width);
  }
  fitting_ = false;
}

bool TColumnFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport_ && event->type() == QEvent::Resize) Fit();
  return false;
}

}  // namespace tarnwick::ui
