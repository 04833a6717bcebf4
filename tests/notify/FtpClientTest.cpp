/*
 * Tests TFtpClient directly. After its setters, each of Connect, ChangeDir, Put and Disconnect is
 * one step of an FTP conversation, and failures are thrown as ETransportError and read back
 * through ErrorOf. Most tests talk to TFtpPeer, which records commands and stores files under its
 * home folder. The HostileFtp tests instead use THostileFtp or a bare TScriptedPeer to act as a
 * server that misbehaves at STOR, at QUIT or in the shape of its replies. Those tests set short
 * limits and quit waits and time the calls. They clear any stop request before and after each
 * test, because one test raises it with RequestStop.
 */
#include "notify/FtpClient.h"
#include "ErrorOf.h"
#include "FtpSetupScript.h"
#include "platform/StopRequest.h"
#include "support/FtpPeer.h"
#include "support/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

class FtpClientTest : public ::testing::Test {
protected:
  // Returns a fresh client by value, set up for the peer's loopback port and for the password the
  // peer accepts.
  TFtpClient ClientFor(bool Passive = true, const std::string &Password = "secret") {
    TFtpClient Client;
    Client.SetHost("127.0.0.1");
    Client.SetPort(Peer.Port());
    Client.SetUserName("alice");
    Client.SetPassword(Password);
    Client.SetPassive(Passive);
    return Client;
  }

  std::string LocalFile(const std::string &Content) {
    // Every call writes a new numbered file under Scratch (upload1, upload2, ...), so two uploads
    // in one test never share a source file.
    const fs::path File = Scratch / ("upload" + std::to_string(++FCount));
    WriteWholeFile(File, Content);
    return File.string();
  }

  // The argument of the last command with this verb.
  std::string LastArgument(const std::string &Verb) {
    // "(none)" marks a verb that never came, which keeps it apart from an empty argument.
    std::string Result = "(none)";
    for (const TFtpPeer::TCommand &Command : Peer.Commands())
      if (Command.Verb == Verb)
        Result = Command.Argument;
    return Result;
  }

  TFtpPeer Peer;
  TPeerFolder Scratch{"brv-ftp-local"};
  // Counts the scratch files; pre-increment makes the first one upload1.
  int FCount = 0;
};

} // namespace

TEST_F(FtpClientTest, StoresTheFileByteForByteInPassiveAndActiveMode) {
  std::string Bytes;
  for (int C = 0; C < 256; ++C)
    Bytes.push_back(static_cast<char>(C));
  // All 256 byte values plus CRLF, a lone LF and a lone CR. Text-mode conversion or a cut at the
  // NUL would change the stored copy.
  Bytes += "line\r\nlone lf\nlone cr\r";
  for (bool Passive : {true, false}) {
    SCOPED_TRACE(Passive ? "passive" : "active");
    // Each mode gets its own name, so the second run cannot pass on the first run's file.
    const std::string Name = Passive ? "passive.htm" : "active.htm";
    TFtpClient Client = ClientFor(Passive);
    Client.Connect();
    Client.Put(LocalFile(Bytes), Name);
    Client.Disconnect();
    EXPECT_EQ(ReadWholeFile(Peer.Home() / Name), Bytes);
    EXPECT_EQ(LastArgument("STOR"), Name);
    EXPECT_EQ(LastArgument("TYPE"), "I");
  }
  // Over both runs: PASV and PORT once each, no CWD because none was asked, STOR rather than APPE,
  // and one QUIT for each Disconnect.
  const std::vector<std::string> Verbs = Peer.Verbs();
  EXPECT_THAT(Verbs, Contains("PASV"));
  EXPECT_THAT(Verbs, Contains("PORT"));
  EXPECT_THAT(Verbs, Not(Contains("CWD")));
  EXPECT_THAT(Verbs, Not(Contains("APPE")));
  EXPECT_EQ(std::count(Verbs.begin(), Verbs.end(), "QUIT"), 2);
}

TEST_F(FtpClientTest, TheConversationHasOneStepPerCall) {
  fs::create_directory(Peer.Home() / "pages");
  TFtpClient Client = ClientFor();
  Client.Connect();
  Client.ChangeDir("pages");
  Client.Put(LocalFile("x"), "index.htm");
  Client.Disconnect();
  // Connect sends USER, PASS and PWD, ChangeDir sends two CWDs, and Put sends PASV, TYPE and STOR.
  // The first CWD returns to the folder PWD reported, so the named folder is taken from the login
  // folder.
  EXPECT_THAT(Peer.Verbs(),
              ElementsAre("USER", "PASS", "PWD", "CWD", "CWD", "PASV", "TYPE", "STOR", "QUIT"));
  EXPECT_EQ(Peer.Commands()[3].Argument, "/"); // back to the login folder
  EXPECT_EQ(Peer.Commands()[4].Argument, "pages");
  EXPECT_EQ(ReadWholeFile(Peer.Home() / "pages" / "index.htm"), "x");
}

TEST_F(FtpClientTest, SecondUploadReplacesTheFile) {
  TFtpClient Client = ClientFor();
  Client.Connect();
  Client.Put(LocalFile("a much longer first page\r\n"), "page.htm");
  // The first file is longer, so an exact "short\r\n" shows the second STOR replaced it.
  Client.Put(LocalFile("short\r\n"), "page.htm");
  Client.Disconnect();
  EXPECT_EQ(ReadWholeFile(Peer.Home() / "page.htm"), "short\r\n");
}

TEST_F(FtpClientTest, FolderNameKeepsItsBlanks) {
  fs::create_directory(Peer.Home() / " my pages ");
  // Active mode, so blanks are shown to survive on the PORT path as well.
  TFtpClient Client = ClientFor(false);
  Client.Connect();
  Client.ChangeDir(" my pages ");
  Client.Put(LocalFile("in the folder"), "my page.htm");
  Client.Disconnect();
  EXPECT_EQ(LastArgument("CWD"), " my pages ");
  EXPECT_EQ(LastArgument("STOR"), "my page.htm");
  EXPECT_EQ(ReadWholeFile(Peer.Home() / " my pages " / "my page.htm"), "in the folder");
}

TEST_F(FtpClientTest, RefusalsCarryTheServersReply) {
  TFtpClient Client = ClientFor();
  Client.Connect();
  EXPECT_THAT(ErrorOf([&] { Client.ChangeDir("missing"); }), HasSubstr("550"));
  // The failed CWD leaves the connection usable for the caller's QUIT.
  EXPECT_TRUE(Client.Connected());
  // "readonly" accepts CWD but refuses STOR with 550, and the refused file must not appear.
  Client.ChangeDir("readonly");
  EXPECT_THAT(ErrorOf([&] { Client.Put(LocalFile("no"), "page.htm"); }), HasSubstr("550"));
  Client.Disconnect();
  EXPECT_FALSE(fs::exists(Peer.Home() / "readonly" / "page.htm"));
  EXPECT_EQ(Peer.Verbs().back(), "QUIT");
}

TEST_F(FtpClientTest, WrongPasswordFailsTheConnect) {
  TFtpClient Client = ClientFor(true, "wrong");
  // A 530 at PASS fails Connect itself and leaves the client disconnected.
  EXPECT_THAT(ErrorOf([&] { Client.Connect(); }), HasSubstr("530"));
  EXPECT_FALSE(Client.Connected());
  EXPECT_THAT(Peer.Verbs(), Not(Contains("STOR")));
}

TEST_F(FtpClientTest, UnreachableServerAndBadInput) {
  TFtpClient Client = ClientFor();
  Client.SetPort(FreeLoopbackPort());
  // The wording of a refused connection comes from the transport, so the test checks only that
  // some error came.
  EXPECT_THAT(ErrorOf([&] { Client.Connect(); }), Not("(no error)"));
  EXPECT_FALSE(Client.Connected());
  // Put with no connection throws "Not connected" instead of trying to send.
  EXPECT_THAT(ErrorOf([&] { Client.Put(LocalFile("x"), "page.htm"); }), HasSubstr("Not connected"));

  Client.SetPort(Peer.Port());
  Client.Connect();
  // A CR LF inside a folder or file name would end the command and send a DELE after it. Both
  // calls are refused, and the peer never sees a DELE.
  EXPECT_THAT(ErrorOf([&] { Client.ChangeDir("x\r\nDELE page.htm"); }), HasSubstr("line break"));
  EXPECT_THAT(ErrorOf([&] { Client.Put(LocalFile("x"), "a\r\nDELE b"); }), HasSubstr("line break"));
  // A local file that does not exist is refused with "Cannot open".
  EXPECT_THAT(ErrorOf([&] { Client.Put((Scratch / "no such file").string(), "page.htm"); }),
              HasSubstr("Cannot open"));
  Client.Disconnect();
  EXPECT_THAT(Peer.Verbs(), Not(Contains("DELE")));
}

TEST(FtpClient, DroppedConnectionNeverPutsTheFileInAnotherFolder) {
  // The server drops the connection after CWD. Depending on when libcurl
  // notices, the upload fails or goes over a new login that repeats the
  // CWD: either way the file is never stored in the login folder.
  TFtpPeer Peer({.DropAfterCwd = "pages"});
  std::filesystem::create_directory(Peer.Home() / "pages");
  TPeerFolder Scratch("brv-ftp-local");
  WriteWholeFile(Scratch / "page", "x");
  TFtpClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Peer.Port());
  Client.SetUserName("alice");
  Client.SetPassword("secret");
  Client.Connect();
  Client.ChangeDir("pages");
  // Stored becomes false only if Put throws. The check then needs the file in "pages" exactly when
  // Put succeeded, and never in the home folder.
  bool Stored = true;
  try {
    Client.Put((Scratch / "page").string(), "index.htm");
  } catch (const ETransportError &) {
    Stored = false;
  }
  Client.Disconnect();
  EXPECT_EQ(std::filesystem::exists(Peer.Home() / "pages" / "index.htm"), Stored);
  EXPECT_FALSE(std::filesystem::exists(Peer.Home() / "index.htm"));
}

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// What the hostile server does with STOR.
enum class TAtStor {
  Silent,  // answers nothing
  Drop,    // drops the connection
  Opened,  // "150" and never connects to the client's data port
  Refused, // a refusal that holds control characters, a NUL and more text
};

// Holds ESC, BEL, CR and a NUL. It is built by concatenation so the NUL and the text after it stay
// in the string.
const std::string HostileRefusal = std::string("553 bad \x1b[31mname\x07\r") + '\0' + "after";

// An FTP server where the real one cannot show the fault: it logs anyone
// in, takes PORT, and answers STOR as At says; QUIT only when AnswerQuit.
// It drops a connection that stays silent for 8 s.
class THostileFtp {
public:
  // The lambda captures this, so the peer's thread runs Serve on this object for each connection
  // it accepts.
  explicit THostileFtp(TAtStor At, bool AnswerQuit = true)
      : FPeer([this, At, AnswerQuit](TScriptedPeer::TConnection &Connection) {
          Serve(Connection, At, AnswerQuit);
        }) {}

  uint16_t Port() const { return FPeer.Port(); }
  // Returns a copy under the lock, because the server thread appends while the test reads.
  std::vector<std::string> Verbs() const {
    const std::lock_guard Lock(FMutex);
    return FVerbs;
  }

private:
  void Serve(TScriptedPeer::TConnection &Connection, TAtStor At, bool AnswerQuit) {
    // A greeting that cannot be sent means the client has gone, so there is nothing to serve.
    if (!Connection.Send("220 ready\r\n"))
      return;
    while (const std::optional<std::string> Line = Connection.ReadLine(8s)) {
      const std::string Verb = FtpVerb(*Line);
      {
        const std::lock_guard Lock(FMutex);
        // Each verb is recorded before it is answered, so Verbs also lists commands that get no
        // answer.
        FVerbs.push_back(Verb);
      }
      // AnswerFtpSetup answers the commands it knows, such as the login and PORT. Anything it
      // leaves falls to the branches below.
      if (AnswerFtpSetup(Connection, Verb))
        continue;
      if (Verb == "QUIT") {
        if (AnswerQuit)
          Connection.Send("221 bye\r\n");
        // Waits for the client to close, so the client ends the control connection even when no
        // 221 was sent.
        Connection.WaitForClose(8s);
        return;
      } else if (Verb == "STOR") {
        // Returning ends Serve for this connection; that is the Drop case.
        if (At == TAtStor::Drop)
          return;
        // In the Silent case nothing is sent and reading goes on, so the client runs into its own
        // read limit.
        if (At == TAtStor::Opened)
          Connection.Send("150 go ahead\r\n");
        if (At == TAtStor::Refused)
          Connection.Send(HostileRefusal + "\r\n");
      } else
        Connection.Send("502 no\r\n");
    }
  }

  mutable std::mutex FMutex;
  std::vector<std::string> FVerbs;
  TScriptedPeer FPeer; // last: its thread ends before the rest goes
};

// Active mode with a 1 s connect limit, 1 s read limit and 1 s quit wait, so each hostile case
// ends within a few seconds. Tests that time one limit set their own.
TFtpClient ActiveClientFor(const THostileFtp &Peer) {
  TFtpClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Peer.Port());
  Client.SetUserName("alice");
  Client.SetPassword("secret");
  Client.SetPassive(false);
  Client.SetLimits({.Connect = 1000ms, .Read = 1s, .Total = 30s});
  Client.SetQuitWait(1s);
  return Client;
}

class HostileFtp : public FtpClientTest {
protected:
  // A stop request raised by one test must not end the steps of the next.
  void SetUp() override { ClearStopRequest(); }
  void TearDown() override { ClearStopRequest(); }
};

} // namespace

TEST_F(HostileFtp, ActiveModeFailuresNameWhatEndedTheTransfer) {
  // libcurl notes a harmless error as it offers its port for the data
  // connection; the failure reported is the one that ended the upload.
  struct TCase {
    const char *Name;
    TAtStor At;
    std::string Error;
  } Cases[] = {
      {"no answer", TAtStor::Silent, "Timeout was reached"},
      {"dropped", TAtStor::Drop, "Failure when receiving data from the peer"},
      {"no data connection", TAtStor::Opened, "FTP: Accepting server connect has timed out"},
  };
  // Silent runs into the 1 s read limit, Drop into the closed connection, and Opened into the 1 s
  // wait for the server's data connection.
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    THostileFtp Peer(Case.At);
    TFtpClient Client = ActiveClientFor(Peer);
    Client.Connect();
    EXPECT_EQ(ErrorOf([&] { Client.Put(LocalFile("x"), "page.htm"); }), Case.Error);
    Client.Disconnect();
    // PORT is sent in every case, so the harmless port error is present each time and must not be
    // the one reported.
    EXPECT_THAT(Peer.Verbs(), Contains("PORT"));
  }
}

TEST_F(HostileFtp, AnUploadThatNeverGetsItsDataConnectionEndsWithinSeconds) {
  // The server answers 150 and never connects back, nor says more: the
  // upload ends at the connect limit, the goodbye at the wait for QUIT,
  // not at the (longer) limit for a reply.
  THostileFtp Peer(TAtStor::Opened, false);
  TFtpClient Client = ActiveClientFor(Peer);
  // The read limit of 5 s is above the 3 s bounds. Ending in time therefore shows that the 1 s
  // connect limit ended Put and the 1 s quit wait ended Disconnect.
  Client.SetLimits({.Connect = 1000ms, .Read = 5s, .Total = 30s});
  Client.Connect();
  const auto Start = TClock::now();
  EXPECT_THAT(ErrorOf([&] { Client.Put(LocalFile("x"), "page.htm"); }), Not("(no error)"));
  EXPECT_LT(TClock::now() - Start, 3s);
  const auto Goodbye = TClock::now();
  Client.Disconnect();
  EXPECT_LT(TClock::now() - Goodbye, 3s);
  EXPECT_FALSE(Client.Connected());
}

TEST_F(HostileFtp, AServerThatDoesNotAnswerQuitHoldsTheGoodbyeBriefly) {
  // Silent never comes into play, since no STOR is sent. What matters is that QUIT gets no answer.
  THostileFtp Peer(TAtStor::Silent, false);
  TFtpClient Client = ActiveClientFor(Peer);
  Client.SetLimits({.Connect = 1000ms, .Read = 5s, .Total = 30s});
  Client.Connect();
  const auto Goodbye = TClock::now();
  Client.Disconnect();
  EXPECT_LT(TClock::now() - Goodbye, 3s);
  // Connect sends exactly USER, PASS and PWD, and Disconnect one QUIT.
  EXPECT_THAT(Peer.Verbs(), ElementsAre("USER", "PASS", "PWD", "QUIT"));
}

TEST_F(HostileFtp, AStopEndsTheUploadAndItsGoodbyeAtOnce) {
  THostileFtp Peer(TAtStor::Opened, false);
  TFtpClient Client = ActiveClientFor(Peer);
  // Every limit and the quit wait are 8 s, so only the stop can end Put and Disconnect within 3 s.
  Client.SetLimits({.Connect = 8000ms, .Read = 8s, .Total = 30s});
  Client.SetQuitWait(8s);
  Client.Connect();
  const auto Start = TClock::now();
  {
    // The stop arrives 300 ms into Put, while it waits for the data connection, and Put then
    // throws StoppedText.
    TDelayed Stop(300ms, [] { RequestStop(); });
    EXPECT_EQ(ErrorOf([&] { Client.Put(LocalFile("x"), "page.htm"); }), StoppedText);
  }
  Client.Disconnect();
  // Start covers both steps, so Disconnect must also skip its 8 s quit wait.
  EXPECT_LT(TClock::now() - Start, 3s);
  EXPECT_FALSE(Client.Connected());
}

// A reply ends at its first line "ddd text", as libcurl reads it; the lines
// between may say anything, with a code or without (RFC 959), as ProFTPD's
// messages do. A reply whose last line carries another code than its first
// would pass on the last one's word: it is a failure that names both.
TEST_F(HostileFtp, RepliesEndAtTheirLastLineAndOnlyALastLineOfAnotherCodeDisagrees) {
  // Greeting, Pass and Cwd are sent raw as the server's replies. A non-empty Error is the exact
  // text that Connect or ChangeDir throws.
  struct TCase {
    const char *What;
    std::string Greeting, Pass, Cwd;
    std::string Error; // empty: the login and the CWD succeed
  } Cases[] = {
      {"middle lines without a code",
       "220-FTP server ready.\r\n Do not upload what you do not own.\r\n\r\nabc\r\n"
       "The end is near\r\n220 ready\r\n",
       "230-Login successful.\r\n abc\r\n\r\nNow is the time\r\n230 in\r\n",
       "250-Folder message:\r\n  Keep out.\r\nxyz\r\n\r\n250 there\r\n", ""},
      {"middle lines with a code", "220 ready\r\n",
       "230-Login successful.\r\n230-Welcome.\r\n530-not a refusal\r\n230\r\n 530 padded\r\n"
       "230 in\r\n",
       "250-Folder message:\r\n550-nor this\r\n250 there\r\n", ""},
      {"a refusal with middle lines", "220 ready\r\n", "230 in\r\n",
       "550-No such folder:\r\n pages\r\n550 Failed to change directory.\r\n",
       "550 Failed to change directory."},
      {"a login whose last line disagrees", "220 ready\r\n",
       "530-Login incorrect.\r\n230 Login successful.\r\n", "250 there\r\n",
       "Inconsistent reply from the server: 530-Login incorrect. 230 Login successful."},
      {"a CWD whose last line disagrees after uncoded lines", "220 ready\r\n", "230 in\r\n",
       "550-No such folder.\r\n pages\r\n250 Okay.\r\n",
       "Inconsistent reply from the server: 550-No such folder. ... 250 Okay."},
      {"a greeting whose last line disagrees", "421-Too many users.\r\n\r\n220 ready\r\n",
       "230 in\r\n", "250 there\r\n",
       "Inconsistent reply from the server: 421-Too many users. ... 220 ready"},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // PASS and CWD are answered from the case, QUIT with 221, and everything else through
    // AnswerFtpSetup or with 502.
    TScriptedPeer Server([&](TScriptedPeer::TConnection &Connection) {
      if (!Connection.Send(Case.Greeting))
        return;
      while (const std::optional<std::string> Line = Connection.ReadLine(8s)) {
        const std::string Verb = FtpVerb(*Line);
        if (Verb == "PASS")
          Connection.Send(Case.Pass);
        else if (Verb == "CWD")
          Connection.Send(Case.Cwd);
        else if (Verb == "QUIT")
          Connection.Send("221 bye\r\n");
        else if (!AnswerFtpSetup(Connection, Verb))
          Connection.Send("502 no\r\n");
      }
    });
    TFtpClient Client;
    Client.SetHost("127.0.0.1");
    Client.SetPort(Server.Port());
    Client.SetUserName("alice");
    Client.SetPassword("secret");
    Client.SetLimits({.Connect = 2000ms, .Read = 2s, .Total = 30s});
    Client.SetQuitWait(1s);
    // Both steps run in one ErrorOf, so a failure at either is caught. Disconnect then runs in
    // every case, even after a failed greeting or login.
    const std::string Error = ErrorOf([&] {
      Client.Connect();
      Client.ChangeDir("pages");
    });
    EXPECT_EQ(Error, Case.Error.empty() ? "(no error)" : Case.Error);
    Client.Disconnect();
  }
}

TEST_F(HostileFtp, ARefusalIsReportedWithItsControlCharactersEscaped) {
  THostileFtp Peer(TAtStor::Refused);
  TFtpClient Client = ActiveClientFor(Peer);
  Client.Connect();
  EXPECT_EQ(ErrorOf([&] { Client.Put(LocalFile("x"), "page.htm"); }),
            "553 bad \\x1B[31mname\\x07\\r\\x00after");
  Client.Disconnect();
}
