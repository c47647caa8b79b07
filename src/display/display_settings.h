#pragma once
// Gain, paper speed, inversion and the power-line filter switch, with the captions the grids
// show and the vertical scale that follows from the gain. The screen is never calibrated
// against the monitor: one millimetre of chart paper is always four pixels.

#include "display/text_lookup.h"

#include <optional>
#include <string>

namespace mirvale {

inline constexpr double kMmPerPixel = 0.25;
inline constexpr int kGainRowCount = 4;
inline constexpr int kDefaultGainRow = 2;

// The rows of the gain and speed combo boxes, in order.
inline constexpr const char* kGainRowTexts[] = {"2.5mm/mv", "5mm/mv", "10mm/mv", "20mm/mv"};
inline constexpr const char* kSpeedRowTexts[] = {"12.5mm/s", "25mm/s", "50mm/s"};

struct DisplaySettings {
    int gainIndex = kDefaultGainRow;
    double gainMmPerMv = 0.0;   // 0 until the first record is opened
    int speedIndex = 1;
    int speedDivisor = 0;       // 100 / speed: 8, 4, 2; 0 until the first record is opened
    bool invert = false;
    bool powerLineFilterOn = false;
    bool mains50Hz = true;
    int traceOffset = 0;         // trackbar beside the trace area, pixels
    int traceOffsetInitial = 0;  // where that trackbar started
    int panelOffset = 0;         // trackbar beside the zoom panel, pixels

    std::string gainCaption;
    std::string gainCaption2x;
    std::string gainCaption4x;   // the zoom panel draws at four times the gain
    std::string speedCaption;
    std::string speedCaption2x;
    std::string panelSpeedCaption = "100mm/s";
    std::string pliStatusText;
};

// Settings before any record: captions of the default rows, the filter status "disable".
DisplaySettings initialDisplaySettings(const TextLookup& text);

// Gain in mm/mV of a gain row (2.5, 5, 10, 20); nothing outside 0..3.
std::optional<double> gainForRow(int gainRow);

// Selects a gain or speed row: index, value and captions. A row outside the table leaves
// everything as it was and returns false.
bool selectGainRow(DisplaySettings& settings, int gainRow);
bool selectSpeedRow(DisplaySettings& settings, int speedRow);

// Screen pixels per sample unit (0.1 uV) at a gain, and at four times it (zoom panel).
double pixelsPerUnit(double gainMmPerMv);
double pixelsPerUnit4x(double gainMmPerMv);

// "removePLI" text, ":", "enable" or "disable" text.
std::string pliStatusText(const TextLookup& text, bool on);
// The dictionary text of "enable" or "disable".
std::string enableText(const TextLookup& text, bool on);

// The caption the mains-frequency button shows: the frequency in force.
inline const char* mainsCaption(bool mains50Hz) { return mains50Hz ? "50Hz" : "60Hz"; }

}  // namespace mirvale
