#include "gui/TrayIcon.h"

#include "gui/GuiTestUtil.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <string>
#include <vector>

namespace {

class TrayIconTest : public QtAppTest {
protected:
  void SetUp() override {
    QtAppTest::SetUp();
    FTray = std::make_unique<TTrayIcon>(
        TTrayIcon::ProgramIcon(), "Brisvane", QStringList{"&Reset", "Re&check", "E&xit"},
        TTrayIcon::TCallbacks{[this](unsigned Message) { FMouse.push_back(Message); },
                              [this](int Item) { FItems.push_back(Item); }});
  }
  void TearDown() override {
    FTray.reset();
    QtAppTest::TearDown();
  }

  std::unique_ptr<TTrayIcon> FTray;
  std::vector<unsigned> FMouse;
  std::vector<int> FItems;
};

// The menu holds the items in their order, with their mnemonics, and each
// item reports its own position.
TEST_F(TrayIconTest, MenuItemsReportTheirPosition) {
  const QList<QAction *> Actions = FTray->Menu().actions();
  ASSERT_EQ(Actions.size(), 3);
  EXPECT_EQ(Actions[0]->text(), "&Reset");
  EXPECT_EQ(Actions[1]->text(), "Re&check");
  EXPECT_EQ(Actions[2]->text(), "E&xit");
  for (int I : {2, 0, 1})
    Actions[I]->trigger();
  EXPECT_EQ(FItems, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(FTray->Icon().toolTip(), "Brisvane");
  EXPECT_FALSE(FTray->Icon().icon().isNull());
}

// The icon's activations come as the mouse messages of the tray window: the
// context activation as the right button, a click as the left button, a
// double click as the left double click; a middle click is not reported. The
// icon opens no menu by itself.
TEST_F(TrayIconTest, ActivationsBecomeMouseMessages) {
  const struct {
    QSystemTrayIcon::ActivationReason Reason;
    std::vector<unsigned> Reported;
  } Cases[] = {
      {QSystemTrayIcon::Context, {0x0204}},
      {QSystemTrayIcon::Trigger, {0x0201}},
      {QSystemTrayIcon::DoubleClick, {0x0203}},
      {QSystemTrayIcon::MiddleClick, {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Reason);
    FMouse.clear();
    emit FTray->Icon().activated(Case.Reason);
    EXPECT_EQ(FMouse, Case.Reported);
    EXPECT_FALSE(FTray->Menu().isVisible());
  }
}

// PopupMenu opens the menu; Remove closes it and hides the icon, and from
// then on the menu and the icon report nothing, even from inside a callback.
TEST_F(TrayIconTest, RemoveClosesTheMenuAndSilencesTheIcon) {
  FTray->PopupMenu();
  EXPECT_TRUE(FTray->Menu().isVisible());
  FTray.reset(); // built again with a callback that removes the icon itself
  FTray = std::make_unique<TTrayIcon>(
      TTrayIcon::ProgramIcon(), "Brisvane", QStringList{"E&xit"},
      TTrayIcon::TCallbacks{[this](unsigned Message) { FMouse.push_back(Message); },
                            [this](int Item) {
                              FItems.push_back(Item);
                              FTray->Remove();
                            }});
  FTray->PopupMenu();
  ASSERT_TRUE(FTray->Menu().isVisible());
  FTray->Menu().actions()[0]->trigger();
  EXPECT_FALSE(FTray->Menu().isVisible());
  EXPECT_FALSE(FTray->Icon().isVisible());
  FTray->Menu().actions()[0]->trigger();
  emit FTray->Icon().activated(QSystemTrayIcon::Context);
  FTray->PopupMenu();
  EXPECT_FALSE(FTray->Menu().isVisible());
  EXPECT_EQ(FItems, (std::vector<int>{0}));
  EXPECT_TRUE(FMouse.empty());
}

// The offscreen platform has no system tray: the icon is not shown there.
TEST_F(TrayIconTest, NoTrayNoIcon) {
  EXPECT_FALSE(TTrayIcon::TrayAvailable());
  EXPECT_FALSE(FTray->Show());
  EXPECT_FALSE(FTray->Icon().isVisible());
}

} // namespace
