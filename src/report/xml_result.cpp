#include "report/xml_result.h"

#include "display/fixed_text.h"
#include "record/ecg_record.h"
#include "record/replace_file.h"

#include <pugixml.hpp>

#include <cerrno>
#include <system_error>
#include <utility>

namespace mirvale {

namespace fs = std::filesystem;

namespace {

// Collects pugixml's output so the file is written in one piece.
struct StringWriter : pugi::xml_writer {
    std::string bytes;
    void write(const void* data, size_t size) override
    {
        bytes.append(static_cast<const char*>(data), size);
    }
};

std::string buildDocument(const XmlResultData& data)
{
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";

    pugi::xml_node ecg = doc.append_child("ECG");
    ecg.append_attribute("fileName") = data.fileName.c_str();

    const std::string heartRate = std::to_string(data.heartRate);
    const std::pair<const char*, const std::string&> children[] = {
        {"name", data.name},
        {"recordTime", data.recordTime},
        {"totalTime", data.totalTime},
        {"currentTime", data.currentTime},
        {"HR", heartRate},
        {"Lead", data.lead},
        {"Mark", data.mark},
        {"SampleRate", data.sampleRate},
        {"PLIFilter", data.pliFilter},
        {"invert", data.invert},
        {"FilterRange", data.filterRange},
        {"Measurements", data.measurements},
        {"AnalyseResult", data.analyseResult},
    };
    for (const auto& [name, text] : children)
        ecg.append_child(name).text().set(text.c_str());

    // Raw: no indentation, so the reader sees no whitespace nodes and every blank in a text
    // is data.
    StringWriter writer;
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.bytes);
}

bool fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

std::string quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

}  // namespace

std::string measurementsText(double varRR, float ratio)
{
    return varRrText(varRR) + "," + ratioText(ratio);
}

XmlResultData xmlResultData(const DisplayModel& model, const std::string& fileName)
{
    XmlResultData data;
    data.fileName = fileName;
    const RecordTexts& texts = model.recordTexts();
    data.name = texts.userName;
    data.recordTime = texts.recordDateTimeText;
    data.totalTime = texts.totalText;
    data.currentTime = model.currentDisplayText();
    data.heartRate = model.analysis().heartRate;
    data.lead = texts.leadText;
    data.mark = model.hasRecord() ? model.markText() : std::string();
    data.sampleRate = texts.sampleRateText;
    data.pliFilter = model.text(model.settings().powerLineFilterOn ? "enable" : "disable");
    data.invert = model.text(model.settings().invert ? "enable" : "disable");
    if (const EcgRecord* record = model.record())
        data.filterRange = bandText(record->passBandLow, record->passBandHigh);
    data.measurements = model.paint().varRrText + "," + model.paint().ratioText;
    data.analyseResult = model.text(model.paint().verdict.rhythmKey);
    return data;
}

bool writeXmlResult(const XmlResultData& data, const fs::path& output, std::string* error)
{
    const std::string failure = "cannot write the XML result " + quoted(output) + ": ";
    if (output.filename().empty())
        return fail(error, failure + "the path names no file");
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");

    PendingFile file(output);
    if (file.write(buildDocument(data)) && file.commit())
        return true;
    const int err = file.error();
    if (file.failedStep() == PendingFile::Step::Create) {
        std::error_code ec;
        if (err == ENOENT && !fs::exists(folder, ec))
            return fail(error, failure + "the folder " + quoted(folder) + " does not exist");
        if (err == ENOTDIR)
            return fail(error, failure + quoted(folder) + " is not a folder");
        return fail(error, failure + "cannot create a file in the folder " + quoted(folder) + " (" +
                               std::generic_category().message(err) + ")");
    }
    return fail(error, failure + std::generic_category().message(err));
}

}  // namespace mirvale
