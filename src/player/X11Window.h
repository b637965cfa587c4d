// Window-system details Qt does not cover: the X11 window manager's hints and activation.
// Threads: UI thread only.
#pragma once

class QByteArray;
class QWindow;

namespace zet::x11 {
// Asks the X11 window manager to keep the window off the taskbar and pager. Does
// nothing on other platforms. Call after every show: showing resets the window state.
void skipTaskbar(QWindow& window);
// Asks the X11 window manager to bring the window forward for the user action behind a
// start's startup id ("..._TIME<server time>"), and ends that start's launch feedback.
// False on other platforms, or when the id carries no time.
bool activate(QWindow& window, const QByteArray& startupId);
}  // namespace zet::x11
