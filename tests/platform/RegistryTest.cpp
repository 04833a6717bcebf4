// The registry calls and TRegistry on a real registry file in a temporary
// folder: values of each type, names, enumeration order, deletes, access.
#include "platform/Registry.h"

#include "support/TestRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// Fixture for the raw registry calls. StoreText, WriteStore, StoreName, SetDword, EnumValueNames
// and Dir come from the TRegistryFile base, so each test reads and edits the registry file that
// base provides.
class RegistryTest : public ::testing::Test, protected TRegistryFile {
protected:
  // A key opened with full access, created when missing.
  HKEY Create(const char *Path) {
    HKEY Key = nullptr;
    // Uses EXPECT_EQ rather than ASSERT_EQ because a gtest ASSERT cannot be used in a function
    // that returns a value; on failure the test is marked failed and nullptr is returned.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key,
                             nullptr),
              ERROR_SUCCESS);
    return Key;
  }

  // Passes Value.size() + 1 so the terminating NUL is stored with the text: "hello" becomes 6
  // bytes, the size SizeProbeAndShortBuffer reads back. Callers pass REG_EXPAND_SZ for expandable
  // text.
  static LONG SetString(HKEY Key, const char *Name, const std::string &Value, DWORD Type = REG_SZ) {
    return RegSetValueEx(Key, Name, 0, Type, reinterpret_cast<const BYTE *>(Value.c_str()),
                         static_cast<DWORD>(Value.size() + 1));
  }

  // Type and bytes of a value, through the size probe.
  static LONG Query(HKEY Key, const char *Name, DWORD &Type, std::string &Data) {
    DWORD Size = 0;
    // The first call has a null buffer and only asks for the size; any result other than
    // ERROR_SUCCESS (0), such as ERROR_FILE_NOT_FOUND for a missing name, is handed back as is and
    // Data is left untouched.
    if (LONG R = RegQueryValueEx(Key, Name, nullptr, &Type, nullptr, &Size))
      return R;
    Data.assign(Size, '\0');
    LONG R =
        RegQueryValueEx(Key, Name, nullptr, &Type, reinterpret_cast<BYTE *>(Data.data()), &Size);
    // Trims Data to the size the second call reports, so it holds exactly the value's bytes, final
    // NUL included.
    Data.resize(Size);
    return R;
  }
};

// One value type per case: Data is written with its exact length and no NUL added, FileLine must
// then appear as a whole line of the file, and Queried must come back on a fresh read. The two
// differ where the store adds a final NUL to text written without one: the three bytes %A% come
// back as four.
struct TTypeCase {
  const char *What;
  DWORD Type;
  std::string Data;     // as RegSetValueEx takes it
  std::string Queried;  // as RegQueryValueEx gives it back
  std::string FileLine; // the value's line in the file
};

TEST_F(RegistryTest, EachTypeRoundTripsThroughTheFileInExportForm) {
  const std::string Expand = "%SystemRoot%\\x";
  // The cases also pin the form the file uses: text with CR LF goes out as hex(1) instead of
  // quoted, text that is not valid UTF-8 stays quoted byte for byte, and a backslash or quote
  // inside quoted text gets a backslash before it.
  const TTypeCase Cases[] = {
      {"plain text", REG_SZ, std::string("a \\ b \" c\0", 10), std::string("a \\ b \" c\0", 10),
       "\"V\"=\"a \\\\ b \\\" c\""},
      {"empty text", REG_SZ, std::string(1, '\0'), std::string(1, '\0'), "\"V\"=\"\""},
      {"dword", REG_DWORD, std::string("\x0a\0\0\0", 4), std::string("\x0a\0\0\0", 4),
       "\"V\"=dword:0000000a"},
      {"dword all bits", REG_DWORD, "\xff\xff\xff\xff", "\xff\xff\xff\xff", "\"V\"=dword:ffffffff"},
      {"expandable text", REG_EXPAND_SZ, "%A%", std::string("%A%\0", 4),
       "\"V\"=hex(2):25,00,41,00,25,00,00,00"},
      {"binary", REG_BINARY, std::string("\x01\x00\xfe", 3), std::string("\x01\x00\xfe", 3),
       "\"V\"=hex:01,00,fe"},
      {"text with line breaks", REG_SZ, "a\r\nb", std::string("a\r\nb\0", 5),
       "\"V\"=hex(1):61,00,0d,00,0a,00,62,00,00,00"},
      {"text that is not UTF-8", REG_SZ, "\xe9t\xc3\xa9", std::string("\xe9t\xc3\xa9\0", 5),
       "\"V\"=\"\xe9t\xc3\xa9\""},
      {"list of names", REG_MULTI_SZ, std::string("Tcpip\0\xc3\xa9\0\0", 10),
       std::string("Tcpip\0\xc3\xa9\0\0", 10),
       "\"V\"=hex(7):54,00,63,00,70,00,69,00,70,00,00,00,e9,00,00,00,00,00"},
  };
  for (const TTypeCase &C : Cases) {
    SCOPED_TRACE(C.What);
    HKEY Key = Create("SOFTWARE\\Test");
    ASSERT_EQ(RegSetValueEx(Key, "V", 0, C.Type, reinterpret_cast<const BYTE *>(C.Data.data()),
                            static_cast<DWORD>(C.Data.size())),
              ERROR_SUCCESS);
    // Closed before the file is read, since a handle's changes reach the file only when it closes,
    // as ChangesReachTheFileAtCloseInTheOrderTheProcessMadeThem shows.
    RegCloseKey(Key);
    // A newline on each side makes only a whole line match, not one that merely starts with the
    // expected text.
    EXPECT_NE(StoreText().find("\n" + C.FileLine + "\n"), std::string::npos) << StoreText();

    // Read back by a fresh handle, and from a copy of the text written anew
    // so that the parse (not a cache) gives it.
    WriteStore(StoreText() + "\n");
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &Key), ERROR_SUCCESS);
    DWORD Type = 0;
    std::string Data;
    ASSERT_EQ(Query(Key, "V", Type, Data), ERROR_SUCCESS);
    EXPECT_EQ(Type, C.Type);
    EXPECT_EQ(Data, C.Queried);
    RegCloseKey(Key);
  }
}

TEST_F(RegistryTest, ExpandableTextWithNonAsciiLettersIsUtf16InTheFile) {
  HKEY Key = Create("SOFTWARE\\Test");
  // Six UTF-8 bytes go in and SetString adds the NUL, so seven come back at the query below; in
  // the file the text is eight bytes of UTF-16LE, since the four-byte sequence needs a surrogate
  // pair.
  ASSERT_EQ(SetString(Key, "P", "\xc3\xa9\xf0\x9f\x98\x80", REG_EXPAND_SZ), ERROR_SUCCESS);
  // RegFlushKey writes the change while Key stays open, so the file can be checked and the same
  // handle queried afterwards.
  ASSERT_EQ(RegFlushKey(Key), ERROR_SUCCESS);
  EXPECT_NE(StoreText().find("\"P\"=hex(2):e9,00,3d,d8,00,de,00,00\n"), std::string::npos);
  DWORD Type = 0;
  std::string Data;
  ASSERT_EQ(Query(Key, "P", Type, Data), ERROR_SUCCESS);
  EXPECT_EQ(Data, std::string("\xc3\xa9\xf0\x9f\x98\x80\0", 7));
  RegCloseKey(Key);
}

// Values typed into the file by hand, and lists in the 8-bit form that
// earlier versions wrote, read the same before and after the file is saved
// again; the save writes every list as UTF-16LE. Bytes that are no valid
// UTF-16 text, or a text without its final NUL, are written back as read
// until the program sets the value.
TEST_F(RegistryTest, HandWrittenValuesKeepTheirBytesThroughASave) {
  // Shared by OldList's saved form and WideList's typed and saved forms, so the 8-bit list and the
  // UTF-16LE list of the same names end up as one and the same line.
  const std::string Wide = "hex(7):54,00,63,00,70,00,69,00,70,00,00,00,00,00";
  // Quoted lines with a NUL inside (Nul, NulAtTheEnd) are saved as hex(1); the 8-bit lists OldList
  // and OldListOfEvenLength are saved widened to UTF-16LE; LoneSurrogate, OddList, NoFinalNul and
  // EscapedBytesOfUtf8 are saved as typed even where the query shows other bytes, e.g. NoFinalNul
  // reads back with a NUL added.
  struct {
    const char *Name;
    std::string Line;    // as typed
    std::string Queried; // as RegQueryValueEx gives it
    std::string Saved;   // as the save writes it
  } const Cases[] = {
      {"Nul", std::string("\"a\0b\"", 5), std::string("a\0b\0", 4),
       "hex(1):61,00,00,00,62,00,00,00"},
      {"NulAtTheEnd", std::string("\"a\0\"", 4), std::string("a\0\0", 3),
       "hex(1):61,00,00,00,00,00"},
      {"NulInHex", "hex(2):25,00,00,00,41,00,00,00", std::string("%\0A\0", 4),
       "hex(2):25,00,00,00,41,00,00,00"},
      {"OldList", "hex(7):54,63,70,69,70,00,00", std::string("Tcpip\0\0", 7), Wide},
      {"OldListOfEvenLength", "hex(7):61,62,63,00,64,65,00,00", std::string("abc\0de\0\0", 8),
       "hex(7):61,00,62,00,63,00,00,00,64,00,65,00,00,00,00,00"},
      {"OldNotUtf8", "hex(7):e9,00,00", std::string("\xe9\0\0", 3), "hex(7):e9,dc,00,00,00,00"},
      {"WideList", Wide, std::string("Tcpip\0\0", 7), Wide},
      {"WideListWithOneNul", "hex(7):41,00,00,00", std::string("A\0", 2), "hex(7):41,00,00,00"},
      {"OddList", "hex(7):02,a0,00", std::string("\x02\xa0\0", 3), "hex(7):02,a0,00"},
      {"LoneSurrogate", "hex(1):00,d8,41,00,00,00",
       std::string("\xef\xbf\xbd"
                   "A\0",
                   5),
       "hex(1):00,d8,41,00,00,00"},
      {"NoFinalNul", "hex(2):41,00", std::string("A\0", 2), "hex(2):41,00"},
      {"EscapedBytesOfUtf8", "hex(7):c3,dc,a9,dc,00,00,00,00", std::string("\xc3\xa9\0\0", 4),
       "hex(7):c3,dc,a9,dc,00,00,00,00"},
  };
  std::string Text =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n";
  for (const auto &C : Cases)
    Text += std::string("\"").append(C.Name) + "\"=" + C.Line + "\n";
  WriteStore(Text);

  // Opens a fresh read handle on each call; an ASSERT inside the lambda only leaves the lambda, so
  // the test still runs its later checks.
  auto ExpectValues = [&](const char *When) {
    SCOPED_TRACE(When);
    HKEY Key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &Key), ERROR_SUCCESS);
    for (const auto &C : Cases) {
      DWORD Type = 0;
      std::string Data;
      ASSERT_EQ(Query(Key, C.Name, Type, Data), ERROR_SUCCESS) << C.Name;
      EXPECT_EQ(Data, C.Queried) << C.Name;
    }
    RegCloseKey(Key);
  };
  ExpectValues("as typed");

  HKEY Key = Create("SOFTWARE\\Test");
  // Setting an unrelated value and closing the key saves the whole file, which rewrites every
  // hand-typed value in its saved form; the loop below checks each against Saved.
  ASSERT_EQ(SetDword(Key, "Other", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(Key), ERROR_SUCCESS);
  for (const auto &C : Cases)
    EXPECT_NE(StoreText().find("\n\"" + std::string(C.Name) + "\"=" + C.Saved + "\n"),
              std::string::npos)
        << C.Name << "\n"
        << StoreText();
  // Parsed anew, not taken from what the process remembers.
  WriteStore(StoreText() + "\n");
  ExpectValues("saved");

  // A value that the program sets is written from its text.
  Key = Create("SOFTWARE\\Test");
  // SetString adds a NUL, so the value becomes B plus a NUL unit, four bytes of UTF-16LE, and
  // replaces the typed bytes that had no final NUL.
  ASSERT_EQ(SetString(Key, "NoFinalNul", "B", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(Key), ERROR_SUCCESS);
  EXPECT_NE(StoreText().find("\n\"NoFinalNul\"=hex(2):42,00,00,00\n"), std::string::npos)
      << StoreText();
}

TEST_F(RegistryTest, HandWrittenFileReadsWithContinuedHexAndDefaultValue) {
  // The text carries a byte order mark, CRLF line ends, a comment line, @ for the default value, a
  // hex line continued by a trailing backslash, and DWORD in capitals with a short hex number;
  // each must parse.
  WriteStore("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
             "; a comment\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]\r\n"
             "@=\"default\"\r\n"
             "\"Path\"=hex(2):25,00,54,00,\\\r\n"
             "  4d,00,50,00,25,00,00,00\r\n"
             "\"Count\"=DWORD:1F\r\n"
             "\r\n"
             "[HKEY_CLASSES_ROOT\\CLSID\\{X}]\r\n"
             "\"Name\"=\"classes\"\r\n");
  HKEY Key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tamsorin\\Brisvane", 0, KEY_READ, &Key),
            ERROR_SUCCESS);
  DWORD Type = 0;
  std::string Data;
  // A null name reads the default value, the one written as @.
  ASSERT_EQ(Query(Key, nullptr, Type, Data), ERROR_SUCCESS);
  EXPECT_EQ(Data, std::string("default\0", 8));
  ASSERT_EQ(Query(Key, "Path", Type, Data), ERROR_SUCCESS);
  EXPECT_EQ(Type, REG_EXPAND_SZ);
  EXPECT_EQ(Data, std::string("%TMP%\0", 6));
  // Lower-case "count" finds "Count"; the DWORD 1F comes back as four little-endian bytes, 1f 00
  // 00 00.
  ASSERT_EQ(Query(Key, "count", Type, Data), ERROR_SUCCESS);
  EXPECT_EQ(Data, std::string("\x1f\0\0\0", 4));
  RegCloseKey(Key);

  // HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{X}", 0, KEY_READ, &Key), ERROR_SUCCESS);
  ASSERT_EQ(Query(Key, "Name", Type, Data), ERROR_SUCCESS);
  EXPECT_EQ(Data, std::string("classes\0", 8));
  RegCloseKey(Key);
  // The same key opens under HKEY_LOCAL_MACHINE\SOFTWARE\Classes, so a section written for
  // HKEY_CLASSES_ROOT lands in that branch.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{X}", 0, KEY_READ, &Key),
            ERROR_SUCCESS);
  RegCloseKey(Key);
}

TEST_F(RegistryTest, MissingStoreIsEmptyAndFirstWriteCreatesFolderAndPrivateFile) {
  TScopedEnv Deep("BRV_REGISTRY", Dir.File("a/b/registry.reg"));
  HKEY Key = nullptr;
  // With no file there is no SOFTWARE key, yet the root itself opens through a null subkey and has
  // no values.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &Key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &Key), ERROR_SUCCESS);
  EXPECT_EQ(EnumValueNames(Key), std::vector<std::string>{});
  RegCloseKey(Key);

  DWORD Disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Deep", 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &Key, &Disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(Disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(Key);
  // Masking with 07777 keeps only the permission bits of st_mode; 0600 means owner read and write
  // alone.
  struct stat St {};
  ASSERT_EQ(stat(Dir.File("a/b/registry.reg").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u);

  // Other letter case and KEY_READ still find the key made above, and the disposition tells it was
  // opened, not created.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\NEW\\deep", 0, nullptr, 0, KEY_READ,
                           nullptr, &Key, &Disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(Disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(Key);
}

TEST_F(RegistryTest, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling) {
  HKEY Key = Create("SOFTWARE\\MixedCase");
  ASSERT_EQ(SetDword(Key, "ValueName", 1), ERROR_SUCCESS);
  // Differs from the first name only in case, so it replaces the value (read back as 2 below)
  // while the name keeps its first spelling.
  ASSERT_EQ(SetDword(Key, "VALUENAME", 2), ERROR_SUCCESS);
  EXPECT_EQ(EnumValueNames(Key), std::vector<std::string>{"ValueName"});
  RegCloseKey(Key);

  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\MIXEDCASE", 0, KEY_READ, &Key),
            ERROR_SUCCESS);
  DWORD Type = 0;
  std::string Data;
  ASSERT_EQ(Query(Key, "valuename", Type, Data), ERROR_SUCCESS);
  EXPECT_EQ(Data, std::string("\x02\0\0\0", 4));
  RegCloseKey(Key);

  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &Key), ERROR_SUCCESS);
  char Name[256];
  DWORD Size = sizeof Name;
  // On success Size holds the name's length without its NUL, which is why the string is built from
  // Name and Size.
  ASSERT_EQ(RegEnumKeyEx(Key, 0, Name, &Size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(Name, Size), "MixedCase");
  RegCloseKey(Key);
}

TEST_F(RegistryTest, ValuesEnumerateInCreationOrderAndKeysByName) {
  HKEY Key = Create("SOFTWARE\\Order");
  for (const char *Name : {"Zeta", "alpha", "Mid", "-1", "3"})
    ASSERT_EQ(SetDword(Key, Name, 1), ERROR_SUCCESS);
  // An overwrite keeps the value's place; a delete followed by a new set puts it at the end, hence
  // Zeta, alpha, -1, 3, mid.
  ASSERT_EQ(SetDword(Key, "ALPHA", 5), ERROR_SUCCESS); // stays in its place
  ASSERT_EQ(RegDeleteValue(Key, "Mid"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(Key, "mid", 1), ERROR_SUCCESS); // new again: at the end
  EXPECT_EQ(EnumValueNames(Key), (std::vector<std::string>{"Zeta", "alpha", "-1", "3", "mid"}));
  // Subkeys made as b, C, a enumerate as a, b, C: sorted by name with case ignored, since a
  // byte-wise order would put C first.
  for (const char *Name : {"b", "C", "a"})
    RegCloseKey(Create((std::string("SOFTWARE\\Order\\") + Name).c_str()));

  std::vector<std::string> Keys;
  char Name[256];
  DWORD Size = sizeof Name;
  // Size is reset on each step because a successful call replaces it with the name's length; the
  // loop ends at the first non-zero result.
  for (DWORD I = 0; RegEnumKeyEx(Key, I, Name, &Size, nullptr, nullptr, nullptr, nullptr) == 0;
       ++I, Size = sizeof Name)
    Keys.emplace_back(Name, Size);
  EXPECT_EQ(Keys, (std::vector<std::string>{"a", "b", "C"}));
  Size = sizeof Name;
  EXPECT_EQ(RegEnumKeyEx(Key, 3, Name, &Size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  // One byte cannot hold Zeta and its NUL, so the value enumeration reports ERROR_MORE_DATA.
  Size = 1;
  EXPECT_EQ(RegEnumValue(Key, 0, Name, &Size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(Key);
}

TEST_F(RegistryTest, SizeProbeAndShortBuffer) {
  HKEY Key = Create("SOFTWARE\\Test");
  ASSERT_EQ(SetString(Key, "S", "hello"), ERROR_SUCCESS);
  DWORD Size = 0;
  DWORD Type = 0;
  ASSERT_EQ(RegQueryValueEx(Key, "S", nullptr, &Type, nullptr, &Size), ERROR_SUCCESS);
  EXPECT_EQ(Size, 6u);
  EXPECT_EQ(Type, REG_SZ);
  BYTE Small[3];
  Size = sizeof Small;
  // A three-byte buffer is too small: the call fails with ERROR_MORE_DATA and sets Size to the 6
  // bytes needed.
  EXPECT_EQ(RegQueryValueEx(Key, "S", nullptr, nullptr, Small, &Size), ERROR_MORE_DATA);
  EXPECT_EQ(Size, 6u);
  EXPECT_EQ(RegQueryValueEx(Key, "Missing", nullptr, nullptr, nullptr, &Size),
            ERROR_FILE_NOT_FOUND);
  BYTE Three[3] = {};
  EXPECT_EQ(RegSetValueEx(Key, "D", 0, REG_DWORD, Three, 3), ERROR_INVALID_PARAMETER);
  RegCloseKey(Key);
}

TEST_F(RegistryTest, DeleteRefusesKeysWithSubkeysAndTreeDeleteTakesAll) {
  RegCloseKey(Create("SOFTWARE\\Top\\Child\\Grandchild"));
  HKEY Top = Create("SOFTWARE\\Top");
  ASSERT_EQ(SetDword(Top, "V", 1), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteValue(Top, "Missing"), ERROR_FILE_NOT_FOUND);
  // Top still has the subkey Child, so a plain delete is refused; RegDeleteKey takes only keys
  // without subkeys.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Top"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing"), ERROR_FILE_NOT_FOUND);
  // A relative path two levels deep is taken from the Top handle; Grandchild goes first so Child
  // has no subkeys left.
  EXPECT_EQ(RegDeleteKey(Top, "Child\\Grandchild"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(Top, "Child"), ERROR_SUCCESS);

  RegCloseKey(Create("SOFTWARE\\Top\\Again\\Deeper"));
  // Without a subkey name the tree delete empties the key and keeps it.
  ASSERT_EQ(RegDeleteTree(Top, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(EnumValueNames(Top), std::vector<std::string>{});
  HKEY Probe = nullptr;
  EXPECT_EQ(RegOpenKeyEx(Top, "Again", 0, KEY_READ, &Probe), ERROR_FILE_NOT_FOUND);

  RegCloseKey(Create("SOFTWARE\\Top\\Again\\Deeper"));
  // With a subkey name the tree delete removes Top itself and all below it, so the second call
  // finds nothing.
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Top"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Top"), ERROR_FILE_NOT_FOUND);
  // The handle still open on the deleted key reports it.
  EXPECT_EQ(SetDword(Top, "V", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(Top);
  EXPECT_EQ(StoreText().find("Top"), std::string::npos);
}

TEST_F(RegistryTest, HandlesKeepTheirRights) {
  RegCloseKey(Create("SOFTWARE\\Test"));
  HKEY Key = nullptr;
  // KEY_READ gives no right to set or delete values or to create subkeys; each is refused with
  // ERROR_ACCESS_DENIED.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &Key), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(Key, "V", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(Key, "V"), ERROR_ACCESS_DENIED);
  HKEY Sub = nullptr;
  EXPECT_EQ(RegCreateKeyEx(Key, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Sub, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(Key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(Key), ERROR_INVALID_HANDLE);
  // The doubled backslash makes an empty path component, which is refused.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Empty", 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &Sub, nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, ChangesReachTheFileAtCloseInTheOrderTheProcessMadeThem) {
  RegCloseKey(Create("SOFTWARE\\Test"));
  // A handle's changes wait for its close; every handle of the process sees
  // them at once.
  HKEY A = Create("SOFTWARE\\Test");
  HKEY B = Create("SOFTWARE\\Test");
  ASSERT_EQ(SetDword(A, "X", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(B, "X", 2), ERROR_SUCCESS);
  // Neither handle has closed, so nothing of X is in the file yet.
  EXPECT_EQ(StoreText().find("\"X\""), std::string::npos);
  DWORD Type = 0;
  std::string Data;
  // A reads 2, the value B set last: all handles of the process share one view.
  ASSERT_EQ(Query(A, "X", Type, Data), ERROR_SUCCESS);
  EXPECT_EQ(Data, std::string("\x02\0\0\0", 4));
  // B's close writes A's earlier change too, so the later value stays.
  ASSERT_EQ(RegCloseKey(B), ERROR_SUCCESS);
  EXPECT_NE(StoreText().find("\"X\"=dword:00000002"), std::string::npos) << StoreText();
  ASSERT_EQ(RegCloseKey(A), ERROR_SUCCESS);
  EXPECT_NE(StoreText().find("\"X\"=dword:00000002"), std::string::npos) << StoreText();

  // A key created through a handle and deleted through the root key before
  // that handle closes stays deleted.
  HKEY New = Create("SOFTWARE\\Test\\New");
  ASSERT_EQ(SetDword(New, "V", 1), ERROR_SUCCESS);
  HKEY Again = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\New", 0, KEY_ALL_ACCESS, &Again),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\New"), ERROR_SUCCESS);
  // The tree delete through the root makes the other open handle on that key report
  // ERROR_KEY_DELETED.
  EXPECT_EQ(SetDword(Again, "V", 2), ERROR_KEY_DELETED);
  // Closing New, the handle that created the key, does not bring the key back into the file.
  EXPECT_EQ(RegCloseKey(New), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(Again), ERROR_SUCCESS);
  EXPECT_EQ(StoreText().find("New"), std::string::npos) << StoreText();
}

TEST_F(RegistryTest, ChangesThatEndWhereTheFileIsLeaveItUntouched) {
  HKEY Key = Create("SOFTWARE\\Test");
  ASSERT_EQ(SetDword(Key, "A", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(Key, "B", 2), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(Key), ERROR_SUCCESS);
  // The inode is compared below: a save that changes the content gives the file a new inode, as
  // the reordered case shows, while no save keeps it.
  struct stat Before {};
  ASSERT_EQ(stat(StoreName().c_str(), &Before), 0);

  // Emptied and filled again with the same values: no new file.
  Key = Create("SOFTWARE\\Test");
  ASSERT_EQ(RegDeleteTree(Key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(Key, "A", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(Key, "B", 2), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(Key), ERROR_SUCCESS);
  struct stat After {};
  ASSERT_EQ(stat(StoreName().c_str(), &After), 0);
  // Same values in the same order as before, so the file is not rewritten.
  EXPECT_EQ(After.st_ino, Before.st_ino);

  // In another order they are a change.
  Key = Create("SOFTWARE\\Test");
  ASSERT_EQ(RegDeleteTree(Key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(Key, "B", 2), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(Key, "A", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(Key), ERROR_SUCCESS);
  ASSERT_EQ(stat(StoreName().c_str(), &After), 0);
  EXPECT_NE(After.st_ino, Before.st_ino);
  // Values are saved in their new creation order, B before A.
  EXPECT_LT(StoreText().find("\"B\""), StoreText().find("\"A\""));
}

TEST_F(RegistryTest, CloseReportsChangesThatCannotBeWritten) {
  HKEY Key = Create("SOFTWARE\\Test");
  ASSERT_EQ(SetDword(Key, "V", 1), ERROR_SUCCESS);
  // A hand edit that breaks the file while the handle is open.
  const std::string Broken = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\n";
  WriteStore(Broken);
  // The pending change cannot be saved into a file that no longer parses, so the close reports
  // ERROR_BADDB and leaves the broken text as it is.
  EXPECT_EQ(RegCloseKey(Key), ERROR_BADDB);
  EXPECT_EQ(StoreText(), Broken);
  // The handle is gone even though its close failed.
  EXPECT_EQ(RegFlushKey(Key), ERROR_INVALID_HANDLE);
}

// --- TRegistry ---------------------------------------------------------------

TEST_F(RegistryTest, TRegistryPathsAreFromTheRootWithBackslashElseRelative) {
  TRegistry Reg;
  EXPECT_EQ(Reg.RootKey(), HKEY_LOCAL_MACHINE);
  // With false OpenKey only opens, so a missing key gives false; with true it creates the key.
  EXPECT_FALSE(Reg.OpenKey("\\SOFTWARE\\Tamsorin", false));
  ASSERT_TRUE(Reg.OpenKey("\\SOFTWARE\\Tamsorin", true));
  // CurrentPath has no leading backslash, while OpenKey needs one to start at the root.
  EXPECT_EQ(Reg.CurrentPath(), "SOFTWARE\\Tamsorin");
  ASSERT_TRUE(Reg.OpenKey("Brisvane", true));
  EXPECT_EQ(Reg.CurrentPath(), "SOFTWARE\\Tamsorin\\Brisvane");
  ASSERT_TRUE(Reg.OpenKey("MonitorIPs", true));
  EXPECT_TRUE(Reg.KeyExists("\\SOFTWARE\\Tamsorin\\Brisvane\\MonitorIPs"));
  // A relative name is looked up under the open key, here MonitorIPs itself, which has no such
  // subkey.
  EXPECT_FALSE(Reg.KeyExists("MonitorIPs")); // relative to MonitorIPs itself
  Reg.CloseKey();
  EXPECT_EQ(Reg.CurrentKey(), nullptr);
  // With no key open, a path without a leading backslash starts at the root key.
  EXPECT_TRUE(Reg.KeyExists("SOFTWARE\\Tamsorin\\Brisvane\\MonitorIPs"));

  ASSERT_TRUE(Reg.OpenKey("\\SOFTWARE\\Tamsorin\\Brisvane", false));
  std::vector<std::string> Names;
  Reg.GetKeyNames(Names);
  EXPECT_EQ(Names, std::vector<std::string>{"MonitorIPs"});
  EXPECT_TRUE(Reg.DeleteKey("MonitorIPs"));
  EXPECT_FALSE(Reg.DeleteKey("MonitorIPs"));
  EXPECT_FALSE(Reg.KeyExists("MonitorIPs"));
}

TEST_F(RegistryTest, TRegistryReadsAndWritesEachKind) {
  TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKey("\\SOFTWARE\\Test", true));
  Reg.WriteString("S", "text");
  Reg.WriteExpandString("E", "%PATH%");
  Reg.WriteInteger("I", -5);
  Reg.WriteBool("B", true);
  Reg.WriteBool("F", false);

  // A second object opened read-only sees the first one's writes at once, without any close.
  TRegistry Other;
  ASSERT_TRUE(Other.OpenKeyReadOnly("\\SOFTWARE\\Test"));
  EXPECT_EQ(Other.ReadString("S"), "text");
  EXPECT_EQ(Other.ReadString("E"), "%PATH%");
  // A missing value reads as an empty string here, whereas ReadInteger on one throws, as the next
  // test shows.
  EXPECT_EQ(Other.ReadString("Missing"), "");
  EXPECT_EQ(Other.ReadInteger("I"), -5);
  EXPECT_TRUE(Other.ReadBool("B"));
  EXPECT_FALSE(Other.ReadBool("F"));
  EXPECT_EQ(Other.GetDataType("S"), TRegDataType::rdString);
  EXPECT_EQ(Other.GetDataType("E"), TRegDataType::rdExpandString);
  EXPECT_EQ(Other.GetDataType("I"), TRegDataType::rdInteger);
  EXPECT_EQ(Other.GetDataType("Missing"), TRegDataType::rdUnknown);
  EXPECT_TRUE(Other.ValueExists("s"));
  EXPECT_FALSE(Other.ValueExists("Missing"));
  std::vector<std::string> Names;
  Other.GetValueNames(Names);
  EXPECT_EQ(Names, (std::vector<std::string>{"S", "E", "I", "B", "F"}));

  EXPECT_TRUE(Reg.DeleteValue("S"));
  EXPECT_FALSE(Reg.DeleteValue("S"));
  EXPECT_FALSE(Other.ValueExists("S"));
}

TEST_F(RegistryTest, TRegistryRaisesTheSystemsMessages) {
  TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKey("\\SOFTWARE\\Test", true));
  Reg.WriteString("Text", "12");
  // Text is 3 bytes with its NUL and LongText 7; the expected messages show the shorter reaching
  // the type check while the longer fails as a read.
  Reg.WriteString("LongText", "123456");
  Reg.WriteInteger("Number", 7);
  struct TCase {
    std::function<void()> Call;
    const char *Message;
  };
  const TCase Cases[] = {
      {[&] { Reg.ReadInteger("Missing"); }, "Failed to get data for 'Missing'"},
      {[&] { Reg.ReadInteger("Text"); }, "Invalid data type for 'Text'"},
      {[&] { Reg.ReadInteger("LongText"); }, "Failed to get data for 'LongText'"},
      {[&] { Reg.ReadBool("Text"); }, "Invalid data type for 'Text'"},
      {[&] { Reg.ReadString("Number"); }, "Invalid data type for 'Number'"},
  };
  // Each call must throw ERegistryException with exactly Message; a normal return records a
  // failure and the loop goes on.
  for (const TCase &C : Cases) {
    try {
      C.Call();
      ADD_FAILURE() << "no exception for " << C.Message;
    } catch (const ERegistryException &E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }

  TRegistry ReadOnly;
  ASSERT_TRUE(ReadOnly.OpenKeyReadOnly("\\SOFTWARE\\Test"));
  try {
    ReadOnly.WriteInteger("Number", 8);
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException &E) {
    EXPECT_STREQ(E.what(), "Failed to set data for 'Number'");
  }
  TRegistry NoKey;
  EXPECT_THROW(NoKey.WriteString("X", "y"), ERegistryException);
}

} // namespace
