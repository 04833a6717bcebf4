/*
 * Holds the help layer's process-wide state and its diagnostic log. InitHelpEnvironment fills the
 * module paths, the debug flag and the versions of the help control and browser, then creates
 * HelpLog; DoneHelpEnvironment undoes this once its count of starts falls back to zero. TDLogFile
 * chooses a writable location when built, deletes or keeps the old file and writes the header only
 * when enabled; each line reopens the file for appending, so nothing holds it open between lines.
 */
#include "help/HelpLog.h"

#include "help/HelpHook.h"
#include "help/SysInfo.h"
#include "help/hh.h"
#include "help/hh_funcs.h"
#include "platform/LocaleTime.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

std::string _ModulePath;
std::string _ModuleDir;
std::string _ModuleName;
std::string _RunDir;
std::string HelpLogFolder;
// The name carries its slash, so it joins a folder without trailing "/" by plain concatenation.
std::string HelpLogName = "/HHDebug.txt";
bool HelpDebugMode = false;
bool HelpLogStamped = true;
bool HelpLogWithHeader = true;
bool HelpLogAppend = false;
std::string _hhVerStr;
bool _hhInstalled = false;
std::string _hhFriendlyVerStr;
std::string _ieVerStr;
bool _ieInstalled = false;
std::string _ieFriendlyVerStr;
std::unique_ptr<TDLogFile> HelpLog;

namespace {

// Counts InitHelpEnvironment calls: only the first does the work, only the matching last
// DoneHelpEnvironment undoes it.
int StartUpCount = 0;

// The folder part of Path without trailing "/", and its file-name part.
std::string FolderPart(const std::string &Path) {
  // "/opt/srv/app" gives folder "/opt/srv" and name "app"; a path without slash has an empty
  // folder and is its own name.
  std::size_t Slash = Path.rfind('/');
  std::string Folder = Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
  StripTrailing(Folder, '/');
  return Folder;
}

std::string NamePart(const std::string &Path) {
  std::size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

struct TFileCloser {
  // Lets unique_ptr close the file on every way out of WriteMessage, an exception from formatting
  // included.
  void operator()(std::FILE *File) const { std::fclose(File); }
};

// The parameter that sets debug mode, in any letter case.
bool IsDebugSwitch(const std::string &Param) {
  return strcasecmp(Param.c_str(), "/debug") == 0 || strcasecmp(Param.c_str(), "-debug") == 0;
}

} // namespace

TDLogFile::TDLogFile(std::string FileName, bool Enabled, bool Stamped, bool WithHeader,
                     bool AppendToOld)
    : FEnabled(Enabled), FStamped(Stamped), FWithHeader(WithHeader), FAppendToOld(AppendToOld) {
  if (FileName.empty())
    FileName = HelpLogFolder + HelpLogName;
  std::string Folder = FolderPart(FileName);
  if (!DirectoryExists(Folder) || !FolderIsWritable(Folder))
    FileName = GetTempFolder() + "/" + NamePart(FileName);
  FLogPath = FileName;
  struct stat St {};
  // Adds owner read and write to the existing permission bits and keeps the rest; a directory of
  // that name is left alone.
  if (stat(FLogPath.c_str(), &St) == 0 && !S_ISDIR(St.st_mode))
    chmod(FLogPath.c_str(), (St.st_mode & 07777) | S_IRUSR | S_IWUSR);
  Prepare();
}

void TDLogFile::Prepare() {
  // Without appending the old log is deleted, so a run starts empty; the header comes only for an
  // enabled log.
  if (FileExists(FLogPath) && !FAppendToOld)
    unlink(FLogPath.c_str()); // a failure leaves the old lines; later ones append
  if (FEnabled && FWithHeader)
    WriteHeader();
}

void TDLogFile::WriteMessage(const std::function<std::string()> &Message) {
  std::unique_ptr<std::FILE, TFileCloser> File(std::fopen(FLogPath.c_str(), "ab"));
  const std::string Stamp = FStamped ? FormatTime("%X", LocalTimeNow()) + "   " : "";
  if (!File)
    return;
  std::string Text = Message(); // a format error leaves here; the file closes
  // "-" becomes 80 dashes, and the step below drops the first, leaving a rule of 79.
  if (Text == "-" || Text == "=")
    Text = std::string(80, Text[0]);
  // A message of "!" alone ends up empty: a blank line without stamp.
  if (!Text.empty() && (Text[0] == '!' || Text[0] == '-' || Text[0] == '='))
    Text.erase(0, 1);
  else
    Text = Stamp + Text;
  // Lines end in CR LF on every platform; binary mode keeps them untranslated.
  Text += "\r\n";
  std::fwrite(Text.data(), 1, Text.size(), File.get());
  std::fflush(File.get());
}

void HelpErrorBox(const std::string &Text) {
  HelpMessageBox(Text, 48);
}

void TDLogFile::ShowError(const std::string &Text) {
  HelpErrorBox(Text);
  // Written as it stands: the text was formatted once already.
  if (FEnabled)
    WriteMessage([&] { return Text; });
}

void TDLogFile::WriteHeader() {
  const std::string Tab = "\t";
  const std::tm Now = LocalTimeNow();
  const TOsVersion Os = OsVersion();
  const TLocaleIds Ids = UserLocaleIds();
  // Gives a tab-led hex text and a decimal text: 0x0409 becomes "\t0x0409" and "1033".
  const auto Id = [&](uint16_t Value) {
    return std::pair(Tab + fmt::format("0x{:04X}", Value), std::to_string(Value));
  };
  const std::vector<std::string> Args = CommandLineArgs();
  // Parameter 0 is the program's full path, however the command line named
  // it (a shell passes a bare name when it searched PATH).
  const std::string Program = ExeFileName();
  std::string Params;
  // Parameters after the program are joined with " | ": "-a" and "b" give "-a | b"; none give an
  // empty text.
  for (std::size_t I = 1; I < Args.size(); ++I)
    Params += (I > 1 ? " | " : "") + Args[I];

  // WriteLine, not DebugLine, but Prepare calls WriteHeader only for an enabled log; the "!" keeps
  // each line unstamped.
  WriteLine("=");
  WriteLine("!Log File:             %s", Tab + FLogPath);
  WriteLine("!Date:                 %s", Tab + FormatTime("%x", Now) + " " + FormatTime("%X", Now));
  WriteLine("!Operating System:      %s %d.%d (Build %d) %s", Tab + Os.Platform, Os.Major, Os.Minor,
            Os.Build, Os.ServicePack.empty() ? std::string("No Service Pack") : Os.ServicePack);
  auto [Lcid, LcidDec] = Id(Ids.Lcid);
  WriteLine("!SysLocale.DefaultLCID: %s (%s)", Lcid, LcidDec);
  auto [Pri, PriDec] = Id(Ids.PrimaryLanguage);
  WriteLine("!SysLocale.PriLangID:   %s (%s)", Pri, PriDec);
  auto [Sub, SubDec] = Id(Ids.SubLanguage);
  WriteLine("!SysLocale.SubLangID:   %s (%s)", Sub, SubDec);
  WriteLine("!DecimalSeparator:      %s", Tab + DecimalSeparator());
  WriteLine("-");
  WriteLine("!EXE Path =          %s", Tab + Program);
  WriteLine("!EXE Version =       %s", Tab + GetFileVersionText(Program));
  WriteLine("!Cmdline Param(s) =  %s", Tab + Params);
  // The raw command line is cut to its first 255 characters.
  WriteLine("!Actual CmdLine =  %s", Tab + RawCommandLine().substr(0, 255));
  WriteLine("!_RunDir =           %s", Tab + _RunDir);
  WriteLine("!_ModuleName =       %s", Tab + _ModuleName);
  WriteLine("!_ModuleDir =        %s", Tab + _ModuleDir);
  WriteLine("!_ModulePath =        %s", Tab + _ModulePath);
  WriteLine("!Module Version =       %s", Tab + GetFileVersionText(_ModulePath));
  WriteLine("-");
  WriteLine("!_hhInstalled =      %s", Tab + YesNo(_hhInstalled));
  WriteLine("!_hhVerStr =         %s", Tab + _hhVerStr);
  WriteLine("!_hhFriendlyVerStr = %s", Tab + _hhFriendlyVerStr);
  WriteLine("-");
  WriteLine("!_ieInstalled =      %s", Tab + YesNo(_ieInstalled));
  WriteLine("!_ieVerStr =         %s", Tab + _ieVerStr);
  WriteLine("!_ieFriendlyVerStr = %s", Tab + _ieFriendlyVerStr);
  WriteLine("=");
}

bool FolderIsWritable(const std::string &Folder) {
  std::string Probe = Folder;
  StripTrailing(Probe, '/');
  Probe += "/$_Temp_$.$$$";
  // Only a file made here and now is removed: a name already taken (a link
  // someone put there, a file left behind) is not followed or touched, and
  // the folder's own rights answer instead.
  int Fd = open(Probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Any failure but a taken name means not writable; with the name taken, write and search rights
  // on the folder decide, checked with the effective ids.
  if (Fd < 0)
    return errno == EEXIST && faccessat(AT_FDCWD, Folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  close(Fd);
  unlink(Probe.c_str());
  return true;
}

void InitHelpEnvironment() {
  // Only the call that finds the count at 0 runs the start-up; every call still raises the count.
  if (StartUpCount++ != 0)
    return;
  // The program's own module is the executable: the layers' shared library
  // beside it is part of it.
  _ModulePath = ExeFileName();
  _ModuleDir = FolderPart(_ModulePath);
  _ModuleName = NamePart(_ModulePath);
  const std::vector<std::string> Args = CommandLineArgs();
  _RunDir = FolderPart(ExeFileName()); // parameter 0, as in the header
  // The log goes beside the executable when that folder takes a probe file, else to the temporary
  // folder.
  HelpLogFolder = FolderIsWritable(_ModuleDir) ? _ModuleDir : GetTempFolder();

  // The marker file decides first; only without it is the command line scanned from parameter 1,
  // stopping at the first switch.
  HelpDebugMode = FileExists(_ModuleDir + "/debug.debug");
  if (!HelpDebugMode) {
    // More than 65536 parameters raise ERangeError before any is scanned.
    if (Args.size() > 65536)
      throw ERangeError();
    for (std::size_t I = 1; I < Args.size() && !HelpDebugMode; ++I)
      HelpDebugMode = IsDebugSwitch(Args[I]);
  }

  _hhVerStr = GetFileVersionText(HelpControlPath());
  // Installed exactly when the version text could be read; the browser follows the same rule.
  _hhInstalled = !_hhVerStr.empty();
  _hhFriendlyVerStr = HelpControlFriendlyVersion();
  _ieVerStr = GetBrowserVersion().Text;
  _ieInstalled = !_ieVerStr.empty();
  _ieFriendlyVerStr = BrowserFriendlyVersion();

  // The constructor may still move the file to the temporary folder.
  HelpLog = std::make_unique<TDLogFile>(HelpLogFolder + HelpLogName, HelpDebugMode, HelpLogStamped,
                                        HelpLogWithHeader, HelpLogAppend);
}

void DoneHelpEnvironment() {
  // Without a pending start nothing happens; only the call bringing the count to 0 frees the log
  // and clears the texts, and the flags keep their values.
  if (StartUpCount == 0 || --StartUpCount != 0)
    return;
  HelpLog.reset();
  for (std::string *Value :
       {&HelpLogFolder, &HelpLogName, &_ModuleName, &_ModuleDir, &_ModulePath, &_RunDir,
        &_ieFriendlyVerStr, &_ieVerStr, &_hhFriendlyVerStr, &_hhVerStr})
    Value->clear();
}
