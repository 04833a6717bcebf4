// The Router and External pages' handlers: which router controls show, the
// definition's defaults, the live tests and UPnP discovery, and the
// dynamic-DNS wizard of the HTTP page. A test hands the values on screen to
// the service module's lookups through the settings in memory and shows the
// address and the document that the lookup read; nothing is saved.
#include "config/BusyCall.h"
#include "config/ConfigBindings.h"
#include "config/ConfigForm.h"
#include "config/DynDNS.h"

#include "platform/MessageBox.h"
#include "service/ServiceForm.h"
#include "settings/RegUnit.h"
#include "settings/Routers.h"
#include "sources/IPUnit.h"
#include "sources/UPnP.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

bool OnRouterPage(const TBinding &B) {
  switch (B.Slot) {
  case TBindSlot::RouterTop:
  case TBindSlot::RouterLogin:
  case TBindSlot::RouterStandard:
  case TBindSlot::RouterForm:
  case TBindSlot::RouterLocation:
    return true;
  default:
    return false;
  }
}

} // namespace

void TBRVConfig::cbRouterTypeChange() {
  const int32_t UID = RouterUIDOf(cbRouterType->currentText().toStdString());
  const bool UPnP = UID == UPnPRouterUID;
  BRVConfigPage->setTabVisible(BRVConfigPage->indexOf(TSRouter), UID != 0);
  btnRouterDefaults->setVisible(!UPnP);
  // Discover stands in the place of Reset To Defaults.
  btnDiscover->setVisible(UPnP);
  lblLocation->setVisible(UPnP);
  txtWANIPConnection->setVisible(UPnP);
  lblRediscoverUPnP->setVisible(UPnP);
  cbRediscoverUPnP->setVisible(UPnP);
  // A test result never outlives a change of router.
  txtRouterTest->clear();
  memoRouterTest->clear();
}

void TBRVConfig::cbFormAuthClick() {
  panStandartAuth->setVisible(!cbFormAuth->isChecked());
  panFormAuth->setVisible(cbFormAuth->isChecked());
}

void TBRVConfig::btnRouterDefaultsClick() {
  const TRouterDef *Def = RouterDefs.FindByDescription(cbRouterType->currentText().toStdString());
  if (Def == nullptr)
    return; // every item of the list is a definition's description
  RouterURL->setText(Q(Def->DefaultURL));
  cbFormAuth->setChecked(Def->UseFormsAuthentication);
  cbFormAuthClick();
  ddRHttpMethod->setCurrentIndex(MethodItem(Def->FAMethod));
  txtRFormURL->setText(Q(Def->FAURL));
  txtRFormParam->setText(Q(Def->FAParameters));
}

void TBRVConfig::btnRouterTestClick() {
  TestRouter("");
}

void TBRVConfig::btnTestFileClick() {
  QFileDialog OpenDialog1(this);
  OpenDialog1.setObjectName("OpenDialog1");
  OpenDialog1.setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1.setFileMode(QFileDialog::ExistingFile);
  OpenDialog1.setNameFilters({"HTML Files (*.htm *.html)", "Text Files (*.txt)", "All Files (*)"});
  OpenDialog1.setDefaultSuffix("htm");
  OpenDialog1.selectFile("Status");
  OpenDialog1.setSizeGripEnabled(true);
  if (OpenDialog1.exec() != QDialog::Accepted)
    return;
  const QStringList Files = OpenDialog1.selectedFiles();
  if (!Files.isEmpty())
    TestRouter(Files.first().toStdString());
}

void TBRVConfig::TestRouter(const std::string &FileName) {
  // 1. The router list and the page into the settings in memory.
  StoreBindings(
      *this, [](const TBinding &B) { return OnRouterPage(B) || B.Kind == TBindKind::RouterList; });

  // 2. The result controls, from now on.
  for (QWidget *W : {static_cast<QWidget *>(lblRouterTest), static_cast<QWidget *>(txtRouterTest),
                     static_cast<QWidget *>(memoRouterTest), static_cast<QWidget *>(btnClearTest)})
    W->show();

  // 3 and 4. The address and the document it was looked for in.
  uint32_t Address = 0;
  RunWhileBusy([&] { Address = BRVService->GetRouterAddress(FileName); });
  txtRouterTest->setText(Q(IPToStr(Address)));
  memoRouterTest->setPlainText(MemoShown(BRVService->FLastDocument));
}

void TBRVConfig::btnClearTestClick() {
  txtRouterTest->clear();
  memoRouterTest->clear();
}

void TBRVConfig::btnDiscoverClick() {
  std::string Location;
  std::string ControlURL;
  bool Found = false;
  RunWhileBusy([&] { Found = BRVService->DiscoverUPnP(Location, ControlURL); });
  if (!Found) {
    MessageBox("UPnP discovery failed.", "BRVServ", MB_OK, TMessageKind::Error);
    return;
  }
  RouterURL->setText(Q(Location));
  txtWANIPConnection->setText(Q(ControlURL));
}

void TBRVConfig::btnExternalTestClick() {
  StoreBindings(*this, [](const TBinding &B) { return B.Slot == TBindSlot::External; });

  for (QWidget *W :
       {static_cast<QWidget *>(lblExternalTest), static_cast<QWidget *>(txtExternalTest),
        static_cast<QWidget *>(memoExternalTest)})
    W->show();

  uint32_t Address = 0;
  RunWhileBusy([&] { Address = BRVService->GetExternalAddress(); });
  txtExternalTest->setText(Q(IPToStr(Address)));
  memoExternalTest->setPlainText(MemoShown(BRVService->FLastDocument));
}

void TBRVConfig::btnDynDNSClick() {
  TDynDNSDlg *Dlg = CreateDynDNSDlg(this);
  if (Dlg->exec() != QDialog::Accepted)
    return;
  // The values go in as typed: nothing trimmed, nothing escaped.
  ddHttpMethod->setCurrentIndex(0);
  txtHttpURL->setText("http://" + Dlg->txtUsername->text() + ":" + Dlg->txtPassword->text() + "@" +
                      QString::fromLatin1(DynDNSUpdateHost) + "/nic/update");
  txtHttpParameters->setText("hostname=" + Dlg->txtHostname->text() +
                             "&myip=" + Dlg->txtToken->text());
}
