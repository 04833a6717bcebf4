// The check against the real cards of a namespace, a real registry file, the
// real log file and a real command as the witness of each notification.
#include "notify/CompareIPs.h"

#include "CheckFixture.h"
#include "platform/StopRequest.h"
#include "support/HttpPeer.h"
#include "support/PeerProcess.h"
#include "support/ScriptedPeer.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace {

// Splits the whole file into lines, one per command run, since the notify script appends exactly
// one line each time it runs. The scenario test counts these lines before and after each check.
std::vector<std::string> ReadLines(const std::string &Path) {
  return SplitLines(ReadWholeFile(Path));
}

// A script that appends its arguments as one line to Out and ends with
// ExitCode.
void WriteNotifyScript(const std::string &Path, const std::string &Out, int ExitCode) {
  WriteScript(Path, "echo \"$*\" >> '" + Out + "'\nexit " + std::to_string(ExitCode));
}

// The router status page of the built-in definition "Linksys".
std::string LinksysPage(const std::string &Address) {
  return "<html><!--WAN head--><tr><td>IP Address:</td><td><font size=2>" + Address +
         "</td></tr></html>";
}

// Body as an HTTP server's whole reply.
std::string HttpReply(const std::string &Body) {
  // Unlike THttpPeer, which takes a body, TStopPeer is given a raw reply, so the headers are built
  // here. Content-Length is the body's byte count, so a 4-byte body "good" gets "Content-Length:
  // 4".
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
}

// The warning that a check logs when DoMail, DoFTP, DoFP, DoHTTP and DoCommand are all 0;
// TTestRegistry already sets DoMail to 0.
const char *const AllOff =
    "Nothing to do - mail, FTP, FrontPage, HTTP, and Command are all turned off.";
// Return code 3 is the exit code that SetUp gives the notify script, so this line proves the check
// waited for the script and read its status.
const char *const Success = "New IPs run through command.  Return code = 3";
const char *const CommandFailed = "Running command with new IPs *** Failed ***.";

class CompareIPsTest : public TCheckTest {
public:
  void SetUp() override {
    TCheckTest::SetUp();
    // When the base fixture skipped the test, for example because no namespace could be made,
    // nothing else is prepared.
    if (IsSkipped())
      return;
    AddCard("brv0", "LAN");
    Ns().AddAddress("brv0", "192.0.2.10/24");
    // {lan} becomes the card index as text. Registry value names and %IPADDRESS_n% tokens can then
    // be written in tables before the index is known.
    Vars["{lan}"] = Name(CardIndex("brv0"));
    Vars["{dir}"] = Dir.Path();
    // The script's name holds a blank, so the command string below must quote it for the program
    // to start it.
    WriteNotifyScript(Dir.File("notify cmd"), RunsFile(), 3);
    SetInt("DoCommand", 1);
    // Only %IPADDRESS_{lan}% names a card. %ipaddress_r% is filled only once a router lookup
    // yields an address, and %ipaddress_e% stays as written in every expected run here.
    SetString("CommandString",
              Expand("\"{dir}/notify cmd\" %IPADDRESS_{lan}% %ipaddress_r% %ipaddress_e%"));
    // A positive CommandTime makes the check wait for the script and log its exit code 3. The
    // "CommandTime 0" scenario shows that without a wait the logged code is 0.
    SetInt("CommandTime", 20000);
  }

  void TearDown() override {
    // The stop peer goes first, so it cannot ask for a stop after the request is cleared. The
    // clear keeps a stop from leaking into the next test.
    Stopper.reset();
    ClearStopRequest();
    TCheckTest::TearDown();
  }

  std::string RunsFile() const { return Dir.File("runs.txt"); }
  TNetNs &Net() { return Ns(); }
  std::string File(const std::string &Name) const { return Dir.File(Name); }
  // The lines of the test's log file, which receives every level, debug included.
  std::vector<TLogEntry> Log() const { return Reg.Log(); }

  // Text with every placeholder ({lan}, {dir}, those a step sets) filled in.
  std::string Expand(std::string Text) const {
    // Every occurrence of each key is replaced. For example, "\"{dir}/notify cmd\"
    // %IPADDRESS_{lan}%" becomes the quoted script path followed by %IPADDRESS_ and the card
    // index.
    for (const auto &[Key, Value] : Vars)
      for (size_t At; (At = Text.find(Key)) != std::string::npos;)
        Text.replace(At, Key.size(), Value);
    return Text;
  }

  // Adds a card with an address and names its index {Placeholder}.
  void AddCardWithAddress(const std::string &Card, const std::string &Alias,
                          const std::string &Cidr, const std::string &Placeholder) {
    // The card comes with its own far-end veth, so the namespace gains exactly one new card.
    AddCard(Card, Alias);
    Ns().AddAddress(Card, Cidr);
    // The index is only known once the card exists, so the placeholder is recorded after AddCard.
    Vars[Placeholder] = Name(CardIndex(Card));
  }

  // Serves the status page of a "Linksys" router that shows Address, and
  // points RouterURL at it.
  void ServeRouterPage(const std::string &Address) {
    // Assigning a new peer drops any earlier one. RouterType must already be "Linksys" from an
    // earlier step, since only RouterURL is set here.
    Router = std::make_unique<THttpPeer>(
        std::vector<THttpRoute>{{.Path = "/Status.htm", .Body = LinksysPage(Address)}});
    // The URL carries the peer's own port, so the check's router lookup reaches this page.
    SetString("RouterURL", Router->Url("/Status.htm"));
  }

  // Replace a records subkey; names may hold placeholders.
  void Monitor(const TRegList &Values) const { SetList(MonitorIPsKey, Expanded(Values)); }
  // Placeholders in value names are expanded, while the DWORD data stays as given.
  void Saved(const TRegList &Values) const { SetList(SavedIPsKey, Expanded(Values)); }
  TRegList Expanded(const TRegList &Values) const {
    TRegList Result;
    for (const auto &[Name, Data] : Values)
      Result.emplace_back(Expand(Name), Data);
    return Result;
  }

  // Placeholder to its text; std::map keeps the keys sorted, so Expand replaces them in that
  // order.
  std::map<std::string, std::string> Vars;
  std::unique_ptr<THttpPeer> Router;
  // Held by the fixture so the peer outlives the check it stops; TearDown releases it.
  std::unique_ptr<TStopPeer> Stopper; // asks for the stop when a client comes
};

// What one check is expected to do. Texts may hold placeholders.
struct TStep {
  // Registry writes made here stay for the later steps of the same scenario.
  std::function<void(CompareIPsTest &)> Before = {}; // prepares the check
  std::vector<std::string> Runs = {};                // the command lines this check ran
  std::optional<TRegList> Saved = {};                // SavedIPs afterwards (none: absent)
  std::vector<TLogEntry> Lines = {};                 // logged in this order, others between
  std::vector<std::string> Absent = {};              // messages this check must not log
  // When false, Lines only has to appear as an ordered subsequence; when true, the check's log
  // must equal Lines exactly.
  bool Exact = false;                                // Lines is the whole log of the check
};

// The steps run in order on one fixture, so each check sees the SavedIPs that the previous check
// left.
struct TScenario {
  const char *Name;
  std::vector<TStep> Steps;
};

// gtest prints a scenario by its name rather than as raw bytes.
void PrintTo(const TScenario &Scenario, std::ostream *Out) {
  *Out << Scenario.Name;
}

const TScenario Scenarios[] = {
    {"first check without SavedIPs",
     {{.Runs = {"192.0.2.10 %ipaddress_r% %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Info("Checked addresses."),
                 Debug("The address of \"LAN\" changed from \"(Unknown)\" to \"192.0.2.10\"."),
                 Info(Success), Debug("Finished save - all went well.")}}}},
    {"unchanged",
     {{.Before =
           [](CompareIPsTest &T) {
             // A watch entry with data 0 for an index that no card has. With nothing changed, the
             // check leaves SavedIPs as it was, the foreign "4000" entry included.
             T.Monitor({{"4000", 0}});
             T.Saved({{"4000", 5}, {"{lan}", Addr("192.0.2.10")}});
           },
       .Runs = {},
       .Saved = TRegList{{"4000", 5}, {"{lan}", Addr("192.0.2.10")}},
       .Lines = {Info("Checked addresses."),
                 Debug("The address of \"LAN\" is still \"192.0.2.10\"."),
                 Debug("Finished command notification, starting save."),
                 Debug("Finished save - all went well.")},
       .Absent = {Success}}}},
    {"DoForceUpdate with nothing changed",
     {{.Before =
           [](CompareIPsTest &T) {
             // The forced update runs the command although nothing changed. The save rewrites
             // SavedIPs from the watched cards only, so the "4000" entry disappears.
             SetInt("DoForceUpdate", 1);
             T.Monitor({{"4000", 0}});
             T.Saved({{"4000", 5}, {"{lan}", Addr("192.0.2.10")}});
           },
       .Runs = {"192.0.2.10 %ipaddress_r% %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Debug("The address of \"LAN\" is still \"192.0.2.10\"."), Info(Success)}}}},
    {"a card gone",
     {{.Before =
           [](CompareIPsTest &T) {
             // The first check saves both cards' addresses, so the next check has a saved entry
             // whose card no longer exists.
             T.AddCardWithAddress("brv1", "Gone", "198.51.100.30/24", "{gone}");
           },
       .Runs = {"192.0.2.10 %ipaddress_r% %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}, {"{gone}", Addr("198.51.100.30")}}},
      {.Before =
           [](CompareIPsTest &T) {
             // The vanished card logs a change under "(Unknown)" and drops out of SavedIPs, yet no
             // command runs.
             T.Net().Ip({"link", "del", "brv1"});
           },
       .Runs = {},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Debug("The address of \"LAN\" is still \"192.0.2.10\"."),
                 Debug("The address of \"(Unknown)\" changed from \"198.51.100.30\" to "
                       "\"(Unknown)\"."),
                 Debug("Finished save - all went well.")},
       .Absent = {Success}}}},
    {"a failed router lookup alone",
     {{.Before =
           [](CompareIPsTest &T) {
             // The test starts no server on port 1 of the loopback, so the lookup fails and yields
             // 255.255.255.255. With no other change, the command does not run and SavedIPs is
             // kept.
             SetString("RouterType", "Linksys");
             SetString("RouterURL", "http://127.0.0.1:1/Status.htm");
             T.Saved({{"{lan}", Addr("192.0.2.10")}, {"-1", Addr("203.0.113.5")}});
           },
       .Runs = {},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}, {"-1", Addr("203.0.113.5")}},
       .Lines = {Info("The router returned an address of 255.255.255.255."),
                 Debug("The address of \"Router\" changed from \"203.0.113.5\" to -1.")},
       .Absent = {Success}}}},
    {"a failed router lookup with another change",
     {{.Before =
           [](CompareIPsTest &T) {
             SetString("RouterType", "Linksys");
             SetString("RouterURL", "http://127.0.0.1:1/Status.htm");
             // LAN's saved address differs from its current one, so there is a notification. The
             // router's failure value then reaches the command and is saved as -1.
             T.Saved({{"{lan}", Addr("192.0.2.9")}, {"-1", Addr("203.0.113.5")}});
           },
       .Runs = {"192.0.2.10 255.255.255.255 %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}, {"-1", -1}},
       .Lines = {Info("The router returned an address of 255.255.255.255."),
                 Debug("The address of \"LAN\" changed from \"192.0.2.9\" to \"192.0.2.10\"."),
                 Debug("The address of \"Router\" changed from \"203.0.113.5\" to -1."),
                 Info(Success)}},
      // The next successful lookup is a change from the stored -1.
      {.Before = [](CompareIPsTest &T) { T.ServeRouterPage("203.0.113.5"); },
       .Runs = {"192.0.2.10 203.0.113.5 %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}, {"-1", Addr("203.0.113.5")}},
       .Lines = {Info("The router returned an address of 203.0.113.5."),
                 Debug("The address of \"Router\" changed from \"255.255.255.255\" to "
                       "\"203.0.113.5\"."),
                 Info(Success)}}}},
    {"an action failing, then the next check notifying again",
     {{.Before =
           [](CompareIPsTest &T) {
             // The script does not exist yet, so starting the command fails. LAN is saved as -1,
             // and the next check therefore sees a change from 255.255.255.255.
             SetString("CommandString", T.Expand("\"{dir}/later cmd\" %IPADDRESS_{lan}%"));
           },
       .Runs = {},
       .Saved = TRegList{{"{lan}", -1}},
       .Lines = {Error("CreateProcess failed: The system cannot find the file specified. (0x2): "
                       "\"{dir}/later cmd\""),
                 Error("Running command with new IPs *** Failed ***."),
                 Debug("Finished save - all went well.")}},
      {.Before = [](CompareIPsTest &T) { WriteNotifyScript(T.File("later cmd"), T.RunsFile(), 3); },
       .Runs = {"192.0.2.10"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Debug("The address of \"LAN\" changed from \"255.255.255.255\" to "
                       "\"192.0.2.10\"."),
                 Info(Success)}},
      {.Runs = {},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Debug("The address of \"LAN\" is still \"192.0.2.10\".")}}}},
    // A card with two addresses stands for its first one, the one its token
    // gets: the second is listed but neither compared nor saved.
    {"two addresses on one card",
     {{.Before = [](CompareIPsTest &T) { T.Net().AddAddress("brv0", "198.51.100.20/24"); },
       .Runs = {"192.0.2.10 %ipaddress_r% %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Info("Card {lan} (LAN) returned an address of 198.51.100.20."),
                 Info("Card {lan} (LAN) returned an address of 192.0.2.10."),
                 Debug("The address of \"LAN\" changed from \"(Unknown)\" to \"192.0.2.10\"."),
                 Info(Success)},
       .Absent = {"The address of \"LAN\" changed from \"(Unknown)\" to \"198.51.100.20\"."}},
      // Nothing changed: no notification.
      {.Runs = {},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Debug("The address of \"LAN\" is still \"192.0.2.10\".")},
       .Absent = {Success,
                  "The address of \"LAN\" changed from \"(Unknown)\" to \"198.51.100.20\"."}},
      // The first address changes: one notification.
      {.Before =
           [](CompareIPsTest &T) {
             T.Net().Ip({"address", "flush", "dev", "brv0"});
             T.Net().AddAddress("brv0", "192.0.2.11/24");
             T.Net().AddAddress("brv0", "198.51.100.20/24");
           },
       .Runs = {"192.0.2.11 %ipaddress_r% %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.11")}},
       .Lines = {Debug("The address of \"LAN\" changed from \"192.0.2.10\" to \"192.0.2.11\"."),
                 Info(Success)}},
      // The first address goes: the second becomes first, one notification.
      {.Before =
           [](CompareIPsTest &T) {
             T.Net().Ip({"address", "del", "192.0.2.11/24", "dev", "brv0"});
           },
       .Runs = {"198.51.100.20 %ipaddress_r% %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("198.51.100.20")}},
       .Lines = {Debug("The address of \"LAN\" changed from \"192.0.2.11\" to "
                       "\"198.51.100.20\"."),
                 Info(Success)}},
      {.Runs = {},
       .Saved = TRegList{{"{lan}", Addr("198.51.100.20")}},
       .Lines = {Debug("The address of \"LAN\" is still \"198.51.100.20\".")},
       .Absent = {Success}}}},
    {"all actions off",
     {{.Before =
           [](CompareIPsTest &T) {
             // With DoMail already 0 from the fixture, every action is now off. The check only
             // warns and leaves SavedIPs untouched.
             SetInt("DoCommand", 0);
             T.Saved({{"7", 1}});
           },
       .Runs = {},
       .Saved = TRegList{{"7", 1}},
       .Lines = {Warning(AllOff)},
       .Exact = true}}},
    {"an unwatched card",
     {{.Before =
           [](CompareIPsTest &T) {
             // A card whose watch entry has data 0 is not compared or saved, and its token reaches
             // the command unfilled.
             T.AddCardWithAddress("brv1", "Off", "198.51.100.30/24", "{off}");
             T.Monitor({{"{off}", 0}});
             SetString("CommandString",
                       T.Expand("\"{dir}/notify cmd\" %IPADDRESS_{lan}% %IPADDRESS_{off}%"));
           },
       .Runs = {"192.0.2.10 %IPADDRESS_{off}%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Info(Success)},
       .Absent = {"The address of \"Off\" changed from \"(Unknown)\" to \"198.51.100.30\"."}}}},
    {"failing network actions do not stop the command",
     {{.Before =
           [](CompareIPsTest &) {
             // Port 1 on the loopback serves none of these actions, so each one fails. The command
             // still runs, yet LAN is saved as -1 so that the next check notifies again.
             SetInt("DoMail", 1);
             SetString("Mail_Server", "127.0.0.1");
             SetInt("Mail_PortNum", 1);
             SetInt("DoFTP", 1);
             SetString("FTP_Server", "127.0.0.1");
             SetInt("FTP_PortNum", 1);
             SetInt("DoFP", 1);
             SetString("FP_WebFileName", "127.0.0.1:1/myaddress.htm");
             SetInt("DoHTTP", 1);
             SetString("HttpURL", "http://127.0.0.1:1/ipaddr.asp");
           },
       .Runs = {"192.0.2.10 %ipaddress_r% %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", -1}},
       .Lines = {Error("New IPs mailing *** Failed ***"), Error("New IPs FTP'ing *** Failed ***"),
                 Error("Sending new IPs using FrontPage *** Failed ***."),
                 Error("Sending new IPs using HTTP *** Failed ***."), Info(Success),
                 Debug("Finished save - all went well.")}}}},
    {"enabled actions with empty texts are skipped",
     {{.Before =
           [](CompareIPsTest &) {
             // Each action is turned on with an empty text. The log shows each stage finishing
             // with no failure line, and LAN's real address is saved.
             SetInt("DoFTP", 1);
             SetString("FTP_HTMLTemplate", "");
             SetInt("DoFP", 1);
             SetString("FP_HTMLTemplate", "");
             SetInt("DoHTTP", 1);
             SetString("HttpParameters", "");
           },
       .Runs = {"192.0.2.10 %ipaddress_r% %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Debug("Finished email notification, starting FTP notification."),
                 Debug("Finished FTP notification, starting FrontPage notification."),
                 Debug("Finished FrontPage notification, starting HTTP notification."),
                 Debug("Finished HTTP notification, starting command notification."),
                 Info(Success)},
       .Absent = {"New IPs FTP'ing *** Failed ***",
                  "Sending new IPs using FrontPage *** Failed ***.",
                  "Sending new IPs using HTTP *** Failed ***."}}}},
    // A stop of the program while the lookups run: no action starts, and
    // the addresses found are not recorded as notified.
    {"a stop during the router lookup",
     {{.Before =
           [](CompareIPsTest &T) {
             // The stop peer sends a full router page but asks for the stop when the lookup
             // connects. The found addresses are saved as -1, so the next check notifies both.
             T.Stopper = std::make_unique<TStopPeer>(HttpReply(LinksysPage("203.0.113.5")));
             SetString("RouterType", "Linksys");
             SetString("RouterURL", T.Stopper->Url("/Status.htm"));
           },
       .Runs = {},
       .Saved = TRegList{{"{lan}", -1}, {"-1", -1}},
       .Lines = {Error(StoppedText), Error(CommandFailed), Debug("Finished save - all went well.")},
       .Absent = {Success}},
      // The next check, with no stop, notifies both.
      {.Before = [](CompareIPsTest &T) { T.ServeRouterPage("203.0.113.5"); },
       .Runs = {"192.0.2.10 203.0.113.5 %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}, {"-1", Addr("203.0.113.5")}},
       .Lines = {Info(Success)}}}},
    // A stop that the HTTP action's peer brings: the command does not start
    // and every watched address is marked for another try.
    {"a stop from the peer of an earlier action",
     {{.Before =
           [](CompareIPsTest &T) {
             // The HTTP action's peer replies and asks for the stop, so the command step logs
             // StoppedText and fails. LAN is saved as -1 for another try.
             T.Stopper = std::make_unique<TStopPeer>(HttpReply("good"));
             SetInt("DoHTTP", 1);
             SetString("HttpMethod", "Get");
             SetString("HttpURL", T.Stopper->Url("/nic/update"));
             SetString("HttpParameters", T.Expand("myip=%IPADDRESS_{lan}%"));
           },
       .Runs = {},
       .Saved = TRegList{{"{lan}", -1}},
       .Lines = {Debug("Finished HTTP notification, starting command notification."),
                 Error(StoppedText), Error(CommandFailed), Debug("Finished save - all went well.")},
       .Absent = {Success}},
      {.Before = [](CompareIPsTest &) { SetInt("DoHTTP", 0); },
       .Runs = {"192.0.2.10 %ipaddress_r% %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Info(Success)}}}},
    {"CommandTime 0 starts the command without waiting",
     {{.Before = [](CompareIPsTest &) { SetInt("CommandTime", 0); },
       .Runs = {"192.0.2.10 %ipaddress_r% %ipaddress_e%"},
       .Saved = TRegList{{"{lan}", Addr("192.0.2.10")}},
       .Lines = {Info("New IPs run through command.  Return code = 0")}}}},
    {"a negative CommandTime ends the check before the command",
     {{.Before =
           [](CompareIPsTest &) {
             // A negative wait ends the check with a range error before the save. Because this is
             // the test's first check, SavedIPs never comes into being; the HTTP failure shows the
             // earlier actions still ran.
             SetInt("CommandTime", -1);
             SetInt("DoHTTP", 1);
             SetString("HttpURL", "http://127.0.0.1:1/ipaddr.asp");
           },
       .Runs = {},
       .Saved = std::nullopt,
       .Lines = {Error("Sending new IPs using HTTP *** Failed ***."),
                 Debug("Finished HTTP notification, starting command notification."),
                 Error("CompareIPs error \"Range check error\".")},
       .Absent = {"Finished command notification, starting save.",
                  "Finished save - all went well."}}}},
    {"a command ended by a signal ends the check",
     {{.Before =
           [](CompareIPsTest &) { SetString("CommandString", "/bin/sh -c \"kill -KILL $$\""); },
       .Runs = {},
       .Saved = std::nullopt,
       .Lines = {Error("CompareIPs error \"Range check error\".")},
       .Absent = {"Finished save - all went well."}}}},
};

// Whether Wanted appears in Got in its order, other entries between.
bool InOrder(const std::vector<TLogEntry> &Got, const std::vector<TLogEntry> &Wanted) {
  // A greedy walk suffices for an ordered-subsequence test. For example, Got [A, X, B] holds
  // Wanted [A, B] but not [B, A], and an empty Wanted always holds.
  size_t Next = 0;
  for (const TLogEntry &Entry : Got)
    if (Next < Wanted.size() && Entry == Wanted[Next])
      ++Next;
  return Next == Wanted.size();
}

class CheckScenario : public CompareIPsTest, public ::testing::WithParamInterface<TScenario> {};

TEST_P(CheckScenario, Runs) {
  const TScenario &Scenario = GetParam();
  for (size_t S = 0; S < Scenario.Steps.size(); ++S) {
    SCOPED_TRACE("check " + std::to_string(S + 1));
    const TStep &Step = Scenario.Steps[S];
    // Each check starts with no stop pending, as a freshly started monitor thread would, so a stop
    // from one step cannot end the next.
    ClearStopRequest(); // as a monitor thread that starts anew
    if (Step.Before)
      Step.Before(*this);
    // Counts taken before the check mean that only this check's log lines and runs are compared.
    const size_t LogBefore = Log().size();
    // This count is taken before the check, so only the lines that this check's command appends
    // are compared.
    const size_t RunsBefore = ReadLines(RunsFile()).size();

    CompareIPs();

    std::vector<std::string> Runs;
    for (const auto &Line : Step.Runs)
      Runs.push_back(Expand(Line));
    // With CommandTime 0, the command may still be writing when CompareIPs returns, so the test
    // waits for at least the expected number of new lines.
    WaitUntil([&] { return ReadLines(RunsFile()).size() >= RunsBefore + Runs.size(); });
    std::vector<std::string> AllRuns = ReadLines(RunsFile());
    // std::min keeps the start from passing the end if the file holds fewer lines than counted
    // before.
    EXPECT_EQ(std::vector<std::string>(AllRuns.begin() + std::min(RunsBefore, AllRuns.size()),
                                       AllRuns.end()),
              Runs);

    std::optional<TRegList> Saved;
    if (Step.Saved) {
      Saved.emplace();
      for (const auto &[Name, Data] : *Step.Saved)
        Saved->emplace_back(Expand(Name), Data);
    }
    // An unset Step.Saved means the SavedIPs key must be missing, which GetList reports as
    // nullopt.
    EXPECT_EQ(GetList(SavedIPsKey), Saved);

    std::vector<TLogEntry> All = Log();
    // std::min keeps the start within the vector if the log has fewer lines than counted before.
    std::vector<TLogEntry> Got(All.begin() + std::min(LogBefore, All.size()), All.end());
    std::vector<TLogEntry> Wanted;
    for (const auto &Entry : Step.Lines)
      Wanted.push_back({Entry.Level, Expand(Entry.Message)});
    if (Step.Exact)
      EXPECT_EQ(Got, Wanted);
    else
      EXPECT_TRUE(InOrder(Got, Wanted)) << ::testing::PrintToString(Got);
    // An unwanted message fails the step wherever it appears in this check's log, at any level.
    for (const auto &Message : Step.Absent)
      for (const auto &Entry : Got)
        EXPECT_NE(Entry.Message, Expand(Message));
  }
}

// gtest test names allow only letters, digits and underscores. For example, "first check without
// SavedIPs" becomes "first_check_without_SavedIPs".
INSTANTIATE_TEST_SUITE_P(Check, CheckScenario, ::testing::ValuesIn(Scenarios),
                         [](const auto &Info) {
                           std::string Name;
                           for (char C : std::string(Info.param.Name))
                             Name += std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                           return Name;
                         });

// Every line of two checks, at its level and in its order: a first check
// with a saved and a new card, then one with nothing changed. The card lines
// of the address list are left out.
TEST_F(CompareIPsTest, LogsEveryStepInOrder) {
  AddCardWithAddress("brv1", "WAN", "198.51.100.30/24", "{wan}");
  // Only LAN is saved, so the first check pairs LAN with its saved entry and treats WAN as new.
  Saved({{"{lan}", Addr("192.0.2.10")}});
  const std::string Lan = Expand("{lan}"), Wan = Expand("{wan}");
  const TLogEntry LanStill = Debug("The address of \"LAN\" is still \"192.0.2.10\".");
  const TLogEntry WanStill = Debug("The address of \"WAN\" is still \"198.51.100.30\".");
  const TLogEntry WanNew =
      Debug("The address of \"WAN\" changed from \"(Unknown)\" to \"198.51.100.30\".");
  const std::vector<TLogEntry> Head = {
      Info("Checked addresses."),
      Debug("Finished \"GetCurrentIPs\", starting initialization loop."),
      Debug("Finished initialization loop, starting monitor loop.")};
  // Four debug lines per current entry. N is its position, counted from 0, and Found is logged as
  // -1 when the entry paired with a saved one and 0 otherwise.
  auto Position = [](int N, const std::string &Index, bool Found) {
    const std::string P = std::to_string(N);
    return std::vector<TLogEntry>{Debug("  TmpCurCnt = " + P),
                                  Debug("    FoundCurrent[" + P + "] = " + (Found ? "-1" : "0")),
                                  Debug("    CurrentIPs[" + P + "].index = " + Index),
                                  Debug("    MonitorIt(CurrentIPs[" + P + "].index) = -1")};
  };
  const std::vector<TLogEntry> Actions = {
      Debug("Finished change loop, starting email notification."),
      Debug("Finished email notification, starting FTP notification."),
      Debug("Finished FTP notification, starting FrontPage notification."),
      Debug("Finished FrontPage notification, starting HTTP notification."),
      Debug("Finished HTTP notification, starting command notification.")};
  const std::vector<TLogEntry> Tail = {Debug("Finished command notification, starting save."),
                                       Debug("Finished save - all went well.")};
  const TLogEntry MonitorDone = Debug("Finished monitor loop, starting change loop.");

  std::vector<TLogEntry> Expected;
  auto Add = [&](const std::vector<TLogEntry> &Lines) {
    Expected.insert(Expected.end(), Lines.begin(), Lines.end());
  };
  // First check: LAN pairs with its saved entry, WAN is new.
  Add(Head);
  // The monitor loop logs "still" for each pair before it ends. WanNew comes later, from the
  // change loop after the position lines.
  Add({LanStill, MonitorDone});
  Add(Position(0, Lan, true));
  Add(Position(1, Wan, false));
  Add({WanNew});
  Add(Actions);
  Add({Info(Success)});
  Add(Tail);
  // Second check: both pair with their saved entries; nothing to notify.
  Add(Head);
  // Both cards now have saved entries, so both "still" lines come before the monitor loop ends.
  Add({LanStill, WanStill, MonitorDone});
  Add(Position(0, Lan, true));
  Add(Position(1, Wan, true));
  Add(Actions);
  Add(Tail);

  // Two checks in a row, the second reading the SavedIPs that the first wrote.
  CompareIPs();
  CompareIPs();

  std::vector<TLogEntry> Got;
  for (const auto &Entry : Log())
    if (Entry.Message.rfind("Card ", 0) != 0)
      Got.push_back(Entry);
  EXPECT_EQ(Got, Expected);
  // Only the first check found a change, so the command ran once.
  EXPECT_EQ(ReadLines(RunsFile()).size(), 1u);
}

// More entries than the 128 that a fixed table of flags would hold: the
// check still compares them all, notifies and saves.
TEST_F(CompareIPsTest, MachineWithMoreThan128EntriesIsChecked) {
  std::ofstream Batch(Dir.File("batch"));
  for (int I = 1; I <= 80; ++I)
    Batch << "address add 10.1." << I / 256 << "." << I % 256 << "/8 dev brv0\n";
  Batch.close();
  Ns().Ip({"-batch", Dir.File("batch")});
  for (int I = 1; I <= 50; ++I)
    AddCard("brvx" + std::to_string(I), "Spare " + std::to_string(I));

  CompareIPs();

  std::vector<TLogEntry> Entries = Log();
  for (const auto &Entry : Entries)
    EXPECT_EQ(Entry.Message.find("CompareIPs error"), std::string::npos) << Entry.Message;
  // 81 addresses plus 50 spare cards make 131 entries, logged as positions 0 to 130.
  EXPECT_TRUE(InOrder(Entries, {Debug("  TmpCurCnt = 130"), Info(Success),
                                Debug("Finished save - all went well.")}));
  EXPECT_EQ(ReadLines(RunsFile()),
            std::vector<std::string>{"192.0.2.10 %ipaddress_r% %ipaddress_e%"});
  auto Saved = GetList(SavedIPsKey);
  ASSERT_TRUE(Saved);
  // One value for the card with its 81 addresses (its first address), one
  // with 0 for each spare card.
  ASSERT_EQ(Saved->size(), 51u);
  // The card is saved under its first address, the one from SetUp, ahead of the 80 added later.
  EXPECT_EQ((*Saved)[0], (TRegList::value_type{Expand("{lan}"), Addr("192.0.2.10")}));
  for (size_t I = 1; I < Saved->size(); ++I)
    EXPECT_EQ((*Saved)[I].second, 0);
}

// The mail server's peer stops the program: the HTTP action after it never
// reaches its server, the command does not start, and the check counts as
// failed.
TEST_F(CompareIPsTest, NoActionStartsAfterAStop) {
  // This peer asks for the stop as soon as the mail action connects.
  TStopPeer Mail; // closes at once
  THttpPeer Http({{.Path = "/nic/update", .Body = "good"}});
  SetInt("DoMail", 1);
  SetString("Mail_Server", "127.0.0.1");
  SetInt("Mail_PortNum", Mail.Port());
  SetString("Mail_ToAddr", "admin@x.test");
  SetInt("DoHTTP", 1);
  SetString("HttpMethod", "Get");
  SetString("HttpURL", Http.Url("/nic/update"));
  SetString("HttpParameters", Expand("myip=%IPADDRESS_{lan}%"));

  CompareIPs();

  EXPECT_TRUE(Mail.Stopped());
  EXPECT_TRUE(LastCheckFailed());
  // Once the stop is asked for, the HTTP action still fails and logs StoppedText, but it never
  // sends a request to its peer.
  EXPECT_TRUE(Http.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(RunsFile()));
  // The stop makes the check fail, so LAN is saved as -1 and the next check will notify again.
  EXPECT_EQ(GetList(SavedIPsKey), (TRegList{{Expand("{lan}"), -1}}));
  EXPECT_TRUE(
      InOrder(Log(), {Error("New IPs mailing *** Failed ***"), Error(StoppedText),
                      Error("Sending new IPs using HTTP *** Failed ***."), Error(StoppedText),
                      Error(CommandFailed), Debug("Finished save - all went well.")}))
      << ::testing::PrintToString(Log());
}

// A check with an action to run but no service module (its caller's fault)
// ends with an error line, without touching a missing module.
TEST_F(CompareIPsTest, ActionWithoutServiceModuleIsAnError) {
  // The module is removed while the command action stays on, so the check has an action but no
  // module to run it.
  Module.reset();
  CompareIPs();
  EXPECT_TRUE(LastCheckFailed());
  EXPECT_TRUE(InOrder(Log(), {Error("CompareIPs error \"The service module does not exist.\".")}));
  // No runs file shows the command never started.
  EXPECT_FALSE(std::filesystem::exists(RunsFile()));
}

} // namespace
