/*
 * Runs one address check. It loads the settings and the saved and current address lists, then
 * pairs each watched saved entry with the first current entry of the same index. It then compares
 * the watched current entries that no saved one paired, and collects changed addresses in
 * ChangeList. Only a forced update or a non-empty ChangeList expands the templates, and each
 * action needs its expanded text, so without either no action runs. The saved list is written when
 * something changed or an update is forced; CompareIPs wraps the check so no exception escapes and
 * records its outcome in two flags.
 */
#include "notify/CompareIPs.h"

#include "notify/ActionLog.h"
#include "notify/FrontPage.h"
#include "notify/Records.h"
#include "notify/ServiceNotify.h"
#include "notify/Tokens.h"
#include "platform/StopRequest.h"
#include "platform/WinTypes.h"
#include "settings/RegUnit.h"
#include "settings/Util.h"
#include "sources/IPUnit.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

// Atomic, so another thread may read the latest outcome through LastCheckFailed and AnyCheckEnded
// without a data race.
std::atomic<bool> CheckFailed{false};
std::atomic<bool> CheckEnded{false};

// The two current addresses that CompareEntries treats apart: no address, and a failed lookup.
constexpr uint32_t NoAddress = 0;
constexpr uint32_t LookupFailed = 0xFFFFFFFFu;

void Debug(const std::string &Msg) {
  LogIt(Msg, DebugEventType);
}

// A Boolean as the log writes it: -1 for True, 0 for False.
const char *BoolText(bool Value) {
  return Value ? "-1" : "0";
}

// Whether Idx names an entry of List; -1 and any index past the end name none.
bool Names(const TSavedIPs &List, int32_t Idx) {
  return Idx >= 0 && static_cast<size_t>(Idx) < List.size();
}

bool CompareEntries(const TSavedIPs &Saved, const TSavedIPs &Current, int32_t SavedIdx,
                    int32_t CurrentIdx) {
  // A missing entry leaves (Unknown) in its place in the log line.
  std::string Name = "(Unknown)", Old = "(Unknown)", New = "(Unknown)";
  bool Known = true;
  if (Names(Saved, SavedIdx))
    Old = IPToStr(Saved[SavedIdx].Address);
  else
    Known = false;
  if (Names(Current, CurrentIdx)) {
    Name = Current[CurrentIdx].Description;
    New = IPToStr(Current[CurrentIdx].Address);
  } else
    Known = false;

  const std::string Head = "The address of \"" + Name + "\" ";
  // A saved entry with no current one counts as a change to save. It adds nothing to ChangeList,
  // though, so by itself it starts no action.
  if (!Names(Current, CurrentIdx)) {
    Debug(Head + "changed from \"" + Old + "\" to \"" + New + "\".");
    return true;
  }
  const uint32_t Address = Current[CurrentIdx].Address;
  // A zero address is likewise saved without a notification.
  if (Address == NoAddress) {
    Debug(Head + "changed from \"" + Old + "\" to zero.");
    return true;
  }
  // A failed lookup keeps the saved address: there is nothing to save and nothing to notify.
  if (Address == LookupFailed) {
    Debug(Head + "changed from \"" + Old + "\" to -1.");
    return false;
  }
  // Known needs both entries, so an entry that is new in Current always reaches the change below.
  if (Known && Saved[SavedIdx].Address == Address) {
    Debug(Head + "is still \"" + New + "\".");
    return false;
  }
  // Only this case adds to ChangeList, which decides whether the actions run.
  const std::string Line = Head + "changed from \"" + Old + "\" to \"" + New + "\".";
  ChangeList.Add(Line);
  Debug(Line);
  return true;
}

// Logs the outcome of one action; a failure marks the check as failed.
void ActionResult(bool Ok, const std::string &ErrText, const std::string &Success,
                  const std::string &Failure, bool &Failed) {
  if (Ok) {
    LogIt(Success, EVENTLOG_INFORMATION_TYPE);
    return;
  }
  Failed = true;
  if (!Trim(ErrText).empty())
    LogIt(ErrText, EVENTLOG_ERROR_TYPE);
  LogIt(Failure, EVENTLOG_ERROR_TYPE);
}

// Runs one action unless a stop of the program is asked for: then the action
// does not start and fails with the stop's reason.
template <typename TAction> bool StartUnlessStopped(std::string &ErrText, TAction Action) {
  if (StopRequested()) {
    ErrText = StoppedText;
    return false;
  }
  return Action();
}

// One check; True when an action failed or a stop cut the check short.
bool Check() {
  // The settings are loaded on every check, so changes made between checks take effect.
  LoadSettings();
  if (!DoMail && !DoFTP && !DoFP && !DoHTTP && !DoCommand) {
    LogIt("Nothing to do - mail, FTP, FrontPage, HTTP, and Command are all turned off.",
          EVENTLOG_WARNING_TYPE);
    // With every action off, the check ends at once as a success, before any lookup.
    return false;
  }
  LogIt("Checked addresses.", EVENTLOG_INFORMATION_TYPE);

  // Emptied first, because whether to notify goes by this check's lines only.
  ChangeList.Clear();
  std::string MailBody, MailSubject, FTPPage, FPPage, HttpParams, CommandLine;

  LoadMonitorIPs();
  LoadSavedIPs();
  GetCurrentIPs(false);
  // A stop during the lookups may have cut one short, so what they found is
  // not recorded as notified: a save marks every watched source for another
  // try. (A stop during the actions fails those that it ends or keeps from
  // starting.)
  const bool LookupsStopped = StopRequested();
  // Both loops and all comparisons work on these two snapshots, taken once after the lookups.
  const TSavedIPsSnapshot SavedList = SavedIPs();
  const TSavedIPsSnapshot CurrentList = CurrentIPs();
  const TSavedIPs &Saved = *SavedList;
  const TSavedIPs &Current = *CurrentList;

  Debug("Finished \"GetCurrentIPs\", starting initialization loop.");
  // One flag per current entry, however many the machine has.
  std::vector<bool> FoundCurrent(Current.size(), false);
  Debug("Finished initialization loop, starting monitor loop.");

  bool Changed = false;
  bool Failed = false;
  // Match stays -1 when no current entry has the saved index, which CompareEntries reports as a
  // change to save.
  for (size_t I = 0; I < Saved.size(); ++I) {
    if (!MonitorIt(Saved[I].Index))
      continue;
    int32_t Match = -1;
    for (size_t J = 0; J < Current.size(); ++J)
      if (Current[J].Index == Saved[I].Index) {
        Match = static_cast<int32_t>(J);
        break;
      }
    // Paired current entries are marked, so the change loop does not compare them again.
    if (Match >= 0)
      FoundCurrent[Match] = true;
    if (CompareEntries(Saved, Current, static_cast<int32_t>(I), Match))
      Changed = true;
  }
  Debug("Finished monitor loop, starting change loop.");

  // Watched current entries that no saved entry paired are compared with no saved entry (-1). This
  // puts them on ChangeList unless the address is zero or a failed lookup.
  for (size_t N = 0; N < Current.size(); ++N) {
    const std::string Pos = std::to_string(N);
    const bool Watched = MonitorIt(Current[N].Index);
    Debug("  TmpCurCnt = " + Pos);
    Debug("    FoundCurrent[" + Pos + "] = " + BoolText(FoundCurrent[N]));
    Debug("    CurrentIPs[" + Pos + "].index = " + std::to_string(Current[N].Index));
    Debug("    MonitorIt(CurrentIPs[" + Pos + "].index) = " + BoolText(Watched));
    // A card's later addresses are listed but not compared: the card
    // stands for its first one, which the monitor loop paired.
    if (!FoundCurrent[N] && Watched && FirstOfItsIndex(Current, N) &&
        CompareEntries(Saved, Current, -1, static_cast<int32_t>(N)))
      Changed = true;
  }
  Debug("Finished change loop, starting email notification.");

  std::string ErrText;
  int32_t ExitCode = 0;
  // The templates are expanded only here, so the FTP, FrontPage, HTTP and command steps below,
  // which need non-empty text, also run only on a change or a forced update.
  if (DoForceUpdate || ChangeList.Count() > 0) {
    MailBody = ExpandTokens(MailBodyText);
    MailSubject = ExpandTokens(Mail_SubjField);
    FTPPage = ExpandTokens(FTP_HTMLTemplate);
    FPPage = ExpandTokens(FP_HTMLTemplate);
    HttpParams = ExpandTokens(HttpParameters);
    CommandLine = ExpandTokens(CommandString);
    if (DoMail)
      ActionResult(StartUnlessStopped(
                       ErrText, [&] { return Notify().SendMail(MailBody, MailSubject, ErrText); }),
                   ErrText, "New IPs mailed.", "New IPs mailing *** Failed ***", Failed);
  }

  Debug("Finished email notification, starting FTP notification.");
  if (DoFTP && !FTPPage.empty())
    ActionResult(StartUnlessStopped(ErrText, [&] { return Notify().FTPUpload(FTPPage, ErrText); }),
                 ErrText, "New IPs FTP'd.", "New IPs FTP'ing *** Failed ***", Failed);

  Debug("Finished FTP notification, starting FrontPage notification.");
  if (DoFP && !FPPage.empty())
    ActionResult(
        StartUnlessStopped(ErrText, [&] { return Notify().SendByFrontPage(FPPage, ErrText); }),
        ErrText, "New IPs sent using FrontPage.", "Sending new IPs using FrontPage *** Failed ***.",
        Failed);

  Debug("Finished FrontPage notification, starting HTTP notification.");
  if (DoHTTP && !HttpParams.empty())
    ActionResult(
        StartUnlessStopped(ErrText, [&] { return Notify().HTTPSend(HttpParams, ErrText); }),
        ErrText, "New IPs sent using HTTP.", "Sending new IPs using HTTP *** Failed ***.", Failed);

  Debug("Finished HTTP notification, starting command notification.");
  if (DoCommand && !CommandLine.empty()) {
    // ERangeError leaves Check entirely. RunLoggingFailure in CompareIPs catches it, so the check
    // ends there with its error line and nothing is saved.
    const bool Ok = StartUnlessStopped(ErrText, [&] {
      // The wait is unsigned: a negative CommandTime does not fit.
      if (CommandTime < 0)
        throw ERangeError();
      return Notify().RunCommand(CommandLine, static_cast<uint32_t>(CommandTime), ErrText,
                                 ExitCode);
    });
    ActionResult(Ok, ErrText,
                 "New IPs run through command.  Return code = " + std::to_string(ExitCode),
                 "Running command with new IPs *** Failed ***.", Failed);
  }

  Debug("Finished command notification, starting save.");
  Failed = Failed || LookupsStopped;
  // Changed is also true for a vanished source or a zero address, which are saved without having
  // been notified.
  if (DoForceUpdate || Changed)
    SaveSavedIPs(Failed);
  Debug("Finished save - all went well.");
  return Failed;
}

} // namespace

// Takes new snapshots of both lists on each call.
bool ThisOneChanged(int32_t SavedIdx, int32_t CurrentIdx) {
  const TSavedIPsSnapshot Saved = SavedIPs();
  const TSavedIPsSnapshot Current = CurrentIPs();
  return CompareEntries(*Saved, *Current, SavedIdx, CurrentIdx);
}

void CompareIPs() {
  // Starts true: when Check raises, Failed is never assigned, and the check counts as failed.
  bool Failed = true;
  RunLoggingFailure("CompareIPs error ", [&] { Failed = Check(); });
  CheckFailed = Failed;
  // Stored last, so a reader that sees CheckEnded also finds a stored outcome in CheckFailed.
  CheckEnded = true;
}

bool LastCheckFailed() {
  return CheckFailed;
}

bool AnyCheckEnded() {
  return CheckEnded;
}
