#pragma once
// A program home in a temporary folder and the application object over it, for the parts of
// the main window tested without the window.

#include "app/configuration.h"
#include "app/mirvale_app.h"
#include "app/program_home.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"

#include <string>

namespace mirvale::test {

inline ProgramHome homeIn(const TempDir& dir)
{
    const std::string home = dir.path().string();
    return ProgramHome([home](const char* name) { return std::string(name) == "MIRVALE_HOME" ? home.c_str() : nullptr; },
                       {}, MIRVALE_BUILD_DATA_DIR);
}

struct AppInTempHome {
    TempDir dir;
    CMirvaleApp app;

    explicit AppInTempHome(int language = kLanguageEnglish) : app((testApplication(), homeIn(dir)), language, {}) {}
};

}  // namespace mirvale::test
