// The program's entry: it answers --help and --version itself and loads the part a run needs,
// the unattended run or the window, so no run loads the libraries only the other part uses.

#include "app/command_line.h"
#include "app/program_home.h"
#include "app/program_part.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace mirvale;
    const BatchOptions options = parseCommandLine(std::vector<std::string>(argv, argv + argc));
    if (options.showHelp) {
        std::cout << commandLineHelp("mirvale");
        return 0;
    }
    if (options.showVersion) {
        std::cout << "mirvale " MIRVALE_VERSION_TEXT "\n";
        return 0;
    }
    const char* const part = options.hiddenAndExit ? kUnattendedPart : kWindowPart;
    return runProgramPart((executableDirectory() / MIRVALE_PART_DIR / part).lexically_normal(), &argc, argv, options);
}
