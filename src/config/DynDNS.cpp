/*
 * Builds the dynamic-DNS wizard and keeps one instance of it per process. The constructor fills
 * the four edits with starting text and lays them out in a form above a help link and the OK and
 * Cancel buttons, which accept or reject the dialog. CreateDynDNSDlg makes the dialog on first use
 * and returns that same dialog until Qt destroys it, so between uses the edits keep what was typed
 * last.
 */
#include "config/DynDNS.h"

#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

// Cleared by the destroyed connection made in CreateDynDNSDlg, so the next call builds a new
// dialog.
TDynDNSDlg *DynDNSDlg = nullptr;

// Each edit starts with real text, not a placeholder. Whatever is left in an edit at OK goes into
// the HTTP page's URL or parameters unchanged.
TDynDNSDlg::TDynDNSDlg(QWidget *Parent)
    : QDialog(Parent), txtUsername(new QLineEdit(QStringLiteral("Username"))),
      txtPassword(new QLineEdit(QStringLiteral("Password"))),
      txtHostname(new QLineEdit(QStringLiteral("Hostname"))),
      txtToken(new QLineEdit(QStringLiteral("%ipaddress_1%"))), lblHelpLink(new QLabel),
      OKBtn(new QPushButton(QStringLiteral("OK"))),
      CancelBtn(new QPushButton(QStringLiteral("Cancel"))) {
  setWindowTitle(QStringLiteral("DynDNS Wizard"));
  setObjectName(QStringLiteral("DynDNSDlg"));
  txtUsername->setObjectName(QStringLiteral("txtUsername"));
  txtPassword->setObjectName(QStringLiteral("txtPassword"));
  txtHostname->setObjectName(QStringLiteral("txtHostname"));
  txtToken->setObjectName(QStringLiteral("txtToken"));
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));

  auto *Fields = new QFormLayout;
  Fields->addRow(QStringLiteral("Username:"), txtUsername);
  Fields->addRow(QStringLiteral("Password:"), txtPassword);
  Fields->addRow(QStringLiteral("Hostname:"), txtHostname);
  // This edit's text becomes the value of the myip parameter.
  Fields->addRow(QStringLiteral("Myip:"), txtToken);
  for (QLineEdit *Edit : {txtUsername, txtPassword, txtHostname, txtToken})
    Edit->setMinimumWidth(220);

  // The link opens the provider's description in the desktop's browser.
  lblHelpLink->setObjectName(QStringLiteral("lblHelpLink"));
  // The shown text differs from the target. The href carries DynDNSHelpURL, which the tooltip also
  // shows.
  lblHelpLink->setText(QStringLiteral("<a href=\"%1\">DynDNS Help (More Information)</a>")
                           .arg(QString::fromLatin1(DynDNSHelpURL)));
  lblHelpLink->setTextFormat(Qt::RichText);
  // Lets the link be triggered by mouse or keyboard, which emits linkActivated. The lambda below
  // does the opening.
  lblHelpLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  lblHelpLink->setToolTip(QString::fromLatin1(DynDNSHelpURL));
  lblHelpLink->setCursor(Qt::PointingHandCursor);
  connect(lblHelpLink, &QLabel::linkActivated,
          [](const QString &Link) { QDesktopServices::openUrl(QUrl(Link)); });

  // Enter in any edit presses OK and accepts the dialog.
  OKBtn->setDefault(true);
  OKBtn->setAutoDefault(true);
  CancelBtn->setAutoDefault(false);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  auto *Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  Buttons->addWidget(OKBtn);
  Buttons->addWidget(CancelBtn);

  auto *Layout = new QVBoxLayout(this);
  Layout->addLayout(Fields);
  Layout->addWidget(lblHelpLink);
  Layout->addSpacing(6);
  Layout->addLayout(Buttons);
  // A fixed dialog border: the dialog keeps the size its contents need.
  Layout->setSizeConstraint(QLayout::SetFixedSize);
  setSizeGripEnabled(false);

  // The link sits in the tab chain so the keyboard flag above is reachable.
  setTabOrder(txtUsername, txtPassword);
  setTabOrder(txtPassword, txtHostname);
  setTabOrder(txtHostname, txtToken);
  setTabOrder(txtToken, lblHelpLink);
  setTabOrder(lblHelpLink, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
}

// Owner only counts on the first call. Later calls return the existing dialog with its first
// parent, whatever Owner is passed.
TDynDNSDlg *CreateDynDNSDlg(QWidget *Owner) {
  if (DynDNSDlg == nullptr) {
    DynDNSDlg = new TDynDNSDlg(Owner);
    QObject::connect(DynDNSDlg, &QObject::destroyed, [] { DynDNSDlg = nullptr; });
  }
  return DynDNSDlg;
}
