// The configuration window's tests share one QApplication on Qt's offscreen
// platform, made before the first test runs.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int Argc, char **Argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication App(Argc, Argv);
  App.setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&Argc, Argv);
  return RUN_ALL_TESTS();
}
