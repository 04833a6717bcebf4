// The main of the test programs that show Qt windows: one QApplication on
// Qt's offscreen platform for the whole program (modules that the tests load
// share it), kept alive when its last window closes.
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
