#pragma once
// The beat template stored on a recorder card: one file per user and per lead, electrode and
// rate, holding the header of the record it was taken from and its average beat. The display
// compares the current page's dominant beat with it and draws it over the zoom panel.

#include "analysis/analysis_result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

// The user folder of a record without a user name.
inline constexpr std::string_view kAnonymousUserFolder = "anonymity";
// More values than 20 s at the highest rate is no template: such a file is ignored.
inline constexpr std::int64_t kMaxStoredTemplateValues = 20 * 400;

// The file: card root / user folder / templateName.ctr. Nothing when the user name cannot be a
// single folder name (a separator, "." or ".."), so no template is read or written elsewhere.
std::optional<std::filesystem::path> templateFilePath(const std::filesystem::path& cardRoot, std::string_view userName,
                                                      std::string_view templateName);

struct TemplateFile {
    int rate = 0;                       // the first 16-bit field of the stored header
    std::vector<std::int32_t> values;   // (file length div 4) - 32 values after the header
};

// Reads a template file. Nothing when it cannot be opened, is shorter than the header and one
// value, holds more than kMaxStoredTemplateValues values or names no sample rate.
std::optional<TemplateFile> readTemplateFile(const std::filesystem::path& file);

// Writes the header and the values in one step (a failed write leaves the old file). On
// failure returns false with the reason in `error`.
bool writeTemplateFile(const std::filesystem::path& file, std::span<const std::uint8_t> header,
                       std::span<const std::int32_t> values, std::string* error = nullptr);

// Mean of the values in panel pixels: running sum of trunc(value x pixelsPerUnit4x) div count.
int storedTemplateMean(std::span<const std::int32_t> values, double pixelsPerUnit4x);

// How the current average beat (L values, the beat `L x 35 / 100` into it) meets the stored
// template: the shift of the average that fits best within 15 samples (left in
// analysis.bestShift) and the correlation of the two around their beats (COR_tmpl).
struct TemplateMatch {
    int shift = 0;
    double corTmpl = 1.0;
};
TemplateMatch matchStoredTemplate(AnalysisResult& analysis, std::span<const std::int32_t> currentAverage,
                                  std::span<const std::int32_t> stored, float sampleRate);

// The shift in panel pixels (100 mm/s).
int overlayShiftPixels(int shift, int sampleRate);

}  // namespace mirvale
