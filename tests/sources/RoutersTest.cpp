// Router definitions: the built-in table, look-ups, order, and Routers.xml.
#include "settings/Routers.h"
#include "settings/RegUnit.h"
#include "settings/RouterTable.h"
#include "support/LogFile.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode writes the bytes exactly as given, including CR LF pairs, byte order marks and NUL
// bytes that the Routers.xml cases depend on. trunc replaces any earlier file.
void WriteFile(const fs::path &Path, const std::string &Content) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Content;
}

// Collects the Description of each entry in list order, so that a comparison with a vector checks
// both the members and their sort order.
std::vector<std::string> Descriptions(const TRouterDefs &Defs) {
  std::vector<std::string> Result;
  for (int32_t I = 0; I < Defs.Count(); ++I)
    Result.push_back(Defs.GetRouter(I)->Description);
  return Result;
}

// The list as start-up leaves it when there is no Routers.xml.
TRouterDefs BuiltInDefs() {
  TRouterDefs Defs;
  // This path never exists, so only the built-in table goes into the list, sorted as at start-up.
  BuildRouterDefs(Defs, "/nonexistent/Routers.xml");
  return Defs;
}

// The 43 built-in descriptions in the order their sort keys give. The empty key of UID 0 comes
// first, and UPnP's key "~~~~~" puts it last. An entry comes before its neighbour when its key
// differs from the Description: UID 7's key "(1.40)" sorts before UID 4's "(1.94c)".
const std::vector<std::string> SortedBuiltIns = {
    "None",
    "3Com Home Ethernet",
    "3Com OfficeConnect 3C855",
    "Alcatel",
    "Alcatel Speed Touch Pro",
    "Belkin F5D7230-4",
    "D-Link DI-604",
    "D-Link DI-614+",
    "D-Link DI-624",
    "Linksys",
    "Linksys (Cisco)",
    "Linksys BEFW11S4 V4",
    "Linksys WRT51AB",
    "Linksys WRT54G",
    "Linksys WRT54G - Wireless",
    "Linksys WRT54G PPOE",
    "Linksys WRT54GS",
    "Linksys WRT55AG",
    "Linksys WRV54G",
    "Microsoft MN-100",
    "NetGear",
    "NetGear FR114P",
    "Netgear MR814v2",
    "NetGear Prosafe FVS318",
    "NetGear RP614",
    "NetGear RP614v2",
    "NetGear WGT624 v2",
    "Network Everywhere (NR041)",
    "Sitecom",
    "SMC Barricade (R1.40)",
    "SMC Barricade (Firmware 1.94c)",
    "SMC Barricade 7004VBR",
    "SMC Barricade 7004VWBR/ABR",
    "Solwise SAR 715+",
    "SpeedStream 2601",
    "SpeedStream 2614",
    "SpeedStream 2624",
    "UMax",
    "USR 8000A",
    "USR 8022",
    "USR 8054",
    "Zoom X3",
    "UPnP - Universal Plug and Play",
};

// ---------------------------------------------------------------------------
// The built-in table

TEST(RouterTable, HoldsTheExactTexts) {
  const TRouterDefs Defs = BuiltInDefs();
  // Returns a copy, or an empty definition when the UID is absent. A missing UID then gives one
  // failure here, and the checks below compare against empty strings instead of dereferencing
  // null.
  auto Def = [&](int32_t UID) {
    const TRouterDef *D = Defs.FindByUID(UID);
    EXPECT_NE(D, nullptr) << UID;
    return D ? *D : TRouterDef{};
  };
  // Backslash sequences are two characters each, not control characters.
  EXPECT_EQ(Def(13).PrecedingString, "(?i)(?s)WAN</FONT>.*?IP.*?Address.*?size=2>\\r\\n");
  // Four characters, backslash r backslash n, rather than two. The sequences reach the
  // regular-expression dialect as escapes, and the dialect turns them into CR and LF.
  EXPECT_EQ(Def(13).FollowingString.size(), 4u);
  EXPECT_EQ(Def(13).FollowingString, std::string({'\\', 'r', '\\', 'n'}));
  // Length 104 with substr(95) leaves the last 9 characters: '=', '2', '>', '*', blank, and the
  // two 2-character escapes.
  EXPECT_EQ(Def(11).PrecedingString.size(), 104u);
  EXPECT_EQ(Def(11).PrecedingString.substr(95), "=2>* \\r\\n");
  EXPECT_EQ(Def(3).PrecedingString, "(?i)(?s)WAN Port :.*?IP Address :\\n");
  EXPECT_EQ(Def(3).FollowingString, " ");
  EXPECT_EQ(Def(15).FollowingString, "\\r</td>");
  // Two UIDs share one Preceding expression, compared here by value.
  EXPECT_EQ(Def(19).PrecedingString, Def(15).PrecedingString);
  EXPECT_EQ(Def(25).FollowingString, "(?i)(?s) &nbsp;</TD>");
  EXPECT_EQ(Def(105).PrecedingString, "(?i)(?s)var wan_ip=\"");
  EXPECT_EQ(Def(105).FollowingString, "(?i)(?s)\";");
  EXPECT_EQ(Def(112).PrecedingString, "var wan_ipaddr= '");
  EXPECT_EQ(Def(104).PrecedingString,
            "(?i)(?s)WAN IP address:.*?<td class=\"normalText\" height=\"16\">");
  // The modifier prefix really appears twice in the stored text. The dialect test's "repeated
  // modifier prefix" row checks that such a text still compiles and matches.
  EXPECT_EQ(Def(28).PrecedingString, "(?i)(?s)(?i)(?s)WAN IP:");
  EXPECT_EQ(Def(9).DefaultURL, "http://192.168.0.1/st_dhcphtm");
  EXPECT_EQ(Def(7).DefaultURL, "http://192.168.2.1/status.HTM");
  EXPECT_EQ(Def(114).DefaultURL, "http://192.168.7.1/status/"
                                 "atm_channel.html?ImServices.ppp-0.1.ImChannels.item0");
  EXPECT_EQ(Def(10).PrecedingString, "pre");
  EXPECT_EQ(Def(10).FollowingString, "foll");
  // Sort keys that differ from the Description.
  EXPECT_EQ(Def(0).SortString, "");
  EXPECT_EQ(Def(1).SortString, "Linksys !");
  EXPECT_EQ(Def(3).SortString, "NetGear !");
  EXPECT_EQ(Def(7).SortString, "SMC Barricade (1.40)");
  EXPECT_EQ(Def(4).SortString, "SMC Barricade (1.94c)");
  // The key "~~~~~" starts with the highest printable ASCII byte, which puts UID 16 after every
  // built-in key made of letters.
  EXPECT_EQ(Def(16).SortString, "~~~~~");
  EXPECT_EQ(Def(26).SortString, "NetGear RP614v2");
}

TEST(RouterTable, FormLoginRows) {
  struct TCase {
    int32_t UID;
    const char *FAURL;
    const char *FAParameters;
  };
  const TCase Cases[] = {
      {28, "http://192.168.2.1/cgi-bin/logi", "yk=@&VQ={wcxhivlf}&qj=pjqok"},
      {25, "http://192.168.123.254/cgi-bin/logi", "rc=@&PSW={password}&rd=menu&Submit1=Log+in"},
      {104, "http://192.168.2.1/login.htm", "page=login&pws=%password%"},
      {105, "http://192.168.2.1/cgi-bin/login.exe", "pws=%password%"},
  };
  // Every built-in row must either use forms authentication or leave FAMethod, FAURL and
  // FAParameters all empty.
  std::set<int32_t> FormUIDs;
  for (const TBuiltInRouter &R : BuiltInRouters)
    if (R.UseFormsAuthentication)
      FormUIDs.insert(R.UID);
    else
      EXPECT_TRUE(R.FAMethod.empty() && R.FAURL.empty() && R.FAParameters.empty()) << R.UID;
  // Exactly four built-ins log in through a form.
  EXPECT_EQ(FormUIDs, (std::set<int32_t>{25, 28, 104, 105}));
  for (const TCase &C : Cases) {
    // BuiltInRouters is searched directly, so these checks do not depend on the sorted list.
    const auto It = std::find_if(BuiltInRouters.begin(), BuiltInRouters.end(),
                                 [&](const TBuiltInRouter &R) { return R.UID == C.UID; });
    ASSERT_NE(It, BuiltInRouters.end());
    EXPECT_EQ(It->FAMethod, "Post");
    EXPECT_EQ(It->FAURL, C.FAURL);
    EXPECT_EQ(It->FAParameters, C.FAParameters);
  }
}

TEST(RouterTable, UIDsInUse) {
  std::set<int32_t> UIDs;
  for (const TBuiltInRouter &R : BuiltInRouters)
    UIDs.insert(R.UID);
  std::set<int32_t> Expected;
  // UIDs 0 to 28 are in use except 12, then fifteen UIDs above 100, 43 in all. This matches the
  // count the list tests expect.
  for (int32_t UID = 0; UID <= 28; ++UID)
    if (UID != 12)
      Expected.insert(UID);
  for (int32_t UID : {101, 102, 103, 104, 105, 106, 109, 110, 112, 113, 114, 115, 116, 117, 119})
    Expected.insert(UID);
  EXPECT_EQ(UIDs, Expected);
  // The raw table starts with UID 0's entry, independent of the sorting that BuildRouterDefs
  // applies.
  EXPECT_EQ(BuiltInRouters.front().Description, "None");
}

// ---------------------------------------------------------------------------
// The list

TEST(RouterDefs, StartUpSortsTheBuiltIns) {
  const TRouterDefs Defs = BuiltInDefs();
  EXPECT_EQ(Descriptions(Defs), SortedBuiltIns);
}

TEST(RouterDefs, FindByUID) {
  // Each pair ties a UID to the description it must find, covering both the low and the above-100
  // ranges.
  const TRouterDefs Defs = BuiltInDefs();
  const std::pair<int32_t, const char *> Found[] = {{0, "None"},
                                                    {16, "UPnP - Universal Plug and Play"},
                                                    {24, "NetGear FR114P"},
                                                    {101, "Linksys (Cisco)"},
                                                    {119, "Linksys WRT54G PPOE"}};
  for (const auto &[UID, Description] : Found) {
    const TRouterDef *D = Defs.FindByUID(UID);
    ASSERT_NE(D, nullptr) << UID;
    EXPECT_EQ(D->Description, Description);
  }
  // Gaps inside both ranges, values just past each range, and the int32 extremes must all give
  // null rather than a neighbouring entry.
  for (int32_t UID : {12, 29, 64, 100, 107, 108, 111, 118, 120, 1000, -1, INT32_MIN, INT32_MAX})
    EXPECT_EQ(Defs.FindByUID(UID), nullptr) << UID;
}

TEST(RouterDefs, FindByDescriptionFoldsOnlyAsciiLetters) {
  TRouterDefs Defs = BuiltInDefs();
  // Adds UID 150 with a two-byte UTF-8 description, so the lookups below can test bytes above
  // 0x7F.
  Defs.AddBuiltIn(150, "\xC3\x84rger", "\xC3\x84rger", "", "a", "b", false, "", "", "");
  const std::pair<const char *, int32_t> Cases[] = {
      {"none", 0},
      {"NONE", 0},
      {"UPnP - Universal Plug and Play", 16},
      {"netgear fr114p", 24},
      {"linksys (cisco)", 101},
      {"\xC3\x84rger", 150},
      {"\xC3\xA4rger", -1}, // a small umlaut is another byte, not folded
      {"None ", -1},
      {"Non", -1},
      {"", -1},
  };
  for (const auto &[Text, UID] : Cases) {
    const TRouterDef *D = Defs.FindByDescription(Text);
    if (UID < 0) {
      EXPECT_EQ(D, nullptr) << Text;
    } else {
      ASSERT_NE(D, nullptr) << Text;
      EXPECT_EQ(D->UID, UID) << Text;
    }
  }
}

TEST(RouterDefs, AddRouterRefusesTakenUIDOrDescription) {
  // Builds a definition with only UID and Description set, the two fields AddRouter checks for
  // clashes.
  TRouterDefs Defs = BuiltInDefs();
  auto Make = [](int32_t UID, const char *Description) {
    auto Def = std::make_unique<TRouterDef>();
    Def->UID = UID;
    Def->Description = Description;
    return Def;
  };
  // The description clashes with UID 24's description in other letter case. That counts as taken,
  // and -1 means nothing was added.
  EXPECT_EQ(Defs.AddRouter(Make(200, "NETGEAR FR114P")), -1);
  EXPECT_EQ(Defs.AddRouter(Make(24, "Something New")), -1);
  // Both refused additions left the list at its 43 built-ins.
  EXPECT_EQ(Defs.Count(), 43);
  EXPECT_EQ(Defs.FindByDescription("Something New"), nullptr);
  EXPECT_EQ(Defs.FindByUID(200), nullptr);

  // AddRouter returns the new entry's index. It appends at 43, at the end, instead of placing the
  // entry by its sort key.
  EXPECT_EQ(Defs.AddRouter(Make(200, "")), 43);
  // An empty description is allowed once. The second empty one clashes with the first and is
  // refused.
  EXPECT_EQ(Defs.AddRouter(Make(201, "")), -1);
  ASSERT_NE(Defs.FindByDescription(""), nullptr);
  EXPECT_EQ(Defs.FindByDescription("")->UID, 200);
  EXPECT_EQ(Defs.GetRouter(43)->UID, 200);
}

TEST(RouterDefs, GetRouterOutsideTheListRaises) {
  const TRouterDefs Defs = BuiltInDefs();
  // Index 43 is one past the last entry. The message repeats the index as given, even for
  // INT32_MIN.
  for (int32_t Index : {-1, 43, INT32_MIN}) {
    try {
      Defs.GetRouter(Index);
      ADD_FAILURE() << "no error for " << Index;
    } catch (const EListError &E) {
      EXPECT_EQ(std::string(E.what()), "List index out of bounds (" + std::to_string(Index) + ")");
    }
  }
  EXPECT_EQ(Defs.GetRouter(0)->UID, 0);
  // The last index is 42, and it holds UID 16, which the "~~~~~" key sorts to the end.
  EXPECT_EQ(Defs.GetRouter(42)->UID, 16);
}

TEST(RouterDefs, CompareRouterText) {
  struct TCase {
    std::string_view A, B;
    int32_t Result;
  };
  // The result is the difference of the first differing bytes after a-z are raised to A-Z. When
  // one text is a prefix of the other, the result is the difference in length, as with "ab" and
  // "abcd" giving -2. Bytes compare as unsigned values: '~' (0x7E) minus 0xC3 is negative, so a
  // key starting with byte 0xC3 sorts after "~~~~~".
  const TCase Cases[] = {
      {"linksys", "LINKSYS", 0},
      {"", "", 0},
      {"abc", "abd", -1},
      {"Linksys !", "Linksys (Cisco)", '!' - '('},
      {"NetGear !", "Netgear MR814v2", '!' - 'M'},
      {"ab", "abcd", -2},
      {"abcd", "AB", 2},
      {"~~~~~", "\xC3\x84", 0x7E - 0xC3},
      {"[", "a", '[' - 'A'}, // only a-z are folded, so "[" sorts after "A"
      {"\xC3\xA4", "\xC3\x84", 0xA4 - 0x84},
  };
  for (const TCase &C : Cases) {
    EXPECT_EQ(CompareRouterText(C.A, C.B), C.Result) << C.A << " / " << C.B;
    // CompareRouters must give the same result as CompareRouterText on the two SortString fields.
    TRouterDef A, B;
    A.SortString = C.A;
    B.SortString = C.B;
    EXPECT_EQ(CompareRouters(&A, &B), C.Result);
  }
}

TEST(RouterDefs, InitRoutersBuildsTheProcessList) {
  // The test executable has no Routers.xml beside it.
  ASSERT_FALSE(RoutersFileName().empty());
  // The file name is derived from the running executable's folder through /proc/self/exe, on
  // Linux.
  ASSERT_FALSE(fs::exists(RoutersFileName()));
  EXPECT_EQ(fs::path(RoutersFileName()),
            fs::read_symlink("/proc/self/exe").parent_path() / "Routers.xml");
  // Called twice: the process-wide RouterDefs must still hold the 43 built-ins once each in sorted
  // order, not twice over.
  InitRouters();
  InitRouters();
  EXPECT_EQ(Descriptions(RouterDefs), SortedBuiltIns);
}

// ---------------------------------------------------------------------------
// Routers.xml

const std::string FilePrefix = "Reading routers from file failed:  ";

// Writes the UTF-16LE byte order mark, then each input byte followed by a zero byte. This encodes
// the text correctly only when every byte is ASCII.
std::string Utf16LE(std::string_view Ascii) {
  std::string Out = "\xFF\xFE";
  for (char C : Ascii) {
    Out += C;
    Out += '\0';
  }
  return Out;
}

// Reads each Routers.xml through the start-up sequence and catches what it
// logs: the real log routine writes to a log file named by a registry file of
// this suite's own.
class RoutersFile : public ::testing::Test {
protected:
  // Runs once for all RoutersFile tests. It writes a registry file that points the log to brv.log
  // in a temporary folder, then names that registry file in BRV_REGISTRY for as long as the
  // TScopedEnv object lives.
  static void SetUpTestSuite() {
    Folder = new TTempDir;
    WriteFile(Folder->File("registry.reg"), "Windows Registry Editor Version 5.00\n\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]\n"
                                            "\"LogFileName\"=\"" +
                                                Folder->File("brv.log") +
                                                "\"\n"
                                                "\"LogToFile\"=dword:00000000\n"
                                                "\"LogToEvent\"=dword:00000004\n");
    Registry = new TScopedEnv("BRV_REGISTRY", Folder->File("registry.reg"));
  }
  static void TearDownTestSuite() {
    // The variable is restored before the folder holding the registry file is removed.
    delete Registry;
    delete Folder;
    Registry = nullptr;
    Folder = nullptr;
  }
  // Runs before each test, so each test's log checks start after whatever earlier tests wrote.
  void SetUp() override {
    LogFileName = ""; // the next line loads the log settings from the registry file
    MarkLog();
  }
  // Later log checks look only at entries written after this call.
  void MarkLog() { FLogStart = ReadLogEntries(Folder->File("brv.log")).size(); }

  // The start-up sequence with Content as Routers.xml (no file when nullopt).
  TRouterDefs Load(const std::optional<std::string> &Content) {
    // Each call gets its own new subfolder, so a file from an earlier case is never read by a
    // later one. When Content is nullopt, the folder is left without a Routers.xml.
    const fs::path Dir = Folder->File("case" + std::to_string(++FCase));
    fs::create_directories(Dir);
    if (Content)
      WriteFile(Dir / "Routers.xml", *Content);
    TRouterDefs Defs;
    // BuildRouterDefs reads the file and adds its entries to the built-ins. A failure is logged,
    // not thrown, so the list is returned in either case.
    BuildRouterDefs(Defs, (Dir / "Routers.xml").string());
    return Defs;
  }

  // Exactly one information entry with the file error Message, or none when
  // Message is empty.
  void ExpectLogged(const std::string &Message) const {
    const std::vector<TLogEntry> All = ReadLogEntries(Folder->File("brv.log"));
    // Skips the FLogStart entries already present when MarkLog ran. This fails if the log shrank
    // since then.
    const std::vector<TLogEntry> New(All.begin() + static_cast<ptrdiff_t>(FLogStart), All.end());
    // Nothing at all may have been logged for a file that loaded cleanly or was absent.
    if (Message.empty())
      EXPECT_EQ(New, std::vector<TLogEntry>{});
    else
      EXPECT_EQ(New, (std::vector<TLogEntry>{{1, FilePrefix + Message}}));
  }

  // Shared by all tests of the suite. Created in SetUpTestSuite and deleted in TearDownTestSuite.
  static TTempDir *Folder;
  static TScopedEnv *Registry;
  // Log entry count at the last MarkLog call.
  size_t FLogStart = 0;
  // Counts Load calls in this test, giving each call a fresh subfolder name.
  int FCase = 0;
};

// Definitions of the static members, which stay null outside the suite's lifetime.
TScopedEnv *RoutersFile::Registry = nullptr;
TTempDir *RoutersFile::Folder = nullptr;

// One Routers.xml case: the file content, the expected log message, and the UIDs it must add to
// the 43 built-ins.
struct TFileCase {
  const char *Name;
  std::optional<std::string> Content;
  std::string Message;        // what follows the prefix in the log; empty: no line
  std::vector<int32_t> Added; // UIDs that the file adds
};

// GoogleTest calls PrintTo when it describes a parameter. It prints only the case name instead of
// a dump of the whole file content.
void PrintTo(const TFileCase &C, std::ostream *Os) {
  *Os << C.Name;
}

// Start of the log text for a file that is not well-formed XML. The error number, reason, line and
// column follow it.
const std::string ParseError = "Error loading XML document.  Error number: ";

const TFileCase FileCases[] = {
    {"NoFile", std::nullopt, "", {}},
    {"OtherRoot",
     R"(<Other><Router UID="150" PrecedingString="a" FollowingString="b"/></Other>)",
     "",
     {}},
    {"NoRouterElement", "<?xml version=\"1.0\"?>\n<Routers><Other/>text</Routers>", "", {}},
    {"RouterAtAnotherDepth",
     R"(<Routers><Group><Router UID="150" PrecedingString="a" FollowingString="b"/></Group></Routers>)",
     "",
     {}},
    {"NamesMatchLetterCase",
     R"(<routers><Router UID="150" PrecedingString="a" FollowingString="b"/></routers>)",
     "",
     {}},
    {"EmptyFile",
     "",
     ParseError + "16, Reason: \"No document element found\", Line: 1, Column: 1",
     {}},
    {"OnlyBlanks",
     "  \n  ",
     ParseError + "16, Reason: \"No document element found\", Line: 2, Column: 3",
     {}},
    {"MismatchedEndTag",
     "<Routers>\n  <Router UID=\"150\">\n</Routers>",
     ParseError + "14, Reason: \"Start-end tags mismatch\", Line: 3, Column: 3",
     {}},
    {"UnquotedAttributeAfterCrLfAndUtf8",
     "<Routers>\r\n<!-- \xC3\xA9 -->\r\n  <Router Description=\"Caf\xC3\xA9\" "
     "UID=150/>\r\n"
     "</Routers>\r\n",
     ParseError + "12, Reason: \"Error parsing element attribute\", Line: 3, Column: 34",
     {}},
    {"Utf16WithByteOrderMark",
     Utf16LE("<Routers>\n  <Router UID=150/>\n</Routers>"),
     ParseError + "12, Reason: \"Error parsing element attribute\", Line: 2, Column: 15",
     {}},
    {"Utf8ByteOrderMarkIsNoColumn",
     "\xEF\xBB\xBF<Routers><Router UID=150/></Routers>",
     ParseError + "12, Reason: \"Error parsing element attribute\", Line: 1, Column: 22",
     {}},
    {"SecondTopLevelElement",
     "<Routers/>\n <Routers><Router UID=\"150\" PrecedingString=\"a\" "
     "FollowingString=\"b\"/></Routers>",
     ParseError + "11, Reason: \"Error parsing start element tag\", Line: 2, Column: 2",
     {}},
    {"AttributeGivenTwice",
     "<Routers>\n  <Router UID=\"150\" UID=\"151\" PrecedingString=\"a\" "
     "FollowingString=\"b\"/>\n</Routers>",
     ParseError + "12, Reason: \"Error parsing element attribute\", Line: 2, Column: 3",
     {}},
    {"AttributeTwiceInANestedElement",
     "<Routers>\n  <Router UID=\"150\" PrecedingString=\"a\" FollowingString=\"b\">\n"
     "    <Note a=\"1\" b=\"2\" a=\"3\"/>\n  </Router>\n</Routers>",
     ParseError + "12, Reason: \"Error parsing element attribute\", Line: 3, Column: 5",
     {}},
    // Of two elements with a repeated attribute, the later one is named.
    {"AttributeTwiceInTwoElements",
     "<Routers>\n  <Router UID=\"150\" UID=\"151\" PrecedingString=\"a\" "
     "FollowingString=\"b\"/>\n <Router UID=\"152\" FAURL=\"a\" FAURL=\"b\" "
     "PrecedingString=\"a\" FollowingString=\"b\"/>\n</Routers>",
     ParseError + "12, Reason: \"Error parsing element attribute\", Line: 3, Column: 2",
     {}},
    {"UIDMissing",
     R"(<Routers><Router PrecedingString="a" FollowingString="b"/></Routers>)",
     "'' is not a valid integer value",
     {}},
    {"UIDEmpty",
     R"(<Routers><Router UID="" PrecedingString="a" FollowingString="b"/></Routers>)",
     "'' is not a valid integer value",
     {}},
    {"UIDNotANumber",
     R"(<Routers><Router UID="abc" PrecedingString="a" FollowingString="b"/></Routers>)",
     "'abc' is not a valid integer value",
     {}},
    {"UIDAttributeInSmallLetters",
     R"(<Routers><Router uid="150" PrecedingString="a" FollowingString="b"/></Routers>)",
     "'' is not a valid integer value",
     {}},
    {"UID100",
     R"(<Routers><Router UID="100" PrecedingString="a" FollowingString="b"/></Routers>)",
     "UID must be greater than 100.",
     {}},
    {"UIDNegative",
     R"(<Routers><Router UID="-150" PrecedingString="a" FollowingString="b"/></Routers>)",
     "UID must be greater than 100.",
     {}},
    {"UIDCheckedBeforeTheExpressions",
     R"(<Routers><Router UID="$64"/></Routers>)",
     "UID must be greater than 100.",
     {}},
    {"PrecedingMissing",
     R"(<Routers><Router UID="150" FollowingString="b"/></Routers>)",
     "Both \"PrecedingString\" and \"FollowingString\" must be specified.",
     {}},
    {"FollowingEmpty",
     R"(<Routers><Router UID="150" PrecedingString="a" FollowingString=""/></Routers>)",
     "Both \"PrecedingString\" and \"FollowingString\" must be specified.",
     {}},
    {"FormsNotABoolean",
     R"(<Routers><Router UID="150" PrecedingString="a" FollowingString="b" UseFormsAuthentication="yes"/></Routers>)",
     "'yes' is not a valid boolean value",
     {}},
    {"ThirdOfFiveFails",
     R"(<Routers>
  <Router UID="150" Description="First" PrecedingString="a" FollowingString="b"/>
  <Router UID="151" Description="Second" PrecedingString="a" FollowingString="b"/>
  <Router UID="152" Description="Third" PrecedingString="a"/>
  <Router UID="153" Description="Fourth" PrecedingString="a" FollowingString="b"/>
  <Router UID="154" Description="Fifth" PrecedingString="a" FollowingString="b"/>
</Routers>)",
     "Both \"PrecedingString\" and \"FollowingString\" must be specified.",
     {150, 151}},
};

// Combines the file-based fixture with a TFileCase parameter, so each case gets a fresh log mark
// and its own subfolder.
class RoutersFileCase : public RoutersFile, public ::testing::WithParamInterface<TFileCase> {};

TEST_P(RoutersFileCase, AddsAndLogs) {
  const TFileCase &C = GetParam();
  // Content nullopt writes no file, which covers the missing-file case.
  const TRouterDefs Defs = Load(C.Content);
  ExpectLogged(C.Message);
  // Only the listed UIDs may be added on top of the 43 built-ins, whatever else the file held.
  EXPECT_EQ(Defs.Count(), 43 + static_cast<int32_t>(C.Added.size()));
  for (int32_t UID : C.Added)
    EXPECT_NE(Defs.FindByUID(UID), nullptr) << UID;
  // Sorted also when the file failed.
  for (int32_t I = 1; I < Defs.Count(); ++I)
    EXPECT_LE(CompareRouters(Defs.GetRouter(I - 1), Defs.GetRouter(I)), 0) << I;
}

// Each case is named by its Name field, which consists only of characters allowed in test names.
INSTANTIATE_TEST_SUITE_P(Cases, RoutersFileCase, ::testing::ValuesIn(FileCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(RoutersFile, AFolderOfThatNameCountsAsNoFile) {
  const fs::path Dir = fs::path(Folder->File("folder"));
  // Creates a directory at the file's path. A folder named Routers.xml must be treated as no file:
  // no log entry and only the built-ins.
  fs::create_directories(Dir / "Routers.xml");
  TRouterDefs Defs;
  BuildRouterDefs(Defs, (Dir / "Routers.xml").string());
  ExpectLogged("");
  EXPECT_EQ(Defs.Count(), 43);
}

TEST_F(RoutersFile, AdditionsJoinTheSortedList) {
  // In this raw string, "\r\n" in an attribute is a backslash and a letter, not CR LF. Entities
  // such as &lt; and &amp; are decoded to their characters. The Unknown attribute, the child
  // element and the stray text are ignored. "$78" is hexadecimal, 7 × 16 + 8 = 120, which is why
  // the entry is later looked up by UID 120.
  const TRouterDefs Defs = Load(R"(<?xml version="1.0" encoding="UTF-8"?>
<Routers>
  <Router UID="101" Description="Taken UID" PrecedingString="a" FollowingString="b"/>
  <Router UID="107" Description="Cisco 800" DefaultURL="http://10.1.1.1/status"
          PrecedingString="(?i)IP:\r\n" FollowingString="&lt;/td&gt;" Unknown="x">
    <Child Description="ignored"/>text
  </Router>
  <Router UID="$78" Description="Zyxel P-660" SortString="Zyxel" PrecedingString="p"
          FollowingString="f" UseFormsAuthentication="TRUE" FAMethod="Get"
          FAURL="http://10.1.1.1/login" FAParameters="user=a&amp;pw=b"/>
  <Router UID="121" PrecedingString="p" FollowingString="f"/>
  <Router UID="122" PrecedingString="p" FollowingString="f"/>
  <Router UID="123" Description="linksys wrt54g" PrecedingString="p" FollowingString="f"/>
  <Router UID="124" Description="Empty Key" SortString="" PrecedingString="p" FollowingString="f"/>
  <Router UID="125" Description="&#xC4;rger" PrecedingString="p" FollowingString="f"/>
</Routers>
)");
  // All entries here either load or are dropped quietly, because a clash with a taken UID or
  // description is not logged.
  ExpectLogged("");

  const TRouterDef *Cisco = Defs.FindByUID(107);
  ASSERT_NE(Cisco, nullptr);
  EXPECT_EQ(Cisco->Description, "Cisco 800");
  // With no SortString attribute, the key copies the Description.
  EXPECT_EQ(Cisco->SortString, "Cisco 800");
  EXPECT_EQ(Cisco->DefaultURL, "http://10.1.1.1/status");
  EXPECT_EQ(Cisco->PrecedingString, "(?i)IP:\\r\\n");
  EXPECT_EQ(Cisco->FollowingString, "</td>");
  EXPECT_FALSE(Cisco->UseFormsAuthentication);
  // With no FAMethod attribute, the method is "Post", even when forms authentication is off.
  EXPECT_EQ(Cisco->FAMethod, "Post");
  EXPECT_EQ(Cisco->FAURL, "");
  EXPECT_EQ(Cisco->FAParameters, "");

  // Looked up as 120, the decimal value of the attribute text "$78".
  const TRouterDef *Zyxel = Defs.FindByUID(120);
  ASSERT_NE(Zyxel, nullptr);
  EXPECT_EQ(Zyxel->SortString, "Zyxel");
  EXPECT_TRUE(Zyxel->UseFormsAuthentication);
  EXPECT_EQ(Zyxel->FAMethod, "Get");
  EXPECT_EQ(Zyxel->FAURL, "http://10.1.1.1/login");
  EXPECT_EQ(Zyxel->FAParameters, "user=a&pw=b");

  // Only UID and the expressions: the defaults; a second such element finds
  // "User Defined" taken.
  const TRouterDef *User = Defs.FindByUID(121);
  ASSERT_NE(User, nullptr);
  EXPECT_EQ(User->Description, "User Defined");
  EXPECT_EQ(User->SortString, "User Defined");
  EXPECT_EQ(User->DefaultURL, "");
  EXPECT_FALSE(User->UseFormsAuthentication);
  EXPECT_EQ(User->FAMethod, "Post");
  // UID 122 brings neither a Description nor a SortString, so it also gets "User Defined". That
  // description is already taken by 121, so 122 is dropped.
  EXPECT_EQ(Defs.FindByUID(122), nullptr);
  // A taken UID, or a built-in Description in other letters, is dropped.
  EXPECT_EQ(Defs.FindByUID(101)->Description, "Linksys (Cisco)");
  // The UID 101 element is dropped whole: its description is not added under any UID.
  EXPECT_EQ(Defs.FindByDescription("Taken UID"), nullptr);
  // "linksys wrt54g" equals UID 22's description apart from letter case, so UID 123 is dropped and
  // the lookup still finds 22.
  EXPECT_EQ(Defs.FindByUID(123), nullptr);
  EXPECT_EQ(Defs.FindByDescription("linksys wrt54g")->UID, 22);
  // The character reference for U+00C4 is stored as its two UTF-8 bytes, the same bytes as the
  // escaped literal.
  EXPECT_EQ(Defs.FindByUID(125)->Description, "\xC3\x84rger");

  // The empty key sorts with None at the front; a key beginning above "~"
  // sorts after UPnP.
  std::vector<std::string> Order = Descriptions(Defs);
  // 43 built-ins plus UIDs 107, 120, 121, 124 and 125. UIDs 101, 122 and 123 were refused.
  ASSERT_EQ(Order.size(), 48u);
  // An explicit SortString="" gives the same empty key as UID 0, and equal keys have no fixed
  // order between them, so either order is accepted.
  EXPECT_TRUE((Order[0] == "None" && Order[1] == "Empty Key") ||
              (Order[0] == "Empty Key" && Order[1] == "None"));
  Order.erase(Order.begin(), Order.begin() + 2);
  // Starts from the built-in order without its first entry, then inserts each addition where its
  // key falls between the built-in keys.
  std::vector<std::string> Expected(SortedBuiltIns.begin() + 1, SortedBuiltIns.end());
  auto InsertBefore = [&](const std::string &Before, const std::string &Description) {
    Expected.insert(std::find(Expected.begin(), Expected.end(), Before), Description);
  };
  InsertBefore("D-Link DI-604", "Cisco 800");
  // The key "User Defined" sorts before the first "USR" key because 'E' is below 'R' at the second
  // letter.
  InsertBefore("USR 8000A", "User Defined");
  InsertBefore("UPnP - Universal Plug and Play", "Zyxel P-660");
  // The key's first byte 0xC3 is above '~', so this entry sorts after the "~~~~~" key and comes
  // last.
  Expected.push_back("\xC3\x84rger");
  EXPECT_EQ(Order, Expected);
}

// A Router element with a quarter of a million attributes besides its own:
// read whole when all names differ, refused when the last one repeats one.
TEST_F(RoutersFile, AnElementWithVeryManyAttributes) {
  // 250000 extra attributes named x0 to x249999, all with distinct names and empty values.
  std::string Many;
  constexpr int Count = 250000;
  for (int I = 0; I < Count; ++I)
    Many += " x" + std::to_string(I) + "=\"\"";
  const std::string Head = "<Routers>\n <Router UID=\"150\" PrecedingString=\"a\" "
                           "FollowingString=\"b\"";

  // With all names distinct, the element loads and UID 150 is added, showing that attribute count
  // alone does not make the element fail.
  const TRouterDefs Whole = Load(Head + Many + "/>\n</Routers>");
  ExpectLogged("");
  EXPECT_NE(Whole.FindByUID(150), nullptr);

  // A fresh mark before the second load, so only that load's log entry is compared.
  MarkLog();
  const TRouterDefs Refused = Load(Head + Many + " x0=\"again\"/>\n</Routers>");
  ExpectLogged(ParseError + "12, Reason: \"Error parsing element attribute\", Line: 2, Column: 2");
  EXPECT_EQ(Refused.FindByUID(150), nullptr);
}

// Checks how UID and UseFormsAuthentication texts are read. A UID may have a leading blank or '+',
// and '$', "0x" or 'X' mark hexadecimal: "$96" is 9 × 16 + 6 = 150. A trailing blank, an inner
// blank, or a value outside int32 is refused. The boolean takes True or False in any letter case,
// or a number, where any nonzero value such as -1, " 2 " or "1.5e3" is true.
TEST_F(RoutersFile, NumberTexts) {
  struct TCase {
    const char *UID;
    const char *Forms;
    int32_t ExpectUID; // 0: the file fails with Error
    bool ExpectForms;
    const char *Error;
  };
  // "-$96" reads as -150, so it fails the greater-than-100 check instead of being refused as text.
  // "2147483647" is accepted as INT32_MAX.
  const TCase Cases[] = {
      {"150", "True", 150, true, nullptr},
      {" 150", "true", 150, true, nullptr},
      {"+150", "1", 150, true, nullptr},
      {"$96", "0", 150, false, nullptr},
      {"0x96", "False", 150, false, nullptr},
      {"X96", "fAlSe", 150, false, nullptr},
      {"2147483647", "-1", INT32_MAX, true, nullptr},
      {"150", "0.0", 150, false, nullptr},
      {"150", " 2 ", 150, true, nullptr},
      {"150", "1.5e3", 150, true, nullptr},
      {"2147483648", "1", 0, false, "'2147483648' is not a valid integer value"},
      {"-2147483649", "1", 0, false, "'-2147483649' is not a valid integer value"},
      {"$80000000", "1", 0, false, "'$80000000' is not a valid integer value"},
      {"-$96", "1", 0, false, "UID must be greater than 100."},
      {"150 ", "1", 0, false, "'150 ' is not a valid integer value"},
      {"1 50", "1", 0, false, "'1 50' is not a valid integer value"},
      {"0x", "1", 0, false, "'0x' is not a valid integer value"},
      {"-", "1", 0, false, "'-' is not a valid integer value"},
      {"150", "", 0, false, "'' is not a valid boolean value"},
      {"150", "T", 0, false, "'T' is not a valid boolean value"},
      {"150", "$1", 0, false, "'$1' is not a valid boolean value"},
      {"150", "1e", 0, false, "'1e' is not a valid boolean value"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.UID) + " / " + C.Forms);
    MarkLog();
    // Every case writes a one-element file into a fresh subfolder through Load, after a fresh
    // MarkLog.
    const TRouterDefs Defs = Load(std::string("<Routers><Router UID=\"") + C.UID +
                                  "\" PrecedingString=\"a\" FollowingString=\"b\" "
                                  "UseFormsAuthentication=\"" +
                                  C.Forms + "\"/></Routers>");
    ExpectLogged(C.Error ? C.Error : "");
    // A failed case must leave only the 43 built-ins. The check then moves to the next case, since
    // no UID exists to look up.
    if (C.Error) {
      EXPECT_EQ(Defs.Count(), 43);
      continue;
    }
    const TRouterDef *D = Defs.FindByUID(C.ExpectUID);
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(D->UseFormsAuthentication, C.ExpectForms);
  }
}

} // namespace
