// The GUI module as the executable uses it: loaded with dlopen, its table
// taken from the one exported entry, the host's loop and window bus served
// by Qt's loop while the module runs.
#include "service/TrayModule.h"
#include "service/TrayLoader.h"

#include "gui/GuiTestUtil.h"
#include "platform/MessageBox.h"
#include "platform/MessageLoop.h"
#include "platform/VersionResource.h"
#include "platform/WindowBus.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Loaded once and never unloaded, like the executable does.
const BrvTrayModule *Module() {
  static const BrvTrayModule *Table = [] {
    void *Library = dlopen(BRV_GUI_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (Library == nullptr) {
      ADD_FAILURE() << dlerror();
      return static_cast<const BrvTrayModule *>(nullptr);
    }
    auto Entry = reinterpret_cast<BrvTrayModuleEntry>(dlsym(Library, BRV_TRAY_MODULE_ENTRY));
    return Entry != nullptr ? Entry() : nullptr;
  }();
  return Table;
}

// The host side: the main thread's platform loop, and what the icon reported.
struct THost {
  BrvTrayHost Table{};
  std::vector<unsigned> Mouse;
  std::vector<int> Items;

  THost() {
    Table.Version = BRV_TRAY_INTERFACE_VERSION;
    Table.Context = this;
    Table.Mouse = [](void *Self, unsigned Message) {
      static_cast<THost *>(Self)->Mouse.push_back(Message);
    };
    Table.MenuItem = [](void *Self, int Item) {
      static_cast<THost *>(Self)->Items.push_back(Item);
    };
    Table.Descriptors = [](void *, int *Fds, int Max) {
      const std::vector<int> All = TMessageLoop::Main().Descriptors();
      for (int I = 0; I < Max && I < static_cast<int>(All.size()); ++I)
        Fds[I] = All[I];
      return static_cast<int>(All.size());
    };
    Table.Dispatch = [](void *) { TMessageLoop::Main().DispatchReady(); };
  }
};

class TrayModuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(Module(), nullptr);
    M = Module();
  }
  void TearDown() override {
    if (M != nullptr)
      CloseTrayModule(M);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
  }

  // What MessageBox printed to stdout.
  static std::string Printed(const std::string &Text) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(MessageBox(Text, "BRVServ", MB_OK | MB_ICONINFORMATION), IDOK);
    return testing::internal::GetCapturedStdout();
  }

  const BrvTrayModule *M = nullptr;
  THost Host;
};

// The module lies next to BRVServ under the name the loader looks for, carries
// its version resource, and offers every operation of its interface version.
TEST_F(TrayModuleTest, IsBuiltWhereTheLoaderLooks) {
  const std::filesystem::path Path(BRV_GUI_MODULE_PATH);
  EXPECT_EQ(Path.filename(), BRV_TRAY_MODULE_FILE);
#ifdef BRV_SERVER_DIR
  EXPECT_EQ(Path.parent_path(), std::filesystem::path(BRV_SERVER_DIR));
#endif
  DWORD Handle;
  EXPECT_GT(GetFileVersionInfoSize(BRV_GUI_MODULE_PATH, &Handle), 0u);
  EXPECT_EQ(M->Version, static_cast<unsigned>(BRV_TRAY_INTERFACE_VERSION));
  for (const void *Operation :
       {reinterpret_cast<const void *>(M->Open), reinterpret_cast<const void *>(M->AddIcon),
        reinterpret_cast<const void *>(M->PopupMenu), reinterpret_cast<const void *>(M->RemoveIcon),
        reinterpret_cast<const void *>(M->DescriptorsChanged),
        reinterpret_cast<const void *>(M->Run), reinterpret_cast<const void *>(M->Quit),
        reinterpret_cast<const void *>(M->Close), reinterpret_cast<const void *>(M->MessageBox),
        reinterpret_cast<const void *>(M->Config)})
    EXPECT_NE(Operation, nullptr);
}

// The offscreen platform is a display without a system tray: Open says there
// is no tray, no icon can be added, and the icon's operations do nothing.
TEST_F(TrayModuleTest, OffscreenHasNoTray) {
  EXPECT_EQ(M->Open(&Host.Table), 0);
  EXPECT_NE(QCoreApplication::instance(), nullptr);
  const char *const Items[] = {"&Reset", "Re&check", "E&xit"};
  EXPECT_EQ(M->AddIcon("Brisvane", Items, 3), 0);
  M->PopupMenu();
  M->RemoveIcon();
  M->Close();
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_TRUE(Host.Mouse.empty());
  EXPECT_TRUE(Host.Items.empty());
}

// While the module is open on a display, the program's message boxes are Qt
// windows; after Close they print again.
TEST_F(TrayModuleTest, MessageBoxesAreWindowsWhileOpen) {
  OpenTrayModule(M, &Host.Table);
  bool Found = false;
  WhenBoxShows(
      [&](QMessageBox &Box) {
        EXPECT_EQ(Box.windowTitle(), "BRVServ");
        EXPECT_EQ(Box.text(), "Stop it?");
        Box.button(QMessageBox::No)->click();
      },
      &Found);
  EXPECT_EQ(MessageBox("Stop it?", "BRVServ", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_TRUE(Found);
  CloseTrayModule(M);
  EXPECT_EQ(Printed("Printed again."), "Printed again.\n");
}

// A display number that no X server of this machine answers on.
std::string DeadDisplay() {
  std::string Sockets;
  {
    std::ifstream Unix("/proc/net/unix");
    Sockets.assign(std::istreambuf_iterator<char>(Unix), std::istreambuf_iterator<char>());
  }
  for (int N = 77; N < 200; ++N) {
    const std::string Socket = "/tmp/.X11-unix/X" + std::to_string(N);
    if (!std::filesystem::exists(Socket) && Sockets.find(Socket + "\n") == std::string::npos)
      return ":" + std::to_string(N);
  }
  return "";
}

// Without a display, one that nothing answers on included, Open refuses
// without ending the process, leaves no application behind and shows no
// message box as a window: the boxes that the host routes to the module, as
// it does from Open to Close, print.
TEST_F(TrayModuleTest, NoDisplayNoToolkit) {
  const std::string Dead = DeadDisplay();
  ASSERT_FALSE(Dead.empty());
  for (const std::string &Display : {std::string(), Dead}) {
    SCOPED_TRACE("DISPLAY=" + Display);
    TScopedEnv Platform("QT_QPA_PLATFORM", "");
    TScopedEnv Wayland("WAYLAND_DISPLAY", "");
    TScopedEnv X("DISPLAY", Display);
    EXPECT_EQ(OpenTrayModule(M, &Host.Table), 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(Printed("No window."), "No window.\n");
    CloseTrayModule(M);
  }
}

// A Quit before Run makes Run return at once.
TEST_F(TrayModuleTest, QuitBeforeRunReturnsAtOnce) {
  M->Open(&Host.Table);
  TLoopGuard Guard;
  M->Quit();
  M->Run();
  EXPECT_FALSE(Guard.Fired());
}

// While Run runs, Qt's loop serves the host's loop: the synchronised calls of
// another thread, and the messages posted to a window that the host put on
// the bus after Open (the module follows the changed set of descriptors).
// Quit from inside a host handler ends Run.
TEST_F(TrayModuleTest, RunServesTheHostLoopUntilQuit) {
  TTempDir Dir;
  TScopedEnv Runtime("BRV_RUNTIME_DIR", Dir.File("run"));
  TMessageLoop &Loop = TMessageLoop::Main();
  ASSERT_TRUE(Loop.IsOwnerThread());
  M->Open(&Host.Table);
  const BrvTrayModule *Tray = M;
  Loop.SetDescriptorsChanged([Tray] { Tray->DescriptorsChanged(); });
  auto Window = TBusWindow::Create("BRVTrayTest");
  ASSERT_NE(Window, nullptr);
  std::vector<std::string> Steps;
  auto Watch = Loop.AddWatch(Window->Fd(), [&] {
    MSG Message;
    while (Window->PeekMessage(Message)) {
      Steps.push_back(std::to_string(Message.lParam));
      if (Message.lParam == 1)
        Tray->Quit();
    }
  });
  TLoopGuard Guard;
  std::thread Sender([&] {
    Loop.Synchronize([&] { Steps.push_back("call"); });
    const HWND Target = Window->Handle();
    EXPECT_TRUE(PostMessage(Target, WM_USER + 2, 0, 130));
    EXPECT_TRUE(PostMessage(Target, WM_USER + 2, 0, 1));
  });
  M->Run();
  Sender.join();
  Watch.Reset();
  Loop.SetDescriptorsChanged(nullptr);
  EXPECT_FALSE(Guard.Fired());
  EXPECT_EQ(Steps, (std::vector<std::string>{"call", "130", "1"}));
}

} // namespace
