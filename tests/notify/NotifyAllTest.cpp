// One check with all five actions on, against real peers: mail (after a POP3
// login), FTP, web folder, HTTP and a command. The test runs inside a network
// namespace of its own, whose card brings the watched address and whose
// loopback the peers listen on.
#include "ActionFixture.h"
#include "CheckFixture.h"
#include "notify/CompareIPs.h"
#include "notify/Records.h"
#include "platform/Registry.h"
#include "settings/RegUnit.h"
#include "settings/Routers.h"
#include "sources/IPUnit.h"

#include "support/DovecotPop3.h"
#include "support/FtpPeer.h"
#include "support/HttpPeer.h"
#include "support/LogFile.h"
#include "support/NetNs.h"
#include "support/PeerProcess.h"
#include "support/ScopedEnv.h"
#include "support/SmtpRecorder.h"
#include "support/TempDir.h"
#include "support/WebDavPeers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;

namespace fs = std::filesystem;

namespace {

constexpr const char *Address = "192.0.2.10";

class NotifyAllTest : public TCheckTest {
protected:
  void SetUp() override {
    TCheckTest::SetUp();
    if (IsSkipped())
      return;
    // The peers make their folders in TMPDIR; dovecot's unprivileged
    // processes must be able to reach them.
    fs::permissions(Dir.Path(), fs::perms(0755));
    fs::create_directory(Dir.File("tmp"));
    AddCard("brv0", "Office");
    Ns().AddAddress("brv0", std::string(Address) + "/24");
    Token = "%IPADDRESS_" + std::to_string(CardIndex("brv0")) + "%";
  }

  void Set(const std::string &Name, int32_t Value) { SetInt(Name, Value); }
  void Set(const std::string &Name, const std::string &Value) { SetString(Name, Value); }
  void Set(const std::string &Name, const char *Value) { SetString(Name, Value); }

  TScopedEnv Temp{"TMPDIR", Dir.File("tmp")};
  std::string Token; // the token of the card's address
};

} // namespace

TEST_F(NotifyAllTest, OneCheckNotifiesThroughEveryAction) {
  // The peers start from inside the namespace, so they listen on its loopback.
  TSmtpRecorder Smtp;
  TDovecotPop3 Pop3;
  TFtpPeer Ftp;
  fs::create_directory(Ftp.Home() / "pages");
  TNginxDav Dav;
  THttpPeer Http({{.Path = "/nic/update", .Body = "good " + std::string(Address)}});
  const std::string CommandOut = Dir.File("command.out");

  Set("DoMail", 1);
  Set("Mail_Server", "127.0.0.1");
  Set("Mail_PortNum", Smtp.Port());
  Set("Mail_FromName", "BRV Service");
  Set("Mail_FromAddr", "brv@x.test");
  Set("Mail_ToAddr", R"("""Admin"" <admin@x.test>",ops@x.test)");
  Set("Mail_SubjField", "New address " + Token);
  Set("MailBodyText", "<p>" + Token + "</p>");
  Set("Mail_Authenticate", 1);
  Set("Mail_UserID", "alice");
  Set("Mail_Password", "secret");
  Set("POP3_Authenticate", 1);
  Set("POP3_Server", "127.0.0.1");
  Set("POP3_PortNum", Pop3.Port());
  Set("POP3_UserID", "alice");
  Set("POP3_Password", "secret");

  Set("DoFTP", 1);
  Set("DoPassiveFTP", 1);
  Set("FTP_Server", "127.0.0.1");
  Set("FTP_PortNum", Ftp.Port());
  Set("FTP_UserName", "alice");
  Set("FTP_Pwd", "secret");
  Set("FTP_DestDirName", "pages");
  Set("FTP_DestFileName", "myaddress.htm");
  Set("FTP_HTMLTemplate", "ftp " + Token);

  Set("DoFP", 1);
  Set("FP_WebFileName", "127.0.0.1:" + std::to_string(Dav.Port()) + "/myaddress.htm");
  Set("FP_User", "alice");
  Set("FP_Pwd", "secret");
  Set("FP_HTMLTemplate", "web folder " + Token);

  Set("DoHTTP", 1);
  Set("HttpMethod", "Get");
  Set("HttpURL", Http.Url("/nic/update"));
  Set("HttpParameters", "myip=" + Token);

  Set("DoCommand", 1);
  Set("CommandString", "/bin/sh -c \"echo " + Token + " > '" + CommandOut + "'\"");
  Set("CommandTime", 20000);

  CompareIPs();

  const std::vector<TLogEntry> Log = ReadLogEntries(Dir.File("brv.log"));
  EXPECT_THAT(Log, IsSupersetOf<std::vector<TLogEntry>>(
                       {{1, "New IPs mailed."},
                        {1, "New IPs FTP'd."},
                        {1, "New IPs sent using FrontPage."},
                        {1, "New IPs sent using HTTP."},
                        {1, "New IPs run through command.  Return code = 0"}}));
  for (const TLogEntry &Entry : Log)
    EXPECT_LT(Entry.Level, 3) << Entry;

  // Mail, after the POP3 login and logout.
  EXPECT_TRUE(Pop3.WaitForLog("Login: user=<alice>")) << Pop3.Log();
  EXPECT_TRUE(Pop3.WaitForLog("Disconnected: Logged out")) << Pop3.Log();
  ASSERT_EQ(Smtp.Mails().size(), 1u);
  const TSmtpRecorder::TMail Mail = Smtp.Mails()[0];
  EXPECT_EQ(Mail.MailFrom, "brv@x.test");
  EXPECT_THAT(Mail.RcptTos, ElementsAre("admin@x.test", "ops@x.test"));
  EXPECT_THAT(Mail.Data, ::testing::HasSubstr("Subject: New address " + std::string(Address)));
  EXPECT_THAT(Mail.Data, ::testing::EndsWith("\r\n\r\n<p>" + std::string(Address) + "</p>\r\n"));
  ASSERT_EQ(Smtp.Auths().size(), 1u);
  EXPECT_TRUE(Smtp.Auths()[0].Accepted);

  // FTP and web folder: the page and CR LF.
  EXPECT_EQ(ReadWholeFile(Ftp.Home() / "pages" / "myaddress.htm"),
            "ftp " + std::string(Address) + "\r\n");
  EXPECT_EQ(ReadWholeFile(Dav.Root() / "myaddress.htm"),
            "web folder " + std::string(Address) + "\r\n");

  // HTTP: the parameters in the query.
  ASSERT_EQ(Http.Requests().size(), 1u);
  EXPECT_EQ(Http.Requests()[0].Target, "/nic/update?myip=" + std::string(Address));

  // The command ran with the address.
  EXPECT_EQ(ReadWholeFile(CommandOut), std::string(Address) + "\n");

  // The notified address is recorded, not marked for another try.
  TRegistry Registry;
  ASSERT_TRUE(Registry.OpenKey(SavedIPsKey, false));
  EXPECT_EQ(IPToStr(static_cast<uint32_t>(Registry.ReadInteger(Name(CardIndex("brv0"))))), Address);

  // No temporary file is left behind.
  EXPECT_THAT(BrvTempFiles(Dir.File("tmp")), IsEmpty());
}
