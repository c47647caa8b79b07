#pragma once
// The report writers of the batch run that draw (they need the program's font resource).

#include "app/batch_run.h"
#include "app/program_home.h"

#include <functional>
#include <string>

namespace mirvale {

// The PNG report in the report font MSYH.TTF when the program's resources hold it, else the
// installed CJK font. The print-out is `print`'s (printReport's or a part's that runs it):
// printing brings in Qt's widgets, which a run that only writes files does without.
BatchWriters drawingReportWriters(const ProgramHome& home,
                                  std::function<bool(DisplayModel& model, std::string* error)> print);

}  // namespace mirvale
