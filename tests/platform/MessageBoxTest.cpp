/*
 * Checks how MessageBox answers without a GUI and with a hook. A printed box goes to stdout or
 * stderr: FromIcon sends error and warning icons to stderr, and an explicit kind overrides the
 * icon. The answer is the first button unless MB_DEFBUTTON2 picks the second. A hook set with
 * SetMessageBoxHook receives the text, caption and flags, prints nothing and supplies the answer;
 * setting nullptr brings printing back.
 */
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Without a GUI a box prints its text on the stream of its kind and answers
// with its default button.
TEST(MessageBox, PrintedBoxesPickTheirStreamAndAnswerWithTheDefaultButton) {
  struct {
    UINT Flags;
    TMessageKind Kind;
    bool ToStderr;
    int Answer;
  } const Cases[] = {
      {MB_OK, TMessageKind::FromIcon, false, IDOK},
      {MB_OK | MB_ICONINFORMATION, TMessageKind::FromIcon, false, IDOK},
      {MB_OK | MB_ICONERROR, TMessageKind::FromIcon, true, IDOK},
      {MB_OK | MB_ICONWARNING, TMessageKind::FromIcon, true, IDOK},
      {MB_OK, TMessageKind::Error, true, IDOK},
      {MB_OK | MB_ICONERROR, TMessageKind::Information, false, IDOK},
      {MB_YESNO | MB_ICONQUESTION, TMessageKind::FromIcon, false, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, TMessageKind::FromIcon, false, IDNO},
      {MB_OKCANCEL | MB_DEFBUTTON2, TMessageKind::FromIcon, false, IDCANCEL},
  };
  for (const auto &Case : Cases) {
    CaptureStdout();
    CaptureStderr();
    // Both streams are captured so each case can check that the text went to one stream and
    // nothing went to the other.
    int Answer = MessageBox("\"Reset\" command sent.", "BRVServ", Case.Flags, Case.Kind);
    std::string Out = GetCapturedStdout();
    std::string Err = GetCapturedStderr();
    EXPECT_EQ(Answer, Case.Answer) << Case.Flags;
    EXPECT_EQ(Case.ToStderr ? Err : Out, "\"Reset\" command sent.\n") << Case.Flags;
    EXPECT_EQ(Case.ToStderr ? Out : Err, "") << Case.Flags;
  }
}

TEST(MessageBox, AHookTakesOverAndCanBeRemoved) {
  std::string Seen;
  SetMessageBoxHook([&](const std::string &Text, const std::string &Caption, UINT Flags) {
    Seen = Caption + ": " + Text + " " + std::to_string(Flags);
    return IDNO;
  });
  CaptureStdout();
  EXPECT_EQ(MessageBox("Save?", "BRVServ", MB_YESNO), IDNO);
  EXPECT_EQ(GetCapturedStdout(), "");
  // The hook receives the flags as a number, so MB_YESNO shows as 4.
  EXPECT_EQ(Seen, "BRVServ: Save? 4");

  SetMessageBoxHook(nullptr);
  CaptureStdout();
  EXPECT_EQ(MessageBox("Save?", "BRVServ", MB_YESNO), IDYES);
  EXPECT_EQ(GetCapturedStdout(), "Save?\n");
}

} // namespace
