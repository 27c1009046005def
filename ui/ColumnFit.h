// Keeps a table's columns inside its view, so that no column drops out of sight at the right.
#pragma once

#include <QObject>
#include <functional>
#include <vector>

class QTableView;

namespace tarnwick::ui {

// Of the table's columns, the stretch column takes what the others leave and elides its text;
// fixed columns keep the widths set for them; flexible columns keep the widths the user gives them
// (or, until the user sizes one, the width its texts need, SetContentWidth) as long as the view has
// room for them and a stretch column of `stretchWidth`. Short of room, the
// flexible columns give way first, together, down to `minimum` each, then the stretch column, down
// to `minimum`. The table is never made narrower than that, so at its smallest every column is
// still in view.
class TColumnFit : public QObject {
 public:
  TColumnFit(QTableView& table, int stretchColumn, int stretchWidth, std::vector<int> flexibleColumns, int minimum);

  // A fixed column's width, which the user cannot drag.
  void SetFixedWidth(int column, int width);
  // The width the texts of a flexible column need, asked at every fit: the room it gets, until the
  // user sizes it, before the stretch column widens beyond `stretchWidth`.
  void SetContentWidth(std::function<int(int column)> width);
  // The widths of the flexible columns are those the user gave them `given` (as GivenWidths gave
  // them; 0 for none), the others' those they had when the fit began, and the resize modes are set
  // again (after a header's state was restored, say).
  void TakeWidths(const std::vector<int>& given = {});
  // By flexible column: the width the user gave it by dragging, or 0.
  std::vector<int> GivenWidths() const;
  void Fit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetMinimumWidth();

  QTableView& table_;
  // The viewport watched, kept: events reach the filter while the table is destroyed, when it can
  // no longer be asked for it.
  const QObject* viewport_ = nullptr;
  int stretch_;
  int stretchWidth_;
  std::vector<int> flexible_;
  std::vector<int> wanted_;  // by place in flexible_: the width the user gave it, or the one set
  std::vector<bool> sized_;  // by place in flexible_: the user dragged it
  std::function<int(int)> contentWidth_;
  std::vector<int> fixed_;   // by column: its fixed width, or 0
  int minimum_;
  bool fitting_ = false;
};

}  // namespace tarnwick::ui
