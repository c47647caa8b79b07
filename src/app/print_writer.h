#pragma once
// The print-out of the batch run (-p): the report onto the default printer without a dialog,
// or into a PDF file.

#include <string>

namespace mirvale {

class DisplayModel;

// Into the PDF file `pdfPath`, or onto the default printer when it is empty. False with `error`
// set to a sentence naming the file or printer and the reason.
bool printReport(DisplayModel& model, const std::string& pdfPath, std::string* error);

}  // namespace mirvale
