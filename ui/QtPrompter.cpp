// The Qt prompter.
#include "ui/QtPrompter.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

#include "ui/DescriptionForm.h"
#include "ui/UiText.h"

namespace tarnwick::ui {

QString MessageTitle(TMessageKind kind) {
  switch (kind) {
    case TMessageKind::Warning: return QStringLiteral("Warning");
    case TMessageKind::Error: return QStringLiteral("Error");
    case TMessageKind::Information: return QStringLiteral("Information");
    case TMessageKind::Confirmation: return QStringLiteral("Confirm");
  }
  return {};
}

namespace {

QMessageBox::Icon IconOf(TMessageKind kind) {
  switch (kind) {
    case TMessageKind::Warning: return QMessageBox::Warning;
    case TMessageKind::Error: return QMessageBox::Critical;
    case TMessageKind::Information: return QMessageBox::Information;
    case TMessageKind::Confirmation: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

TQtPrompter::TQtPrompter(QWidget* parent) : parent_(parent) {}

QWidget* TQtPrompter::Parent() const {
  if (QWidget* active = QApplication::activeModalWidget()) return active;
  if (QWidget* parent = parent_.data(); parent != nullptr && parent->isVisible()) return parent;
  return QApplication::activeWindow();
}

TAnswer TQtPrompter::Message(TMessageKind kind, const std::string& text, TButtons buttons) {
  QMessageBox box(IconOf(kind), MessageTitle(kind), CrLfToLf(FromUtf8(text)), QMessageBox::NoButton, Parent());
  box.setTextFormat(Qt::PlainText);
  switch (buttons) {
    case TButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Ok);
      break;
    case TButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::No);
      break;
    case TButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == box.button(QMessageBox::Yes)) return TAnswer::Yes;
  if (clicked == box.button(QMessageBox::No)) return TAnswer::No;
  if (clicked == box.button(QMessageBox::Ok)) return TAnswer::Ok;
  if (buttons == TButtons::YesNo) return TAnswer::No;
  return buttons == TButtons::Ok ? TAnswer::Ok : TAnswer::Cancel;
}

std::optional<std::string> TQtPrompter::InputText(const std::string& caption, const std::string& prompt,
                                                  const std::string& initial) {
  bool ok = false;
  const QString text = QInputDialog::getText(Parent(), FromUtf8(caption), FromUtf8(prompt), QLineEdit::Normal,
                                             FromUtf8(initial), &ok);
  if (!ok) return std::nullopt;
  return ToUtf8(text);
}

std::vector<std::string> TQtPrompter::RunFileDialog(const TFileDialog& dialog, TMode mode) {
  QFileDialog box(Parent(), FromUtf8(dialog.Title));
  box.setNameFilters(QtFilter(dialog.Filter).split(QStringLiteral(";;")));
  switch (mode) {
    case TMode::Open:
      box.setAcceptMode(QFileDialog::AcceptOpen);
      box.setFileMode(QFileDialog::ExistingFile);
      break;
    case TMode::OpenMany:
      box.setAcceptMode(QFileDialog::AcceptOpen);
      box.setFileMode(QFileDialog::ExistingFiles);
      break;
    case TMode::Save:
      box.setAcceptMode(QFileDialog::AcceptSave);
      box.setFileMode(QFileDialog::AnyFile);
      box.setOption(QFileDialog::DontConfirmOverwrite, !dialog.ConfirmOverwrite);
      break;
  }
  if (!dialog.DefaultExt.empty()) box.setDefaultSuffix(FromUtf8(dialog.DefaultExt));
  if (auto last = lastPaths_.find(dialog.Name); last != lastPaths_.end()) {
    box.setDirectory(QFileInfo(last->second).absolutePath());
    if (mode != TMode::OpenMany) box.selectFile(last->second);
  }
  QStringList chosen;
  for (;;) {
    if (box.exec() != QDialog::Accepted) return {};
    chosen = box.selectedFiles();
    if (chosen.isEmpty()) return {};
    // The save dialog takes a name in a folder that does not exist; the folder must exist.
    const QFileInfo target(chosen.front());
    if (mode != TMode::Save || target.absoluteDir().exists()) break;
    QMessageBox::warning(&box, box.windowTitle(),
                         QStringLiteral("The folder \"%1\" does not exist.").arg(target.absolutePath()));
  }
  lastPaths_[dialog.Name] = chosen.front();
  std::vector<std::string> files;
  files.reserve(static_cast<std::size_t>(chosen.size()));
  for (const QString& file : chosen) files.push_back(ToUtf8(file));
  return files;
}

std::optional<std::string> TQtPrompter::OpenFile(const TFileDialog& dialog) {
  std::vector<std::string> files = RunFileDialog(dialog, TMode::Open);
  if (files.empty()) return std::nullopt;
  return files.front();
}

std::vector<std::string> TQtPrompter::OpenFiles(const TFileDialog& dialog) {
  return RunFileDialog(dialog, TMode::OpenMany);
}

std::optional<std::string> TQtPrompter::SaveFile(const TFileDialog& dialog) {
  std::vector<std::string> files = RunFileDialog(dialog, TMode::Save);
  if (files.empty()) return std::nullopt;
  return files.front();
}

std::optional<std::string> TQtPrompter::PickDirectory(const std::string& caption) {
  const QString directory = QFileDialog::getExistingDirectory(Parent(), FromUtf8(caption), lastDirectory_,
                                                              QFileDialog::ShowDirsOnly);
  if (directory.isEmpty()) return std::nullopt;
  lastDirectory_ = directory;
  return ToUtf8(directory);
}

std::optional<std::string> TQtPrompter::Description(const std::string& preset) {
  QString text = FromUtf8(preset);
  if (!GetHAKDescription(text)) return std::nullopt;
  return ToUtf8(text);
}

}  // namespace tarnwick::ui
