// The modal dialog in which the user enters or edits a pack's description.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarnwick::ui {

class TfmDescription : public QDialog {
  Q_OBJECT
 public:
  explicit TfmDescription(QWidget* parent = nullptr);

  void SetText(const QString& text);  // LF line breaks, as the text box holds them
  const QString& Accepted() const { return accepted_; }

  QLabel* Label1;
  QPlainTextEdit* DescriptionField;
  QPushButton* ApplyButton;
  QPushButton* CancelButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void DescriptionFieldChange();
  void ApplyButtonClick();

  QString accepted_;
};

// Shows a fresh dialog over `parent` (the window that asks), preset with `text` (CR LF line breaks).
// On Apply gives true and puts the entered text, lines joined by CR LF, into `text`; otherwise
// gives false and leaves `text` alone.
bool GetHAKDescription(QString& text, QWidget* parent);

}  // namespace tarnwick::ui
