/*
 * Builds the XML analysis result and saves it. xmlResultData copies the display's texts into an
 * XmlResultData, and writeXmlResult turns that into a pugixml document through buildDocument,
 * passing every text through xmlSafeText first. It then hands the bytes to a PendingFile, whose
 * write and commit must both succeed. When the file cannot be created, the errno is turned into a
 * message about the folder.
 */
#include "report/xml_result.h"

#include "display/fixed_text.h"
#include "record/ecg_record.h"
#include "record/replace_file.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace mirvale {

namespace fs = std::filesystem;

namespace {

// Collects pugixml's output so the file is written in one piece.
struct StringWriter : pugi::xml_writer {
    // pugixml may call write several times for one document, so the pieces are appended here and
    // written to the file together afterwards.
    std::string bytes;
    void write(const void* data, size_t size) override
    {
        bytes.append(static_cast<const char*>(data), size);
    }
};

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Whether XML 1.0 can carry this character at all (escaped or not).
bool isXmlCharacter(char32_t c)
{
    // This is the XML 1.0 Char range. Surrogates fall in its gap, though utf8Sequence has already
    // rejected them; U+FFFE and U+FFFF are excluded here.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its character; 0
// when the bytes there are not one.
std::size_t utf8Sequence(std::string_view text, char32_t& c)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // C0 and C1 are never valid lead bytes, because they could only encode ASCII overlong. F5 and
    // above are never valid either, because they would exceed U+10FFFF. A continuation byte
    // 0x80..0xBF in lead position gives length 0.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the text fails here. For "\xE2\x82" the lead wants 3 bytes
    // but only 2 remain, so each of the two bytes is later replaced on its own.
    if (length == 0 || length > text.size())
        return 0;
    // The mask keeps the lead's payload bits: for length 2 it is 0x7F >> 2 = 0x1F (5 bits), for 3
    // it is 0x0F, and for 4 it is 0x07.
    c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // These are the smallest code points for each length, and they reject overlong forms. E0 80 80
    // decodes to 0, which is below 0x800, so it is refused.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string xmlSafeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t length = utf8Sequence(text, c);
        if (length > 0 && isXmlCharacter(c))
            out.append(text.substr(0, length));
        else
            out += kReplacementCharacter;
        // Advancing by at least one byte keeps the loop finite and costs a malformed byte exactly
        // one U+FFFD. For "A\x80B" the output is A, U+FFFD, B.
        text.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return out;
}

namespace {

std::string buildDocument(const XmlResultData& data)
{
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";

    pugi::xml_node ecg = doc.append_child("ECG");
    // Names and texts come from recordings and dictionaries: characters XML cannot carry (control
    // characters, broken UTF-8) become U+FFFD, so the file always parses.
    ecg.append_attribute("fileName") = xmlSafeText(data.fileName).c_str();

    const std::string heartRate = std::to_string(data.heartRate);
    // The pairs hold references, so heartRate is kept as a local that outlives the loop. The
    // array's order is the order of the child elements in the file.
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
        ecg.append_child(name).text().set(xmlSafeText(text).c_str());

    // Raw: no indentation, so the reader sees no whitespace nodes and every blank in a text
    // is data.
    StringWriter writer;
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.bytes);
}

// The helper returns false so that every failure path can return its result directly; when error
// is null the message is dropped.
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
    // Without a record, mark stays empty, as does filterRange below.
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
    // A path ending in a separator, such as "out/", has an empty filename. It is refused before
    // anything is created.
    if (output.filename().empty())
        return fail(error, failure + "the path names no file");
    // A bare "result.xml" has no parent path, so the messages name "." as its folder.
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");

    PendingFile file(output);
    // commit runs only after a successful write; error() and failedStep() then describe whichever
    // of the two failed.
    if (file.write(buildDocument(data)) && file.commit())
        return true;
    const int err = file.error();
    if (file.failedStep() == PendingFile::Step::Create) {
        std::error_code ec;
        // The error_code overload does not throw. If the check itself fails, exists returns false
        // and the folder is reported as missing.
        if (err == ENOENT && !fs::exists(folder, ec))
            return fail(error, failure + "the folder " + quoted(folder) + " does not exist");
        if (err == ENOTDIR)
            return fail(error, failure + quoted(folder) + " is not a folder");
        return fail(error, failure + "cannot create a file in the folder " + quoted(folder) + " (" +
                               std::generic_category().message(err) + ")");
    }
    // Failures after creation, in writing or renaming, report only the errno text.
    return fail(error, failure + std::generic_category().message(err));
}

}  // namespace mirvale
