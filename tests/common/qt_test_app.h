#pragma once
// One QApplication for a whole test program; widget tests call testApplication() first.
// Test programs run with QT_QPA_PLATFORM=offscreen, so no display is needed.

#include <QApplication>

namespace mirvale::test {

inline QApplication& testApplication()
{
    static int argc = 1;
    static char name[] = "mirvale-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing it down among the exit handlers, after Qt's own clean-up, crashes.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace mirvale::test
