// Every built-in router definition's expressions cut the address out of a
// status-page fragment made for that model, as the router lookup cuts it.
#include "LookupFixture.h"

#include "settings/Routers.h"
#include "sources/IPUnit.h"
#include "sources/RegExpr.h"
#include "sources/UPnP.h"
#include "support/HttpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Pairs a built-in router definition, found by its UID, with a page fragment and the address that
// must come out of it; the UID also names the route, /status followed by the UID, in the HTTP
// test.
struct StatusPage {
  int32_t UID;
  std::string Page;
  std::string Address;
};

// Pages as a router would serve them; most carry a LAN address or a label
// ahead of the WAN block that a careless expression would pick up.
const StatusPage Pages[] = {
    {0, "<p>pre 198.51.100.1 foll</p>", "198.51.100.1"},
    {5,
     "<TR><TD><font size=2>LAN IP</font></TD><TD><font size=2>192.168.2.1</font></TD></TR>\r\n"
     "<tr><td><FONT SIZE=2>ip address</FONT></td><td><FONT SIZE=2>203.0.113.5</font></td></tr>",
     "203.0.113.5"},
    {17,
     "<tr><td class=labelCell>Internet IP Address</td>\r\n"
     "<td class=TEXTCELL>203.0.113.17</TD></tr>",
     "203.0.113.17"},
    {8, "<td>PPPoA</td>\r\n<td><SPAN class=margin>203.0.113.8</SPAN></TD>", "203.0.113.8"},
    {13,
     "<font size=2>LAN</FONT>\r\n<font size=2>IP Address</font>\r\n<font size=2>192.168.0.1\r\n"
     "<font size=2>WAN</FONT></td>\r\n<td><font size=2>IP Address</font></td>\r\n"
     "<td><font size=2>\r\n203.0.113.13\r\n</font></td>",
     "203.0.113.13"},
    {11,
     "<font face=Arial size=2>WAN</font></td>\r\n"
     "<td><font face=Arial size=2>IP Address</font></td>\r\n"
     "<td><font face=Arial size=2> \r\n203.0.113.11\r\n</font></td>",
     "203.0.113.11"},
    {27, "<b>WAN</b>\r\n<tr><td>IP Address</td>\r\n<td><font face=Arial size=2>203.0.113.27</FONT>",
     "203.0.113.27"},
    {1,
     "<!--LAN head--><td><font size=2>IP Address:</font></td><td><font size=2>192.168.1.1</td>\r\n"
     "<!--WAN head-->\r\n<td><font size=2>IP Address:</font></td><td><font size=2>203.0.113.1</td>",
     "203.0.113.1"},
    {21,
     "<b>Automatic Configuration - DHCP</b>\r\n"
     "<tr><td>IP Address:</td><td bgcolor=\"white\">203.0.113.21</TD></tr>",
     "203.0.113.21"},
    {22,
     "<td>Internet</td>\r\n<td>Configuration Type:</td><td>DHCP</td>\r\n"
     "<td>IP Address:</td><td bgcolor=white>203.0.113.22</TD>",
     "203.0.113.22"},
    {23,
     "<b>Automatic Configuration - DHCP</b>\r\n"
     "<tr><td>IP Address:</td><TD bgColor=white>203.0.113.23</td></tr>",
     "203.0.113.23"},
    // Served with bare line feeds: the expression ends in \n.
    {3,
     "LAN Port :\nIP Address :\n192.168.0.1 \nWAN Port :\nMAC Address : 00:09:5b:00:00:01\n"
     "IP Address :\n203.0.113.3 \nSubnet Mask : 255.255.255.0\n",
     "203.0.113.3"},
    {24, "<td>WAN Port</td>\r\n<tr><td>IP Address</td><td width=\"50%\">203.0.113.24</TD>",
     "203.0.113.24"},
    // Served with bare carriage returns: the expressions end and begin with \r.
    {15, "<td>WAN Port</td>\r<td>IP Address</td><td width=\"50%\">\r203.0.113.15\r</td>",
     "203.0.113.15"},
    {19, "<b>WAN Port</b>\r<td>IP Address</td>\r<td width=\"50%\">\r203.0.113.19\r</td>",
     "203.0.113.19"},
    {26, "<td>Internet Port</td>\r\n<td>IP Address</td><td width=\"40%\">203.0.113.26</TD>",
     "203.0.113.26"},
    {14,
     "<!--WAN head-->\r\n<td><font>IP Address:</font></td><td bgColor=\"white\">203.0.113.14</td>",
     "203.0.113.14"},
    {9, "<td>I.P. Address:</td>\r\n<td nowrap>203.0.113.9</td>", "203.0.113.9"},
    {7, "<td>WAN IP:</td><td>&nbsp;203.0.113.7<BR>255.255.255.0<br>", "203.0.113.7"},
    {4,
     "LAN Status<TD>IP Address</TD><TD ALIGN=CENTER>192.168.0.1</TD>\r\n"
     "WAN Status<TD>IP Address</TD><TD ALIGN=CENTER>203.0.113.4</TD>",
     "203.0.113.4"},
    {28, "<td>WAN IP:203.0.113.28<br>Subnet Mask:255.255.255.0<br>", "203.0.113.28"},
    {6, "<td nowrap>I.P. Address:</td>\r\n<td nowrap>203.0.113.6</td>", "203.0.113.6"},
    {20, "<td>WAN IP:</td><td>&nbsp;203.0.113.20<BR>", "203.0.113.20"},
    {18, "<td nowrap>IP Address:</td>\r\n<td nowrap colspan=\"2\">203.0.113.18</td>",
     "203.0.113.18"},
    {2, "<td>WAN IP Address</td><td><font size=2><b>203.0.113.2</td>", "203.0.113.2"},
    {10, "<p>pre 198.51.100.10 foll</p>", "198.51.100.10"},
    {25, "<TH>WAN</TH>\r\n<TR><TD>IP Address</TD><TD>203.0.113.25 &nbsp;</TD>", "203.0.113.25"},
    {16, "<p>pre 198.51.100.16 foll</p>", "198.51.100.16"},
    {101, "<td>Internet IP Address:</td><td><b>203.0.113.101</b></td>", "203.0.113.101"},
    {102, "<td>IP</td><td><font size=\"2\">203.0.113.102</font></td>", "203.0.113.102"},
    {103, "<td>Internet Port</td>\r\n<td>IP Address</td><TD width=\"50%\">203.0.113.103</td>",
     "203.0.113.103"},
    {104,
     "<td>WAN IP address:</td>\r\n<td class=\"normalText\" height=\"16\">203.0.113.104<br></td>",
     "203.0.113.104"},
    {105, "var lan_ip=\"192.168.2.1\";\r\nvar wan_ip=\"203.0.113.105\";", "203.0.113.105"},
    {106, "var wan_ip = \"203.0.113.106\";\r\nvar wan_mask = \"255.255.255.0\";", "203.0.113.106"},
    {109, "<td>Internet IP Address:</td><td><B>203.0.113.109</B></td>", "203.0.113.109"},
    {110, "var wan_ip = \"203.0.113.110\";", "203.0.113.110"},
    {112, "var lan_ipaddr= '192.168.1.1';\r\nvar wan_ipaddr= '203.0.113.112';", "203.0.113.112"},
    {113, "<B>IP Address</B></td>\r\n<TD NOWRAP width=\"50%\">203.0.113.113</TD>", "203.0.113.113"},
    {114, "<TD>Channel</TD><TD>ppp-0</TD>\r\n<TD>IP address</TD><TD>203.0.113.114</TD>",
     "203.0.113.114"},
    {115, "<TD id=IpAddress_Value-1>203.0.113.115</TD>", "203.0.113.115"},
    {116,
     "1. eth0 Type:EDP ip-addr:10.0.0.138\r\n2. Internet Type:SERIAL Status:up\r\n"
     "   ip-addr:203.0.113.116 pointopoint:192.0.2.254",
     "203.0.113.116"},
    {117, "var i17 = 1;\r\nstrHtml = \"<td>\";\r\ndw('203.0.113.117');", "203.0.113.117"},
    {119,
     "<td>Internet</td><td>Configuration Type:</td><td>PPPoE</td>\r\n"
     "<td>IP Address:</td><td><B>203.0.113.119</B></td>",
     "203.0.113.119"},
};

// The lookup trims blanks and control characters from both ends.
std::string Trimmed(const std::string &Text) {
  // The cast makes bytes of 80 hex and above count as content, so only blanks and control
  // characters are dropped; with a plain char they would compare as negative and be trimmed as
  // well.
  const auto Keep = [](char C) { return static_cast<unsigned char>(C) > ' '; };
  const auto First = std::find_if(Text.begin(), Text.end(), Keep);
  // base() of the reverse iterator points one past the last kept character; for text with no kept
  // character First is end() and Last is begin(), so the test below gives an empty string.
  const auto Last = std::find_if(Text.rbegin(), Text.rend(), Keep).base();
  return First < Last ? std::string(First, Last) : std::string();
}

// The list as the router lookup sees it, without a Routers.xml.
const TRouterDefs &BuiltInDefs() {
  // The list is built once and shared by all three tests; the comma expression lets
  // BuildRouterDefs run inside the initializer of a function-local static, which runs on the first
  // call only.
  static TRouterDefs Defs;
  static const bool Built = (BuildRouterDefs(Defs, ""), true);
  (void)Built;
  return Defs;
}

TEST(BuiltinExpressions, CutTheAddressOutOfTheirStatusPage) {
  const TRouterDefs &Defs = BuiltInDefs();
  // Together with the UID lookup below, a built-in definition added without a page here fails this
  // check instead of going untested.
  ASSERT_EQ(Defs.Count(), static_cast<int32_t>(std::size(Pages)))
      << "every built-in definition needs its status page";
  for (const StatusPage &Page : Pages) {
    const TRouterDef *Def = Defs.FindByUID(Page.UID);
    // A missing UID is reported and the loop goes on, so one bad entry does not hide failures of
    // the other pages.
    if (!Def) {
      ADD_FAILURE() << "no definition with UID " << Page.UID;
      continue;
    }
    SCOPED_TRACE(Def->Description);
    // The address is the text between the preceding and following expressions; Trimmed then
    // removes the line breaks and blanks some pages put around it, as in the page of UID 13, where
    // the address sits between two carriage return and line feed pairs.
    const TRegexCut Cut = CutBetween(Page.Page, Def->PrecedingString, Def->FollowingString);
    EXPECT_EQ(Cut.Status, TCutStatus::Found);
    EXPECT_EQ(Trimmed(Cut.Text), Page.Address);
  }
}

// Guards against expressions so loose that they match any HTML with a number in it.
TEST(BuiltinExpressions, FindNothingInAForeignPage) {
  // A page of another make: no expression pair may cut an address out of it.
  const std::string Foreign = "<html><body><h1>Status</h1><p>Uptime 3 days</p></body></html>";
  const TRouterDefs &Defs = BuiltInDefs();
  for (int32_t I = 0; I < Defs.Count(); ++I) {
    const TRouterDef *Def = Defs.GetRouter(I);
    SCOPED_TRACE(Def->Description);
    const TRegexCut Cut = CutBetween(Foreign, Def->PrecedingString, Def->FollowingString);
    // Any status but Found passes, so either no match at all or another failure is accepted here.
    EXPECT_NE(Cut.Status, TCutStatus::Found);
  }
}

// The same pages served over HTTP: the router lookup with each definition
// chosen fetches its page and gives the address.
class BuiltinLookup : public TLookupTest {};

TEST_F(BuiltinLookup, EachDefinitionReadsItsAddressFromItsServedPage) {
  // One route per page, for example the page of UID 105 at /status105, so one peer serves every
  // definition.
  std::vector<THttpRoute> Routes;
  for (const StatusPage &Page : Pages)
    Routes.push_back({.Path = "/status" + std::to_string(Page.UID), .Body = Page.Page});
  THttpPeer Peer(Routes);
  UseFormAuth = false;
  for (const StatusPage &Page : Pages) {
    if (Page.UID == UPnPRouterUID)
      continue; // asked over UPnP, never through a page
    SCOPED_TRACE(Page.Address);
    // RouterType and RouterURL are fixture state read by the lookup; both are overwritten on each
    // pass, so every lookup uses only the definition and page of that pass.
    RouterType = Page.UID;
    RouterURL = Peer.Url("/status" + std::to_string(Page.UID));

    // The comparison is on the numeric address from StrToIP, so the blanks or line breaks around
    // the address in a page do not matter.
    EXPECT_EQ(Service->GetRouterAddress(""), StrToIP(Page.Address));
  }
}

} // namespace
