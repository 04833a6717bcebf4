// The configuration window's tests: one QApplication on the offscreen
// platform for the whole test program.
#include <QApplication>

#include <cstdlib>
#include <gtest/gtest.h>

int main(int Argc, char **Argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication App(Argc, Argv);
  App.setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&Argc, Argv);
  return RUN_ALL_TESTS();
}
