/*
 * Stores beat templates as a record header followed by little-endian 32-bit values, in a per-user
 * folder, and compares a stored template with the current average beat. templateFilePath builds
 * the file name, while readTemplateFile and writeTemplateFile move the data. matchStoredTemplate
 * first finds the best shift by shifted correlation, then correlates the overlap around both
 * beats. overlayShiftPixels turns that shift into screen pixels.
 */
#include "display/stored_template.h"

#include "analysis/clustering.h"
#include "display/page_geometry.h"
#include "record/ecg_header.h"
#include "record/replace_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

namespace mirvale {

namespace fs = std::filesystem;

std::optional<fs::path> templateFilePath(const fs::path& cardRoot, std::string_view userName,
                                         std::string_view templateName)
{
    // An empty user name uses kAnonymousUserFolder. A name equal to "." or "..", or one containing
    // '/' or a NUL, is refused, as is an empty template name.
    const std::string_view folder = userName.empty() ? kAnonymousUserFolder : userName;
    const auto unsafe = [](std::string_view name) {
        return name == "." || name == ".." || name.find('/') != std::string_view::npos ||
               name.find('\0') != std::string_view::npos;
    };
    if (cardRoot.empty() || unsafe(folder) || templateName.empty() || unsafe(templateName))
        return std::nullopt;
    return cardRoot / fs::path(std::string(folder)) / fs::path(std::string(templateName) + ".ctr");
}

std::optional<TemplateFile> readTemplateFile(const fs::path& file)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::int64_t length = in.tellg();
    in.seekg(0, std::ios::beg);
    // The count is length/4 minus kHeaderSize/4, both truncated, so trailing bytes short of four
    // are ignored. A failed tellg gives a negative length and is rejected, as are counts of zero
    // or fewer and counts over kMaxStoredTemplateValues.
    const std::int64_t count = length / 4 - kHeaderSize / 4;
    if (length < 0 || count <= 0 || count > kMaxStoredTemplateValues)
        return std::nullopt;
    std::uint8_t header[kHeaderSize];
    if (!in.read(reinterpret_cast<char*>(header), kHeaderSize))
        return std::nullopt;
    TemplateFile t;
    // The first two header bytes give the rate, and a zero or negative rate rejects the file.
    t.rate = readLe16(header);
    if (t.rate <= 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 4);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;  // shorter than it was a moment ago
    t.values.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < t.values.size(); ++i)
        t.values[i] = readLe32(bytes.data() + 4 * i);
    return t;
}

bool writeTemplateFile(const fs::path& file, std::span<const std::uint8_t> header, std::span<const std::int32_t> values,
                       std::string* error)
{
    const auto fail = [&](std::string why) {
        if (error != nullptr)
            *error = std::move(why);
        return false;
    };
    if (header.size() != static_cast<std::size_t>(kHeaderSize))
        return fail("the record header is not " + std::to_string(kHeaderSize) + " bytes");
    if (values.empty())
        return fail("there is no beat template to store");
    // The whole file is built in memory as header plus values and then handed to
    // replaceFileContents in one call.
    std::string bytes(header.begin(), header.end());
    bytes.resize(header.size() + 4 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        writeLe32(reinterpret_cast<std::uint8_t*>(bytes.data()) + header.size() + 4 * i, values[i]);
    int why = 0;
    // why receives an error number, which strerror turns into the message.
    if (!replaceFileContents(file, bytes, nullptr, &why))
        return fail("Cannot write " + file.string() + ": " + std::strerror(why));
    return true;
}

// Each value is scaled and truncated before summing, and the division truncates again. For
// example, 3 and 4 at 0.5 sum 1+2 = 3, which gives 1. An empty span gives 0.
int storedTemplateMean(std::span<const std::int32_t> values, double pixelsPerUnit4x)
{
    if (values.empty())
        return 0;
    std::int64_t sum = 0;
    for (const std::int32_t v : values)
        sum += static_cast<std::int64_t>(v * pixelsPerUnit4x);
    return static_cast<int>(sum / static_cast<std::int64_t>(values.size()));
}

// analysis is used for shiftedCorrelation's result: bestShift is read from it right after the
// call.
TemplateMatch matchStoredTemplate(AnalysisResult& analysis, std::span<const std::int32_t> currentAverage,
                                  std::span<const std::int32_t> stored, float sampleRate)
{
    TemplateMatch match;
    const auto L = static_cast<std::int64_t>(currentAverage.size());
    const auto count = static_cast<std::int64_t>(stored.size());
    if (L == 0 || count == 0) {
        match.corTmpl = -1.0;  // one of the two is missing
        return match;
    }
    // Align the two around their beats over a 0.2 s window, the longer one entered later.
    const double q = 0.2 * sampleRate;
    // k1 starts 35% into the current average less q samples, and d is 35% of the length difference
    // added to the longer one. With L=500, count=400 and q=50 (250 Hz), k1=157 and d=35, so the
    // current window starts at 192 and the stored one at 157.
    const auto k1 = static_cast<std::int64_t>((L - q) * 35 / 100);
    const std::int64_t d = std::llabs(L - count) * 35 / 100;
    const SampleWindow current{currentAverage, L > count ? k1 + d : k1};
    const SampleWindow storedWindow{stored, L > count ? k1 : k1 + d};
    // q is clamped to 0..1e6 before the int conversion.
    shiftedCorrelation(analysis, current, storedWindow, static_cast<int>(std::clamp(q, 0.0, 1e6)), 31);
    match.shift = analysis.bestShift;

    // Correlate from as far before the two beats as both reach to as far after.
    const std::int64_t g = L * 35 / 100;
    const std::int64_t S = match.shift;
    const std::int64_t gs = count * 35 / 100;
    const std::int64_t before = std::min(S + g, gs);
    const std::int64_t after = std::min(L - S - g, count * 65 / 100);
    const std::int64_t n = before + after;
    // When the shifted current beat lies later than the stored one, the stored window starts at 0
    // and the current one is offset by the difference, 35 in the example above. Otherwise it is
    // the other way round.
    const SampleWindow a = S + g > gs ? SampleWindow{stored, 0} : SampleWindow{stored, gs - S - g};
    const SampleWindow b = S + g > gs ? SampleWindow{currentAverage, S + g - gs} : SampleWindow{currentAverage, 0};
    match.corTmpl = correlation(a, b, static_cast<int>(std::clamp<std::int64_t>(n, 0, L + count)));
    return match;
}

int overlayShiftPixels(int shift, int sampleRate)
{
    // The product is formed in 64 bits and truncated. At four pixels per millimetre, a shift of 25
    // at 250 Hz gives 25*4*100/250 = 40 px. A rate of 0 or less gives 0.
    return sampleRate > 0 ? static_cast<int>(std::int64_t{shift} * kPixelsPerMm * 100 / sampleRate) : 0;
}

}  // namespace mirvale
