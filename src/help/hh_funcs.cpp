/*
 * Gathers helpers for the help layer. The text routines search and replace byte strings while
 * stepping by whole UTF-8 characters, so a match starts only on a character boundary. The folder
 * getters read platform folder queries into buffers and trim trailing slashes. File versions come
 * from a file's version resource, are compared part by part, and are looked up in two release
 * tables sorted newest first to get a display name. ShellOpen builds a command line, starting
 * programs directly and handing documents and addresses to xdg-open, and reports a failure with
 * LastErrorText.
 */
#include "help/hh_funcs.h"

#include "help/HelpLog.h"
#include "help/hh.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TempFile.h"
#include "platform/VersionResource.h"

#include <array>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The length of the UTF-8 character that begins with Lead (1 for a byte that
// begins none).
std::size_t CharLength(unsigned char Lead) {
  // For example, 0xC3 begins a 2-byte, 0xE2 a 3-byte and 0xF0 a 4-byte character. Bytes 0x80 to
  // 0xC1 and from 0xF5 up count as one byte, so a scan still moves forward.
  if (Lead >= 0xF0 && Lead <= 0xF4)
    return 4;
  if (Lead >= 0xE0)
    return Lead <= 0xEF ? 3 : 1;
  if (Lead >= 0xC2)
    return 2;
  return 1;
}

// A folder query with a buffer of Size characters, every trailing "/"
// removed.
std::string FolderOf(UINT (*Query)(char *, UINT), UINT Size) {
  std::vector<char> Buffer(Size, '\0');
  // A result of at least Size means the folder did not fit, and the folder is then empty.
  if (Query(Buffer.data(), Size) >= Size)
    Buffer[0] = '\0';
  std::string Folder(Buffer.data());
  StripTrailing(Folder, '/');
  return Folder;
}

struct TRelease {
  uint16_t A, B, C, D;
  const char *Name;
};

// The first row whose version is at most Version's, from the top.
const char *FirstAtMost(const TFileVersion &V, const TRelease *Rows, std::size_t Count) {
  // This works only because each table is ordered from the highest version down: the first row not
  // above V is the newest release that V reaches.
  for (std::size_t I = 0; I < Count; ++I)
    if (CompareVersions(Rows[I].A, Rows[I].B, Rows[I].C, Rows[I].D, V.A, V.B, V.C, V.D) <= 0)
      return Rows[I].Name;
  return nullptr;
}

// Help control file versions and their release names, newest first. A version between two rows
// takes the lower row's name.
constexpr TRelease HelpControlReleases[] = {
    {5, 2, 3626, 0, "1.4"},    {4, 74, 9273, 0, "1.33"}, {4, 74, 8857, 0, "1.32"},
    {4, 74, 8793, 0, "1.31"},  {4, 74, 8702, 0, "1.3"},  {4, 73, 8561, 0, "1.22"},
    {4, 73, 8474, 0, "1.21a"}, {4, 73, 8412, 0, "1.21"}, {4, 73, 8252, 0, "1.2"},
    {4, 72, 8164, 0, "1.1b"},  {4, 72, 7325, 0, "1.1a"}, {4, 72, 7323, 0, "1.1"},
    {4, 72, 7290, 0, "1.0"},
};

constexpr TRelease BrowserReleases[] = {
    {6, 0, 3790, 0, "Internet Explorer 6 (Windows Server 2003)"},
    {6, 0, 3718, 0, "Internet Explorer 6 (Windows Server 2003 RC2)"},
    {6, 0, 3663, 0, "Internet Explorer 6 (Windows Server 2003 RC1)"},
    {6, 0, 2900, 2180, "Internet Explorer 6 (Windows XP SP2)"},
    {6, 0, 2800, 1106, "Internet Explorer 6 SP1"},
    {6, 0, 2712, 300, "Internet Explorer 6 (Windows XP + minor update)"},
    {6, 0, 2600, 0, "Internet Explorer 6 (Windows XP)"},
    {6, 0, 2479, 6, "Internet Explorer 6 Public Preview (Beta) Refresh"},
    {6, 0, 2462, 0, "Internet Explorer 6 Public Preview (Beta)"},
    {5, 50, 4807, 2300, "Internet Explorer 5.5 Service Pack 2"},
    {5, 50, 4522, 1800, "Internet Explorer 5.5 Service Pack 1"},
    {5, 50, 4308, 2900, "Internet Explorer 5.5 Advanced Security Privacy Beta"},
    {5, 50, 4134, 600, "Internet Explorer 5.5"},
    {5, 50, 4134, 100, "Internet Explorer 5.5 for Windows Me (4.90.3000)"},
    {5, 50, 4030, 2400, "Internet Explorer 5.5 & Internet Tools Beta"},
    {5, 50, 3825, 1300, "Internet Explorer 5.5 Developer Preview"},
    {5, 0, 2919, 6307, "Internet Explorer 5.01"},
    {5, 0, 2919, 3800, "Internet Explorer 5.01 (Windows 2000 RC2, build 5.00.2128)"},
    {5, 0, 2919, 800, "Internet Explorer 5.01 (Windows 2000 RC1, build 5.00.2072)"},
    {5, 0, 2721, 1400, "Internet Explorer 5.0 updated"},
    {5, 0, 2614, 0, "Internet Explorer 5.0b"},
    {5, 0, 2314, 0, "Internet Explorer 5.0a"},
    {5, 0, 2014, 0, "Internet Explorer 5.0"},
    {5, 0, 910, 0, "Internet Explorer 5 Beta (Beta 2)"},
    {5, 0, 518, 0, "Internet Explorer 5 Developer Preview (Beta 1)"},
    {4, 72, 3612, 0, "Internet Explorer 4.01 Service Pack 2 (SP2)"},
    {4, 72, 3110, 0, "Internet Explorer 4.01 Service Pack 1 (SP1)"},
    {4, 72, 2106, 0, "Internet Explorer 4.01"},
    {4, 71, 1712, 0, "Internet Explorer 4.0"},
    {4, 71, 1008, 0, "Internet Explorer 4.0 Platform Preview 2.0 (PP2)"},
    {4, 71, 544, 0, "Internet Explorer 4.0 Platform Preview 1.0 (PP1)"},
    {4, 70, 1300, 0, "Internet Explorer 3.02"},
    {4, 70, 1215, 0, "Internet Explorer 3.01"},
    {4, 70, 1158, 0, "Internet Explorer 3.0 (OSR2)"},
    {4, 70, 1155, 0, "Internet Explorer 3.0"},
    {4, 40, 520, 0, "Internet Explorer 2.0"},
    {4, 40, 308, 0, "Internet Explorer 1.0 (Plus!)"},
};

// Arg as one argument of a command line split by the Windows rules
// (platform/Process.h): in double quotes, with backslashes before a quote
// doubled and the quote escaped.
std::string QuoteArgument(const std::string &Arg) {
  std::string Result = "\"";
  std::size_t Backslashes = 0;
  for (char C : Arg) {
    if (C == '\\') {
      ++Backslashes;
      continue;
    }
    // Backslashes are held back until the next character is known. Before a quote, each becomes
    // two, plus one more to escape the quote; elsewhere they stay single. For example, a\"b
    // becomes "a\\\"b".
    Result.append(C == '"' ? Backslashes * 2 + 1 : Backslashes, '\\');
    Backslashes = 0;
    Result += C;
  }
  Result.append(Backslashes * 2, '\\');
  return Result + "\"";
}

bool IsAddress(const std::string &FileName) {
  std::size_t Colon = FileName.find("://");
  return Colon != std::string::npos && Colon > 0 &&
         FileName.find('/') == Colon + 1; // a scheme, no folder before it
}

bool IsProgram(const std::string &FileName) {
  struct stat St {};
  return stat(FileName.c_str(), &St) == 0 && S_ISREG(St.st_mode) &&
         access(FileName.c_str(), X_OK) == 0;
}

bool IsDocument(const std::string &FileName) {
  // True for anything that exists and is not an executable regular file, folders included.
  return access(FileName.c_str(), F_OK) == 0 && !IsProgram(FileName);
}

} // namespace

int StrPosition(const std::string &Text, const std::string &Sub) {
  if (Text.empty() || Sub.empty())
    return 0;
  // Steps one whole character at a time. For example, in "ä=b" ("ä" is two bytes), "=" is found at
  // byte index 2 and the result is 3.
  for (std::size_t I = 0; I + Sub.size() <= Text.size();
       I += CharLength(static_cast<unsigned char>(Text[I])))
    if (Text.compare(I, Sub.size(), Sub) == 0)
      return static_cast<int>(I + 1);
  return 0;
}

int ReplaceFirst(std::string &Text, const std::string &Find, const std::string &Repl) {
  int Position = StrPosition(Text, Find);
  // The position counts from 1, hence the minus 1.
  if (Position > 0)
    Text.replace(Position - 1, Find.size(), Repl);
  return Position;
}

int ReplaceAll(std::string &Text, const std::string &Find, const std::string &Repl) {
  int Count = 0;
  // Each pass searches from the start again. An empty Find makes StrPosition return 0, so the loop
  // ends at once.
  while (ReplaceFirst(Text, Find, Repl) > 0)
    ++Count;
  return Count;
}

void ForwardSlashes(std::string &Text) {
  ReplaceAll(Text, "\\", "/");
}

void StripLeading(std::string &Text, char Ch) {
  std::size_t Count = 0;
  while (Count < Text.size() && Text[Count] == Ch)
    ++Count;
  Text.erase(0, Count);
}

void StripTrailing(std::string &Text, char Ch) {
  // Ch is one byte; the last byte of a multi-byte character never equals a
  // single-byte character.
  while (!Text.empty() && Text.back() == Ch)
    Text.pop_back();
}

void StripBoth(std::string &Text, char Ch) {
  StripLeading(Text, Ch);
  StripTrailing(Text, Ch);
}

std::string RepeatChar(char Ch, int Count) {
  return Count > 0 ? std::string(static_cast<std::size_t>(Count), Ch) : std::string();
}

std::string YesNo(bool Flag) {
  return Flag ? "YES" : "NO";
}

std::string GetWindowsFolder() {
  return FolderOf(GetWindowsDirectory, 261);
}

std::string GetSystemFolder() {
  return FolderOf(GetSystemDirectory, 261);
}

std::string GetTempFolder() {
  std::vector<char> Buffer(300, '\0');
  // Uses the same overflow rule as FolderOf with a 300-character buffer; an empty or non-existing
  // result then falls back to /tmp.
  if (GetTempPath(300, Buffer.data()) >= 300)
    Buffer[0] = '\0';
  std::string Folder(Buffer.data());
  if (!DirectoryExists(Folder))
    Folder = "/tmp";
  StripTrailing(Folder, '/');
  return Folder;
}

TFileVersion GetFileVersionParts(const std::string &FileName) {
  TFileVersion Version;
  if (!FileExists(FileName))
    return Version;
  DWORD Handle = 0;
  DWORD Size = GetFileVersionInfoSize(FileName.c_str(), &Handle);
  if (Size == 0)
    return Version;
  std::vector<char> Buffer(Size);
  void *Fixed = nullptr;
  UINT Length = 0;
  // The root query yields the fixed file info. A block shorter than VS_FIXEDFILEINFO is refused,
  // so no field is read past its end.
  if (!GetFileVersionInfo(FileName.c_str(), Handle, Size, Buffer.data()) ||
      !VerQueryValue(Buffer.data(), "\\", &Fixed, &Length) || Length < sizeof(VS_FIXEDFILEINFO))
    return Version;
  const auto *Info = static_cast<const VS_FIXEDFILEINFO *>(Fixed);
  // Each 32-bit half holds two parts, high word first: MS 0x00050002 and LS 0x0E2A0000 give
  // 5.2.3626.0.
  Version.A = static_cast<uint16_t>(Info->dwFileVersionMS >> 16);
  Version.B = static_cast<uint16_t>(Info->dwFileVersionMS & 0xFFFF);
  Version.C = static_cast<uint16_t>(Info->dwFileVersionLS >> 16);
  Version.D = static_cast<uint16_t>(Info->dwFileVersionLS & 0xFFFF);
  Version.Text = fmt::format("{}.{}.{}.{}", Version.A, Version.B, Version.C, Version.D);
  return Version;
}

std::string GetFileVersionText(const std::string &FileName) {
  return GetFileVersionParts(FileName).Text;
}

int CompareVersions(uint16_t A1, uint16_t B1, uint16_t C1, uint16_t D1, uint16_t A2, uint16_t B2,
                    uint16_t C2, uint16_t D2) {
  const std::array<uint16_t, 4> First{A1, B1, C1, D1}, Second{A2, B2, C2, D2};
  return First == Second ? 0 : (First > Second ? 1 : -1);
}

TFileVersion GetBrowserVersion() {
  TFileVersion Version = GetFileVersionParts(GetSystemFolder() + "/Shdocvw.dll");
  // For example, 4.70.0.1155 becomes 4.70.1155.0, the form the browser table rows use.
  if (Version.A == 4 && Version.B <= 70 && Version.C == 0) {
    Version.C = Version.D;
    Version.D = 0;
    Version.Text = fmt::format("{}.{}.{}.{}", Version.A, Version.B, Version.C, Version.D);
  }
  return Version;
}

std::string HelpControlReleaseName(const TFileVersion &V) {
  // Versions above the newest table row are handled first: above 5.2.3669.0 gives "> 1.4a", and
  // exactly that version gives "1.4a".
  int Order = CompareVersions(V.A, V.B, V.C, V.D, 5, 2, 3669, 0);
  if (Order > 0)
    return "> 1.4a";
  if (Order == 0)
    return "1.4a";
  // For example, 4.74.9000.0 passes 4.74.9273 and stops at 4.74.8857, giving "1.32". Anything
  // below 4.72.7290 gives "< 1.0".
  const char *Name = FirstAtMost(V, HelpControlReleases, std::size(HelpControlReleases));
  return Name != nullptr ? Name : "< 1.0";
}

std::string BrowserReleaseName(const TFileVersion &V) {
  // Major version 7 and up has no table row, so the version text itself is shown.
  if (V.A >= 7)
    return ">= Internet Explorer " + V.Text;
  const char *Name = FirstAtMost(V, BrowserReleases, std::size(BrowserReleases));
  return Name != nullptr ? Name : "< Internet Explorer 1.0 (Plus!)";
}

std::string HelpControlFriendlyVersion() {
  TFileVersion Version = GetFileVersionParts(HelpControlPath());
  // An empty text means no readable version, which gives an empty name rather than "< 1.0".
  return Version.Text.empty() ? std::string() : HelpControlReleaseName(Version);
}

std::string BrowserFriendlyVersion() {
  TFileVersion Version = GetBrowserVersion();
  return Version.Text.empty() ? std::string() : BrowserReleaseName(Version);
}

bool ShellOpen(const std::string &FileName, const std::string &Params) {
  // A program starts directly with the parameters; a document or an address
  // goes to the desktop's opener, which takes no parameters of its own.
  std::string CommandLine;
  // A name that does not exist also takes the direct path, as does an existing executable. Only an
  // address or an existing non-program goes to xdg-open.
  if (!IsAddress(FileName) && (IsProgram(FileName) || !IsDocument(FileName))) {
    CommandLine = QuoteArgument(FileName);
    if (!Params.empty())
      CommandLine += " " + Params;
  } else {
    CommandLine = "xdg-open " + QuoteArgument(FileName);
  }
  STARTUPINFO StartupInfo;
  PROCESS_INFORMATION Info;
  if (CreateProcess(nullptr, CommandLine.c_str(), nullptr, nullptr, false, 0, nullptr, nullptr,
                    &StartupInfo, &Info)) {
    // The started process is not waited for, so true means only that it was started.
    CloseHandle(Info.hProcess);
    return true;
  }
  // Read right after the failed CreateProcess, before any other call can change the last error.
  std::string Error = LastErrorText();
  LogHelpError("Function ShellExecute(%s)\rReturned: %s", FileName + ", " + Params, Error);
  return false;
}

std::string LastErrorText() {
  // Codes not listed fall to "General Failure". The number is always shown, e.g. code 5 gives
  // "[Error:5] Access Denied".
  DWORD Code = GetLastError();
  const char *Text;
  switch (Code) {
  case 2:
    Text = "File Not Found";
    break;
  case 3:
    Text = "Path Not Found";
    break;
  case 5:
    Text = "Access Denied";
    break;
  case 8:
    Text = "Insufficient Memory";
    break;
  case 19:
    Text = "Media Is Write Protected";
    break;
  case 21:
    Text = "Device Not Ready";
    break;
  case 32:
  case 33:
    Text = "File In Use";
    break;
  case 39:
  case 112:
    Text = "Disk Full";
    break;
  case 276:
  case 1005:
  case 1392:
  case 1393:
    Text = "Corrupt File Or Disk";
    break;
  case 1009:
  case 1358:
    Text = "Corrupt Registry";
    break;
  case 1150:
    Text = "Windows Version Incorrect";
    break;
  case 1151:
    Text = "Not A Windows Or MSDos Program";
    break;
  default:
    Text = "General Failure";
  }
  return fmt::format("[Error:{}] {}", Code, Text);
}
