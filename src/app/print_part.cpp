// The print-out of the unattended run, loaded only when it prints (see print_part.h).

#include "app/print_part.h"

#include "app/print_writer.h"

extern "C" bool mirvalePrintReport(mirvale::DisplayModel* model, const std::string* pdfPath, std::string* error)
{
    return mirvale::printReport(*model, *pdfPath, error);
}
