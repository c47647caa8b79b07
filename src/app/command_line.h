#pragma once
// The options a calling program or the desktop passes on the command line.

#include <string>
#include <vector>

namespace mirvale {

struct BatchOptions {
    std::string recordPath;     // -f
    std::string xmlPath;        // -x
    int pngScale = 8;           // -s, first value
    std::string pngPath;        // -s, second value
    bool batchEnglish = false;  // -E sets, -C clears
    bool batchLanguageGiven = false;  // -E or -C was on the line
    bool printAfter = false;    // -p
    std::string printPdfPath;   // --print-pdf: with -p, the sheet goes to this PDF file instead of the printer
    bool hiddenAndExit = false; // -h: no window, end after the batch
    bool showHelp = false;      // --help
    bool showVersion = false;   // --version
};

// Scans every argument (the program path included) once; a value taken by an option is never
// read as an option itself, a later option overrides an earlier one, and anything unknown is
// ignored.
BatchOptions parseCommandLine(const std::vector<std::string>& arguments);

// Reads a decimal integer the way the C library's atoi does: leading blanks and one sign,
// digits up to the first non-digit, 0 when there is none. Saturates instead of overflowing.
int parseDecimal(const std::string& text);

// The text --help prints.
std::string commandLineHelp(const std::string& programName);

}  // namespace mirvale
