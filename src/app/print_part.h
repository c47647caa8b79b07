#pragma once
// The print-out as a part of its own that the unattended run loads only when -p asks for it:
// Qt's printing needs the widgets, and loading them would cost every other run its time. The
// part and the program are built together from one source tree.

#include <string>

namespace mirvale {
class DisplayModel;
}

// The part file, in the folder of the program's parts.
inline constexpr const char* kPrintPart = "mirvale-print.so";
inline constexpr const char* kPrintPartEntry = "mirvalePrintReport";

// printReport (app/print_writer.h) of the part.
extern "C" bool mirvalePrintReport(mirvale::DisplayModel* model, const std::string* pdfPath, std::string* error);
