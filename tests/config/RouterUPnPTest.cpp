// The Router page with a UPnP router: "Discover" and the router test against
// a fake gateway. Each test makes two network namespaces of its own joined by
// a veth pair, the test (and the lookups' worker threads, which it starts) in
// one (192.0.2.2, default route via the gateway), the gateway in the other
// (192.0.2.1); the search broadcast never leaves them.
#include "config/RouterPageFixture.h"

#include "platform/AsciiText.h"
#include "sources/IPUnit.h"
#include "support/GatewayLan.h"

#include <QCheckBox>
#include <QCursor>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gmock/gmock.h>

#include <optional>

using testing::ElementsAre;

namespace {

// Tests the Router page's UPnP paths against a fake gateway that answers the SSDP search, serves a
// device description and answers the external address query. Gateway() wires those replies
// together: the search reply's Location leads to /rootDesc.xml, whose controlURL leads to
// /ctl/IPConn, which answers a POST with 203.0.113.77. Each test starts its gateway before opening
// the window, then clicks Discover or the router test. The tests check the edits, the stored
// settings, the message boxes, the log and how many searches the gateway heard.
const std::string SearchReply = "HTTP/1.1 200 OK\r\n"
                                "CACHE-CONTROL: max-age=120\r\n"
                                "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                "EXT:\r\n"
                                "Location: http://@HOST@:@PORT@/rootDesc.xml\r\n"
                                "\r\n";

const std::string Description =
    "<?xml version=\"1.0\"?>\r\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
    "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
    "<deviceList><device><deviceList><device>"
    "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
    "<serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
    "<controlURL>http://@HOST@:@PORT@/ctl/IPConn</controlURL>"
    "</service></serviceList></device></deviceList></device></deviceList></device></root>";

const std::string AddressReply =
    "<?xml version=\"1.0\"?>\r\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
    "<u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
    "<NewExternalIPAddress>203.0.113.77</NewExternalIPAddress>"
    "</u:GetExternalIPAddressResponse></s:Body></s:Envelope>\r\n";

TGatewaySetup Gateway() {
  return {.SsdpReplies = {SearchReply},
          .Routes = {{.Path = "/rootDesc.xml", .Body = Description},
                     {.Path = "/ctl/IPConn", .Body = AddressReply, .Method = "POST"}}};
}

class RouterUPnPTest : public RouterPageTest {
protected:
  void SetUp() override {
    RouterPageTest::SetUp();
    try {
      FLan.emplace();
    } catch (const TNetNsUnavailable &E) {
      // Machines that cannot create network namespaces skip the test instead of failing it.
      GTEST_SKIP() << "no network namespace for this test: " << E.what();
    }
  }

  void TearDown() override {
    // The window is released before FLan, so the page is gone before its gateway and namespaces
    // are torn down.
    Window.reset();
    FLan.reset();
    RouterPageTest::TearDown();
  }

  TUPnPGateway &StartGateway(const TGatewaySetup &Setup) { return FLan->StartGateway(Setup); }

  // The UPnP router chosen on an open window.
  TBRVConfig &OpenWithUPnP() {
    TBRVConfig &W = Open();
    // 16 is the router type that the router test later stores in RouterType.
    ChooseRouter(16);
    return W;
  }

private:
  std::optional<TGatewayLan> FLan;
};

TEST_F(RouterUPnPTest, DiscoverPutsTheGatewaysAddressesIntoTheEdits) {
  TUPnPGateway &Gw = StartGateway(Gateway());
  TBRVConfig &W = OpenWithUPnP();
  // Captured so the test can show that Discover leaves the stored setting alone.
  const std::string StoredURL = ::RouterURL.Get();

  W.btnDiscover->click();

  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(W.RouterURL->text().toStdString(), Gw.Url("/rootDesc.xml"));
  EXPECT_EQ(W.txtWANIPConnection->text().toStdString(), Gw.Url("/ctl/IPConn"));
  // Only the edits: the settings wait for Save.
  EXPECT_EQ(::RouterURL.Get(), StoredURL);
  EXPECT_EQ(WANIPConnection.Get(), "");
  EXPECT_EQ(Gw.Events("ssdp").size(), 1u);
}

TEST_F(RouterUPnPTest, AFailedDiscoveryShowsItsBoxWhileTheWindowKeepsPainting) {
  // An empty reply list keeps the discovery waiting until its timeout.
  StartGateway({.SsdpReplies = {}}); // hears the search, never answers
  TBRVConfig &W = OpenWithUPnP();
  ShowPage(W.TSRouter);
  W.RouterURL->setText("http://192.0.2.1/kept.xml");
  W.txtWANIPConnection->setText("http://192.0.2.1/kept");

  // While the discovery waits for an answer the window paints, under a busy
  // cursor.
  int Ticks = 0;
  bool Busy = false;
  bool Painted = false;
  QTimer Probe;
  QObject::connect(&Probe, &QTimer::timeout, [&] {
    // Only the first tick is sampled. Ticks keeps counting, so five ticks at 100 ms show the click
    // ran Qt's loop for at least half a second. A 3 s wait would give about 30 ticks, which leaves
    // a wide margin.
    if (++Ticks == 1) {
      Busy = QApplication::overrideCursor() != nullptr &&
             QApplication::overrideCursor()->shape() == Qt::WaitCursor;
      Painted = !W.grab().isNull();
    }
  });
  Probe.start(100);
  W.btnDiscover->click();
  Probe.stop();

  EXPECT_GE(Ticks, 5); // the discovery waits 3 s
  EXPECT_TRUE(Busy);
  EXPECT_TRUE(Painted);
  // The busy cursor is removed once the discovery returns.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "UPnP discovery failed.");
  EXPECT_EQ(Boxes[0].Caption, "BRVServ");
  EXPECT_EQ(Boxes[0].Flags & MB_TYPEMASK, MB_OK);
  // A failed discovery leaves what the user typed in place.
  EXPECT_EQ(W.RouterURL->text(), "http://192.0.2.1/kept.xml");
  EXPECT_EQ(W.txtWANIPConnection->text(), "http://192.0.2.1/kept");
}

TEST_F(RouterUPnPTest, RouterTestAsksTheGatewayAtTheLocationOnThePage) {
  TUPnPGateway &Gw = StartGateway(Gateway());
  TBRVConfig &W = OpenWithUPnP();
  W.txtWANIPConnection->setText(QString::fromStdString(Gw.Url("/ctl/IPConn")));
  W.cbRediscoverUPnP->setChecked(false);

  W.btnRouterTest->click();

  EXPECT_EQ(W.txtRouterTest->text(), "203.0.113.77");
  // The memo shows the raw reply, with CRLF line ends shown as LF.
  EXPECT_EQ(W.memoRouterTest->toPlainText(),
            QString::fromStdString(AddressReply).replace("\r\n", "\n"));
  EXPECT_TRUE(Gw.Events("ssdp").empty());
  // Running the test stores the router type and the control URL, even without Save.
  EXPECT_EQ(RouterType.load(), 16);
  EXPECT_EQ(WANIPConnection.Get(), Gw.Url("/ctl/IPConn"));
  // The logged reply has its control characters escaped, so it stays on one log line.
  EXPECT_THAT(Log(), ElementsAre(Debug("UPnP \"GetExternalIPAddress\" returned: " +
                                       EscapeControls(AddressReply))));
}

TEST_F(RouterUPnPTest, RediscoveryInTheTestChangesTheSettingsButNotTheEdits) {
  TUPnPGateway &Gw = StartGateway(Gateway());
  TBRVConfig &W = OpenWithUPnP();
  // Port 1 URLs that differ from the gateway's, so the test can tell whether the edits or the
  // settings were changed.
  W.RouterURL->setText("http://192.0.2.1:1/old.xml");
  W.txtWANIPConnection->setText("http://192.0.2.1:1/old");
  W.cbRediscoverUPnP->setChecked(true);

  W.btnRouterTest->click();

  EXPECT_EQ(W.txtRouterTest->text(), "203.0.113.77");
  EXPECT_EQ(Gw.Events("ssdp").size(), 1u);
  // Rediscovery writes the found URLs to the settings only, while the edits keep the old text.
  EXPECT_EQ(::RouterURL.Get(), Gw.Url("/rootDesc.xml"));
  EXPECT_EQ(WANIPConnection.Get(), Gw.Url("/ctl/IPConn"));
  EXPECT_EQ(W.RouterURL->text(), "http://192.0.2.1:1/old.xml");
  EXPECT_EQ(W.txtWANIPConnection->text(), "http://192.0.2.1:1/old");
}

} // namespace
