// TDynDNSDlg: the dynamic-DNS wizard. It asks for the four values of a
// provider's update request (account, password, host name and the address
// token); the configuration window's "DynDNS Wizard" button turns them into
// the HTTP page's method, URL and parameters.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The provider whose update request the wizard writes: the host of its
// update URL (path "/nic/update"), and its page that describes the request.
inline constexpr const char *DynDNSUpdateHost = "dynupdate.no-ip.com";
inline constexpr const char *DynDNSHelpURL = "https://www.noip.com/integrate/request";

class TDynDNSDlg : public QDialog {
  Q_OBJECT

public:
  explicit TDynDNSDlg(QWidget *Parent = nullptr);

  QLineEdit *txtUsername;
  QLineEdit *txtPassword;
  QLineEdit *txtHostname;
  QLineEdit *txtToken;
  QLabel *lblHelpLink; // "DynDNS Help (More Information)", opens DynDNSHelpURL
  QPushButton *OKBtn;
  QPushButton *CancelBtn;
};

// The one wizard of the process: made by CreateDynDNSDlg in the configuration
// mode, after the window, and shown again on every use, so its edits keep what
// was typed last. Null until then, and again once the dialog is destroyed
// (with its owner).
extern TDynDNSDlg *DynDNSDlg;

// Makes DynDNSDlg, owned by Owner, unless it exists; returns it.
TDynDNSDlg *CreateDynDNSDlg(QWidget *Owner);
