#pragma once
// The report writers of the batch run that draw (they need the program's font resource).

#include "app/batch_run.h"
#include "app/program_home.h"

namespace mirvale {

// The PNG report in the report font MSYH.TTF when the program's resources hold it, else the
// installed CJK font. The print-out goes to the default printer without a dialog, or, when
// `printPdfPath` is given, into that PDF file.
BatchWriters drawingReportWriters(const ProgramHome& home, const std::string& printPdfPath = {});

}  // namespace mirvale
