/*
 * Carries out a command-line batch run: choose the language, open the record with a write policy
 * that depends on where it lies and on whether the run is unattended, and paint the first page. It
 * then calls each requested writer and collects one failure line per problem.
 */
#include "app/batch_run.h"

#include "app/configuration.h"
#include "app/mirvale_app.h"
#include "device/recorder_card.h"
#include "display/display_model.h"
#include "record/current_record.h"
#include "record/ecg_record.h"
#include "record/record_file.h"
#include "report/xml_result.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace mirvale {

std::string whyNotARecord(const std::string& path)
{
    // The checks run from the most general to the most specific and the first that fails names the
    // reason; a status error counts as no such file.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return "no such file";
    if (!std::filesystem::is_regular_file(status))
        return "not a regular file";
    // If the stream failed without setting errno, the access-denied text stands in.
    if (!std::ifstream(path, std::ios::binary))
        return std::strerror(errno == 0 ? EACCES : errno);
    if (!isRecordFile(std::filesystem::path(path)))
        return "not a recording: it needs a header of 128 bytes, samples after it, less than 2 GiB "
               "and a rate of 100, 200 or 400 samples per second";
    return {};
}

RecordWrites recordWritesFor(const std::filesystem::path& path, bool unattended)
{
    // The card test comes first, so a file on a recorder card is opened without writes even in an
    // interactive run.
    if (liesOnRecorderCard(path))
        return RecordWrites::None;
    return unattended ? RecordWrites::HeaderOnly : RecordWrites::All;
}

BatchOutcome runBatch(const BatchOptions& options, CMirvaleApp& app, EcgRecord& record, DisplayModel& model,
                      const BatchWriters& writers)
{
    BatchOutcome outcome;
    // Without -f nothing runs and ran stays false, which exitCode reports as 1.
    if (options.recordPath.empty())
        return outcome;
    outcome.ran = true;

    // -E and -C choose the language of this run; the user's stored choice stays as it is.
    if (options.batchLanguageGiven)
        app.UseLanguage(options.batchEnglish ? kLanguageEnglish : kLanguageChinese);
    model.retext();

    setCurrentRecordPath(options.recordPath);
    // -h marks the run as unattended, which limits writes to the header repair.
    outcome.recordOpened = record.openRecord(options.recordPath, recordWritesFor(options.recordPath, options.hiddenAndExit));
    if (outcome.recordOpened) {
        model.openRecord(record);
        // The reports describe the record's first page as the screen would show it.
        model.paintPass();
    } else {
        model.closeRecord();
        const std::string why = whyNotARecord(options.recordPath);
        outcome.failures.push_back("cannot open the recording " + options.recordPath + ": " +
                                   (why.empty() ? "it cannot be read" : why));
    }

    // One error string serves all writers; each fills it only when it fails, and its text is
    // copied into failures at once.
    std::string error;
    if (!options.pngPath.empty()) {
        if (!writers.writePng)
            outcome.failures.push_back("cannot write the PNG report " + options.pngPath + ": not available here");
        else if (!writers.writePng(model, options.pngPath, options.pngScale, &error))
            outcome.failures.push_back(error);
    }
    // The XML is written even when the record failed to open.
    if (!options.xmlPath.empty() &&
        !writeXmlResult(xmlResultData(model, currentRecordPath().string()), options.xmlPath, &error))
        outcome.failures.push_back(error);
    if (options.printAfter) {
        if (!writers.print)
            outcome.failures.push_back("cannot print the report: printing is not available in this version");
        else if (!writers.print(model, &error))
            outcome.failures.push_back(error);
    }
    return outcome;
}

}  // namespace mirvale
