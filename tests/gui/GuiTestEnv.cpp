// Every GUI test runs on Qt's offscreen platform: no display is needed, and
// there is no system tray.
#include <cstdlib>

namespace {

const bool Offscreen = [] {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}();

} // namespace
