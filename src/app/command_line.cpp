/*
 * Turns the argument vector into BatchOptions in a single left-to-right pass, and supplies an
 * atoi-like integer reader and the --help text.
 */
#include "app/command_line.h"

#include <climits>
#include <cstddef>

namespace mirvale {

int parseDecimal(const std::string& text)
{
    std::size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    // Example: "  12ab" skips the blanks, reads 12 and stops at 'a'.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at INT_MAX+1 keeps the long long from overflowing on long digit runs and lets a
        // negative value reach INT_MIN exactly: "-99999999999" becomes -2147483648, while
        // "99999999999" is cut to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

BatchOptions parseCommandLine(const std::vector<std::string>& arguments)
{
    BatchOptions options;
    const std::size_t count = arguments.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& argument = arguments[i];
        // Each value-taking option matches only when enough arguments follow; a trailing "-f"
        // fails the bounds test and falls through as unknown.
        if (i + 1 < count && argument == "-f") {
            options.recordPath = arguments[++i];
        } else if (i + 1 < count && argument == "-x") {
            options.xmlPath = arguments[++i];
        } else if (i + 2 < count && argument == "-s") {
            // Example: "-s 4 out.png" sets scale 4 and path out.png; a non-numeric scale such as
            // "x" gives 0.
            options.pngScale = parseDecimal(arguments[i + 1]);
            options.pngPath = arguments[i + 2];
            i += 2;
        } else if (i + 1 < count && argument == "--print-pdf") {
            options.printPdfPath = arguments[++i];
        } else if (argument == "-E") {
            options.batchEnglish = true;
            options.batchLanguageGiven = true;
        } else if (argument == "-C") {
            options.batchEnglish = false;
            options.batchLanguageGiven = true;
        } else if (argument == "-p") {
            options.printAfter = true;
        } else if (argument == "-h") {
            options.hiddenAndExit = true;
        } else if (argument == "--help") {
            options.showHelp = true;
        } else if (argument == "--version") {
            options.showVersion = true;
        }
    }
    return options;
}

std::string commandLineHelp(const std::string& programName)
{
    // The text is built at call time, so the usage line shows whatever name the caller passes.
    return "Usage: " + programName + " [options]\n"
           "Views and analyses recordings of the ambulatory ECG recorder (.ECG files).\n"
           "Without options the program window opens.\n"
           "\n"
           "  -f FILE           open the recording FILE\n"
           "  -x FILE           write the analysis of the first page as XML to FILE\n"
           "  -s SCALE FILE     write the PNG report at resolution factor SCALE to FILE\n"
           "  -E                use English for this run\n"
           "  -C                use Chinese for this run\n"
           "  -p                print the report after loading (on the default printer)\n"
           "  --print-pdf FILE  with -p: write the printed page to the PDF file FILE instead\n"
           "  -h                unattended: no window; end after the files are written\n"
           "  --help            show this text and exit\n"
           "  --version         show the version and exit\n"
           "\n"
           "With -h the exit status is 0 when the recording opened and every requested file\n"
           "was written, 1 otherwise, with the reason on standard error.\n";
}

}  // namespace mirvale
