/*
 * Tests the window bus. TBusWindow::Create puts a window under the folder named by
 * BRV_RUNTIME_DIR, EnumWindows lists windows with their text, PostMessage sends to a handle, and
 * the owner reads with PeekMessage or waits on the window as a handle. The fixture gives each test
 * its own runtime folder, so only that test's windows are listed. This executable also serves as a
 * helper child that holds a window in another process. Cases cover message order, a full queue,
 * dead processes, folder ownership and permissions, and senders of another user.
 */
#include "platform/WindowBus.h"
#include "PlatformTestUtil.h"
#include "platform/Events.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "support/ForeignFolder.h"
#include "support/OtherUser.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Helper mode of this executable: BRV_TEST_BUS_WINDOW=<text> puts a window
// with that text on the bus, creates $BRV_TEST_OUT and waits to be killed.
const bool BusChildRan = [] {
  // Runs during static initialisation, before any test. Only a process started with both variables
  // set takes this path, and it never returns to the test main.
  const char *Text = getenv("BRV_TEST_BUS_WINDOW");
  const char *Out = getenv("BRV_TEST_OUT");
  if (Text == nullptr || Out == nullptr)
    return false;
  auto Window = TBusWindow::Create(Text);
  // Exit code 91 marks a failed window. The parent's wait also ends when the child ends, so this
  // shows up as a missing window rather than a hang.
  if (!Window)
    _exit(91);
  // The empty file tells the parent that the window is on the bus.
  std::ofstream{Out};
  for (;;)
    pause();
}();

struct TListed {
  HWND Window;
  std::string Text;
};

// Param carries the vector of ListWindows. Returning true asks for the next window.
BOOL Collect(HWND Window, LPARAM Param) {
  char Buffer[1000];
  GetWindowText(Window, Buffer, sizeof Buffer);
  reinterpret_cast<std::vector<TListed> *>(Param)->push_back({Window, Buffer});
  return true;
}

std::vector<TListed> ListWindows() {
  std::vector<TListed> Found;
  EXPECT_TRUE(EnumWindows(Collect, reinterpret_cast<LPARAM>(&Found)));
  return Found;
}

// A live window accounts for two files in Runtime/windows: its socket and its text.
std::vector<std::string> BusFiles(const std::string &Runtime) {
  std::vector<std::string> Names;
  for (const auto &Entry : std::filesystem::directory_iterator(Runtime + "/windows"))
    Names.push_back(Entry.path().filename().string());
  return Names;
}

class WindowBus : public ::testing::Test {
protected:
  TTempDir Folder;
  // Members initialise in declaration order: Folder first, then Runtime from its path, then the
  // variable from Runtime. Reordering them would read an empty path.
  std::string Runtime = Folder.Path() + "/run";
  TScopedEnv Env{"BRV_RUNTIME_DIR", Runtime.c_str()};
};

TEST_F(WindowBus, EnumerationListsEveryWindowWithItsText) {
  auto A = TBusWindow::Create("BRVRunIt");
  auto B = TBusWindow::Create("Configuration");
  ASSERT_TRUE(A && B);
  ASSERT_TRUE(B->SetText("BRVServ Configuration"));

  auto Found = ListWindows();
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Found[0].Window, A->Handle());
  EXPECT_EQ(Found[0].Text, "BRVRunIt");
  EXPECT_EQ(Found[1].Window, B->Handle());
  EXPECT_EQ(Found[1].Text, "BRVServ Configuration");
  EXPECT_EQ(B->Text(), "BRVServ Configuration");

  // Destroying B removes it from the list and removes its files from the folder.
  B.reset();
  Found = ListWindows();
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0].Window, A->Handle());
  EXPECT_EQ(BusFiles(Runtime).size(), 2u); // A's socket and text only
}

TEST_F(WindowBus, EnumerationStopsWhenTheCallbackSaysSo) {
  auto A = TBusWindow::Create("one");
  auto B = TBusWindow::Create("two");
  int Calls = 0;
  // Returns false on its first call, so with two windows only one call happens and EnumWindows
  // reports false.
  auto Stop = [](HWND, LPARAM Param) -> BOOL {
    ++*reinterpret_cast<int *>(Param);
    return false;
  };
  EXPECT_FALSE(EnumWindows(Stop, reinterpret_cast<LPARAM>(&Calls)));
  EXPECT_EQ(Calls, 1);
}

TEST_F(WindowBus, GetWindowTextCutsToTheBuffer) {
  auto Window = TBusWindow::Create("BRVRunIt");
  ASSERT_TRUE(Window);
  struct {
    int MaxCount;
    int Length;
    const char *Text;
  } const Cases[] = {{1000, 8, "BRVRunIt"}, {9, 8, "BRVRunIt"}, {8, 7, "BRVRunI"}, {1, 0, ""}};
  for (const auto &Case : Cases) {
    char Buffer[1000];
    EXPECT_EQ(GetWindowText(Window->Handle(), Buffer, Case.MaxCount), Case.Length);
    EXPECT_STREQ(Buffer, Case.Text) << Case.MaxCount;
  }
}

TEST_F(WindowBus, PostedMessagesArriveInOrderWithTheirParameters) {
  auto Window = TBusWindow::Create("BRVRunIt");
  ASSERT_TRUE(Window);
  // The window doubles as a wait handle, signalled while its queue holds a message.
  HANDLE Wait = Window.get();
  EXPECT_EQ(WaitForSingleObject(Wait, 0), WAIT_TIMEOUT);

  ASSERT_TRUE(PostMessage(Window->Handle(), WM_USER + 2, 0, 130));
  // An all-ones wParam and a negative lParam check that both travel without loss.
  ASSERT_TRUE(PostMessage(Window->Handle(), WM_USER + 1, ~WPARAM(0), -5));
  EXPECT_EQ(WaitForSingleObject(Wait, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(Wait, 0), WAIT_OBJECT_0) << "a wait takes no message";

  MSG Msg;
  ASSERT_TRUE(Window->PeekMessage(Msg));
  EXPECT_EQ(Msg.hwnd, Window->Handle());
  EXPECT_EQ(Msg.message, WM_USER + 2);
  EXPECT_EQ(Msg.wParam, 0u);
  EXPECT_EQ(Msg.lParam, 130);
  ASSERT_TRUE(Window->PeekMessage(Msg));
  EXPECT_EQ(Msg.message, WM_USER + 1);
  EXPECT_EQ(Msg.wParam, ~WPARAM(0));
  EXPECT_EQ(Msg.lParam, -5);
  EXPECT_FALSE(Window->PeekMessage(Msg));
  EXPECT_EQ(WaitForSingleObject(Wait, 0), WAIT_TIMEOUT);
}

TEST_F(WindowBus, PostingToAClosedWindowFails) {
  auto Window = TBusWindow::Create("BRVRunIt");
  HWND Handle = Window->Handle();
  // After reset the handle is stale, and both calls fail with ERROR_INVALID_WINDOW_HANDLE, as does
  // a null handle.
  Window.reset();
  SetLastError(0);
  EXPECT_FALSE(PostMessage(Handle, WM_USER + 2, 0, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  char Buffer[16];
  EXPECT_EQ(GetWindowText(Handle, Buffer, sizeof Buffer), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessage(nullptr, WM_USER + 2, 0, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// The sender never waits for a slow receiver: once the receiver's queue is
// full, a post fails at once.
TEST_F(WindowBus, AFullQueueRefusesInsteadOfBlocking) {
  auto Window = TBusWindow::Create("BRVRunIt");
  int Posted = 0;
  // The 100000 bound turns a queue without limit into a failed assertion instead of an endless
  // loop.
  while (Posted < 100000 && PostMessage(Window->Handle(), WM_USER + 2, 0, Posted))
    ++Posted;
  ASSERT_LT(Posted, 100000);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  MSG Msg;
  ASSERT_TRUE(Window->PeekMessage(Msg));
  // The oldest message is kept when the queue fills. Reading it frees room for one more post.
  EXPECT_EQ(Msg.lParam, 0);
  EXPECT_TRUE(PostMessage(Window->Handle(), WM_USER + 2, 0, 7));
}

TEST_F(WindowBus, AWindowOfADeadProcessIsSkippedAndRemoved) {
  std::string Ready = Folder.Path() + "/ready";
  STARTUPINFO Startup;
  PROCESS_INFORMATION Info;
  THandle Child;
  {
    // The variables hold only while the child is created; leaving the block restores the parent's
    // environment.
    TScopedEnv Text("BRV_TEST_BUS_WINDOW", "BRVRunIt");
    TScopedEnv Out("BRV_TEST_OUT", Ready.c_str());
    std::string Command = "\"" + ExeFileName() + "\"";
    ASSERT_TRUE(CreateProcess(nullptr, Command.c_str(), nullptr, nullptr, false, 0, nullptr,
                              nullptr, &Startup, &Info));
    Child = THandle(Info.hProcess);
  }
  ASSERT_TRUE(WaitUntil([&] {
    // Stops on the ready file or on the child ending, whichever comes first.
    return access(Ready.c_str(), F_OK) == 0 || WaitForSingleObject(Child.Get(), 0) == 0;
  }));
  auto Own = TBusWindow::Create("mine");
  auto Found = ListWindows();
  ASSERT_EQ(Found.size(), 2u);
  HWND Theirs = Found[0].Window == Own->Handle() ? Found[1].Window : Found[0].Window;
  char Buffer[16];
  // 8 is the length of "BRVRunIt", the text the child was given.
  ASSERT_EQ(GetWindowText(Theirs, Buffer, sizeof Buffer), 8);
  EXPECT_TRUE(PostMessage(Theirs, WM_USER + 2, 0, 129));

  ASSERT_TRUE(TerminateProcess(Child.Get(), 1));
  ASSERT_EQ(WaitForSingleObject(Child.Get(), 20000), WAIT_OBJECT_0);
  // Listing after the kill skips the dead process's window and deletes its files, leaving only our
  // own two.
  Found = ListWindows();
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0].Window, Own->Handle());
  EXPECT_EQ(BusFiles(Runtime).size(), 2u) << "the dead window's files are removed";
  EXPECT_FALSE(PostMessage(Theirs, WM_USER + 2, 0, 129));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// No window is made in a runtime folder that is not this user's own, nor in
// a bus folder inside it that another user made; the fault names the folder.
TEST_F(WindowBus, NoWindowInAFolderNotOurOwn) {
  for (const brvtest::TForeignFolder &Case : brvtest::ForeignFolders) {
    // Skips the kinds of foreign folder that this machine cannot produce.
    if (!brvtest::CanMake(Case))
      continue;
    for (bool BusFolder : {false, true}) {
      SCOPED_TRACE(std::string(Case.Name) + (BusFolder ? " (bus folder)" : " (runtime folder)"));
      TTempDir Parent;
      const std::string Dir = Parent.Path() + "/run";
      const std::string Foreign = BusFolder ? Dir + "/windows" : Dir;
      if (BusFolder) {
        // The runtime folder is made private first, so that only the bus folder inside it is
        // foreign.
        ASSERT_TRUE(ForcePrivateDir(Dir));
      }
      ASSERT_TRUE(Case.Make(Foreign));
      TScopedEnv Here{"BRV_RUNTIME_DIR", Dir.c_str()};
      SetLastError(0);
      EXPECT_EQ(TBusWindow::Create("BRVRunIt"), nullptr);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      // The fault text names the foreign folder, with a full stop appended.
      EXPECT_EQ(RuntimeFault(WindowBusDir(), GetLastError()), Case.Fault(Foreign) + ".");
    }
  }
}

// A window that someone placed in a folder that others may write to is not
// listed: its text might be a pipe that blocks the reader, its socket
// anyone's.
TEST_F(WindowBus, AWindowPlacedInAFolderOthersMayWriteToIsNotListed) {
  auto Window = TBusWindow::Create("BRVRunIt");
  ASSERT_TRUE(Window);
  ASSERT_EQ(ListWindows().size(), 1u);
  // A folder writable by all, at either level, hides every window. The runtime folder is restored
  // before the bus folder is opened up.
  ASSERT_EQ(chmod(Runtime.c_str(), 0777), 0);
  EXPECT_TRUE(ListWindows().empty());
  ASSERT_EQ(chmod(Runtime.c_str(), 0700), 0);
  ASSERT_EQ(chmod(WindowBusDir().c_str(), 0777), 0);
  EXPECT_TRUE(ListWindows().empty());
}

// A window takes messages only from its own user: a message that user
// nobody sends to it, through a path that the test opens up for that, is
// dropped, and the owner's next message is taken.
TEST_F(WindowBus, MessagesFromAnotherUserAreDropped) {
  if (geteuid() != 0)
    GTEST_SKIP() << "sending as another user needs root";
  auto Window = TBusWindow::Create("BRVRunIt");
  ASSERT_TRUE(Window);
  std::string Socket;
  for (const std::string &Name : BusFiles(Runtime))
    if (Name.ends_with(".sock"))
      Socket = WindowBusDir() + "/" + Name;
  // 0711 lets the other user pass through these folders without listing them, and 0666 lets it
  // connect to the socket.
  for (const std::string &Dir : {Folder.Path(), Runtime, WindowBusDir()})
    ASSERT_EQ(chmod(Dir.c_str(), 0711), 0) << Dir;
  ASSERT_EQ(chmod(Socket.c_str(), 0666), 0);

  const HWND Handle = Window->Handle();
  // The child exits 0 only if it became the other user and its post was accepted.
  ASSERT_EQ(brvtest::InChild([Handle] {
              return brvtest::BecomeOtherUser() && PostMessage(Handle, WM_USER + 2, 0, 1) ? 0 : 1;
            }),
            0)
      << "nobody could not post";

  EXPECT_EQ(WaitForSingleObject(Window.get(), 0), WAIT_OBJECT_0) << "the message has come";
  MSG Msg;
  // The handle was signalled, yet nothing is read: the foreign message was dropped on receipt.
  EXPECT_FALSE(Window->PeekMessage(Msg));
  ASSERT_TRUE(PostMessage(Window->Handle(), WM_USER + 2, 0, 130));
  ASSERT_TRUE(Window->PeekMessage(Msg));
  EXPECT_EQ(Msg.lParam, 130);
}

} // namespace
