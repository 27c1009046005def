// The about box and its picture.
#include "ui/AboutForm.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "ui/FormLayout.h"
#include "ProgramIcon.xpm"

namespace tarnwick::ui {

TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(366, 213);
  setModal(true);

  // An etched panel: lowered outside, raised inside.
  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(8, 8, 353, 161);
  Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setGeometry(8, 8, 65, 57);
  ProgramIcon->setScaledContents(true);
  ProgramIcon->setPixmap(QPixmap(kProgramIcon));

  ProductName = AutoLabel(Panel1, "ProductName", QStringLiteral("Product Name:"), 88, 16);
  Label1 = AutoLabel(Panel1, "Label1", QStringLiteral("Tarnwick"), 168, 16);
  Version = AutoLabel(Panel1, "Version", QStringLiteral("Version:"), 88, 40);
  Label2 = AutoLabel(Panel1, "Label2", QStringLiteral(TARNWICK_VERSION), 136, 40);
  Label3 = AutoLabel(Panel1, "Label3", QStringLiteral("Written by: Velloran"), 8, 80);

  Comments = new QLabel(QStringLiteral("Reading and writing of HAK packs follow the published description of "
                                       "the HAK format, with thanks to its author."),
                        Panel1);
  Comments->setObjectName(QStringLiteral("Comments"));
  Comments->setGeometry(8, 112, 337, 33);
  Comments->setWordWrap(true);
  Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(143, 180, 75, 25);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
}

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreOnScreen(*this);
}

}  // namespace tarnwick::ui
