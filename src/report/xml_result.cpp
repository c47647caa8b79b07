#include "report/xml_result.h"

#include <pugixml.hpp>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

namespace mirvale {

namespace fs = std::filesystem;

namespace {

// "%.2f" as the "C" locale writes it; std::to_chars never consults the process locale.
void appendFixed2(std::string& out, double value)
{
    // Any finite double in fixed notation: sign, 309 digits, point, two decimals.
    std::array<char, 400> buf;
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                      std::chars_format::fixed, 2);
    out.append(buf.data(), result.ptr);
}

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

// Opens a new, unique file beside `output` for writing; never reuses an existing name.
std::FILE* openTemporary(const fs::path& output, fs::path& temp, int& err)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<char, 8> suffix;
        const auto result = std::to_chars(suffix.data(), suffix.data() + suffix.size(),
                                          random() & 0xffffffu, 16);
        temp = output;
        temp.replace_filename("." + output.filename().string() + "."
                              + std::string(suffix.data(), result.ptr) + ".tmp");
        errno = 0;
        if (std::FILE* file = std::fopen(temp.c_str(), "wbx"))
            return file;
        err = errno;
        if (err != EEXIST)
            return nullptr;
    }
    return nullptr;
}

}  // namespace

std::string measurementsText(double varRR, float ratio)
{
    std::string text = "VAR_rr=";
    appendFixed2(text, varRR);
    text += " ,Ratio=";
    appendFixed2(text, ratio);
    text += ' ';
    return text;
}

std::string filterRangeText(float low, float high)
{
    std::string text;
    appendFixed2(text, low);
    text += '-';
    appendFixed2(text, high);
    text += "Hz";
    return text;
}

bool writeXmlResult(const XmlResultData& data, const fs::path& output, std::string* error)
{
    const std::string failure = "cannot write the XML result " + quoted(output) + ": ";
    if (output.filename().empty())
        return fail(error, failure + "the path names no file");
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");

    fs::path temp;
    int err = 0;
    std::FILE* file = openTemporary(output, temp, err);
    if (!file) {
        std::error_code ec;
        if (err == ENOENT && !fs::exists(folder, ec))
            return fail(error, failure + "the folder " + quoted(folder) + " does not exist");
        if (err == ENOTDIR)
            return fail(error, failure + quoted(folder) + " is not a folder");
        return fail(error, failure + "cannot create a file in the folder " + quoted(folder) + " ("
                               + std::generic_category().message(err) + ")");
    }

    const std::string bytes = buildDocument(data);
    errno = 0;
    bool complete = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    err = errno;
    // Closing flushes the buffer, so a full disk may first show here.
    if (std::fclose(file) != 0 && complete) {
        complete = false;
        err = errno;
    }
    std::error_code ec;
    if (!complete) {
        fs::remove(temp, ec);
        return fail(error, failure + std::generic_category().message(err != 0 ? err : EIO));
    }
    fs::rename(temp, output, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(error, failure + ec.message());
    }
    return true;
}

}  // namespace mirvale
