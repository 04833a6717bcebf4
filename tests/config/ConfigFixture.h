// The configuration window in a test: a registry file and runtime folder of
// the test's own, the program's start-up as the configuration mode runs it,
// message boxes answered by the test, and the real window.
#pragma once

#include "config/ConfigForm.h"
#include "platform/MessageBox.h"
#include "settings/RegUnit.h"
#include "settings/Routers.h"
#include "settings/Util.h"
#include "sources/IPUnit.h"
#include "support/NetNs.h"
#include "support/PeerProcess.h"
#include "support/ScopedEnv.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The lines of a registry file's text Before that After no longer has ("- "
// and the line), then the lines After added ("+ " and the line).
inline std::vector<std::string> ChangedLines(const std::string &Before, const std::string &After) {
  const std::vector<std::string> Old = SplitLines(Before);
  const std::vector<std::string> New = SplitLines(After);
  std::vector<std::string> Changed;
  for (const std::string &Line : Old)
    if (std::find(New.begin(), New.end(), Line) == New.end())
      Changed.push_back("- " + Line);
  for (const std::string &Line : New)
    if (std::find(Old.begin(), Old.end(), Line) == Old.end())
      Changed.push_back("+ " + Line);
  return Changed;
}

// A message box that the window showed.
// A network namespace of the test's own with the cards 2 and 10 (the two
// ends of a veth pair, without addresses); null, with Why set, where the
// test cannot make one.
inline std::unique_ptr<TNetNs> CardsTwoAndTen(std::string &Why) {
  std::unique_ptr<TNetNs> Ns;
  try {
    Ns = std::make_unique<TNetNs>();
  } catch (const TNetNsUnavailable &Error) {
    Why = Error.what();
    return nullptr;
  }
  Ns->Ip({"link", "add", "brv2", "index", "2", "type", "veth", "peer", "name", "brv10", "index",
          "10"});
  return Ns;
}

struct TShownBox {
  std::string Text;
  std::string Caption;
  UINT Flags = 0;
};

class ConfigWindowTest : public ::testing::Test, protected TRegistryFile {
protected:
  void SetUp() override {
    InitRouters();
    InitVersionInfo();
    ShowDefaults = false;
    SetDefaults();
    SetMessageBoxHook([this](const std::string &Text, const std::string &Caption, UINT Flags) {
      Boxes.push_back({Text, Caption, Flags});
      if (Answers.empty())
        return (Flags & MB_TYPEMASK) == MB_OK ? IDOK : IDYES;
      const int Answer = Answers.front();
      Answers.pop_front();
      return Answer;
    });
  }
  void TearDown() override {
    Window.reset();
    SetMessageBoxHook(nullptr);
    ShowDefaults = false;
    SetDefaults();
  }

  // Loads the settings from the registry file and opens the window on them.
  TBRVConfig &Open() {
    LoadSettings();
    Window = std::make_unique<TBRVConfig>();
    Window->HelpCalls.HelpContext = [this](int32_t Id) {
      HelpRequests.push_back({HELP_CONTEXT, Id});
      return 0;
    };
    // The application's help handler (HookHelp's) records what reaches it;
    // the window puts the saved one back when it goes.
    ApplicationHelpHandler() = [this](WORD Command, int32_t Data, bool &CallHelp) {
      HelpRequests.push_back({Command, Data});
      CallHelp = false;
      return true;
    };
    return *Window;
  }

  // Shows the window and makes it the active one, for keyboard input.
  void Activate() {
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }

  // Chooses the definition with that UID in the router list as a user does.
  void ChooseRouter(int32_t UID) {
    const TRouterDef *Def = RouterDefs.FindByUID(UID);
    ASSERT_NE(Def, nullptr);
    const int Item = Window->cbRouterType->findText(QString::fromStdString(Def->Description));
    ASSERT_GE(Item, 0);
    Window->cbRouterType->setCurrentIndex(Item);
    emit Window->cbRouterType->activated(Item);
  }

  // The cards of this machine, each unwatched, in the order of the window's
  // list (by item text), as a save from the window stores them.
  static TSavedIPs UnwatchedCards() {
    GetCurrentIPs(true);
    std::vector<std::pair<QString, int32_t>> Cards;
    for (const TSavedIP &Entry : *CurrentIPs())
      if (Entry.Index >= 0)
        Cards.emplace_back(QString::number(Entry.Index) + ". " +
                               QString::fromStdString(Entry.Description),
                           Entry.Index);
    std::sort(Cards.begin(), Cards.end());
    TSavedIPs Flags;
    for (const auto &[Text, Index] : Cards) {
      Flags.emplace_back();
      Flags.back().Index = Index;
    }
    return Flags;
  }

  // The box texts shown so far.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> Texts;
    for (const TShownBox &Box : Boxes)
      Texts.push_back(Box.Text);
    return Texts;
  }

  // Help requests that reached the help system: HELP_CONTEXT stands for a
  // topic shown by context id.
  struct THelpRequest {
    uint16_t Command;
    int32_t Data;
    bool operator==(const THelpRequest &) const = default;
  };

  TScopedEnv Runtime{"BRV_RUNTIME_DIR", Dir.File("run")};
  TScopedEnv EventLog{"BRV_EVENTLOG_SOCKET", Dir.File("no-eventlog")};
  std::unique_ptr<TBRVConfig> Window;
  std::vector<TShownBox> Boxes;
  std::deque<int> Answers; // the answers of the next boxes; then OK or Yes
  std::vector<THelpRequest> HelpRequests;
};
