// Window-system details Qt does not cover.
#pragma once

class QWindow;

namespace zet::x11 {
// Asks the X11 window manager to keep the window off the taskbar and pager. Does
// nothing on other platforms. Call after every show: showing resets the window state.
void skipTaskbar(QWindow& window);
}  // namespace zet::x11
