// The help viewer's tests run on Qt's offscreen platform with one
// QApplication for the whole program, which the viewer module shares.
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
