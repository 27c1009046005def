// The about box: the program's name, version and author.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace tarnwick::ui {

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* owner);

  QFrame* Panel1;
  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Label1;
  QLabel* Version;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Comments;
  QPushButton* OKButton;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace tarnwick::ui
