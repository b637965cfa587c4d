// One QApplication for the whole test run (offscreen unless told otherwise): the module
// player's host window is a real Qt window.
#pragma once

#include <QApplication>

#include <cstdlib>

namespace zet::modplayer::testing {

inline void ensureApp() {
    if (QApplication::instance() != nullptr) return;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_modplayer";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole run
}

}  // namespace zet::modplayer::testing
