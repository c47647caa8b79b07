/*
 * Builds the gain and paper-speed part of DisplaySettings. A combo-box row maps to a gain in mm/mV
 * or a speed divisor, and the 1x, 2x and 4x captions are formatted from that value.
 * initialDisplaySettings runs both selections on a scratch copy and takes only its captions, so
 * the numeric gain and divisor keep their zero defaults until a record is opened. pixelsPerUnit
 * turns a gain into vertical pixels using the fixed 0.25 mm per pixel.
 */
#include "display/display_settings.h"

#include "display/page_geometry.h"

#include <cstdio>

namespace mirvale {

namespace {

// Output longer than 31 characters is truncated. Overload resolution picks the version by argument
// type, so the conversion in `format` must match it: %f with a double, %d with an int.
std::string formatted(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string formatted(const char* format, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

DisplaySettings initialDisplaySettings(const TextLookup& text)
{
    DisplaySettings settings;
    // The selections run on a scratch copy so that `settings` gets the captions while gainMmPerMv
    // and speedDivisor stay at 0.
    DisplaySettings captions;
    selectGainRow(captions, kDefaultGainRow);
    selectSpeedRow(captions, kDefaultSpeedRow);
    settings.gainCaption = captions.gainCaption;
    settings.gainCaption2x = captions.gainCaption2x;
    settings.gainCaption4x = captions.gainCaption4x;
    settings.speedCaption = captions.speedCaption;
    settings.speedCaption2x = captions.speedCaption2x;
    settings.pliStatusText = pliStatusText(text, false);
    return settings;
}

std::optional<double> gainForRow(int gainRow)
{
    // Same order as kGainRowTexts, so a combo-box row indexes this table directly.
    static constexpr double kGains[kGainRowCount] = {2.5, 5.0, 10.0, 20.0};
    if (gainRow < 0 || gainRow >= kGainRowCount)
        return std::nullopt;
    return kGains[gainRow];
}

bool selectGainRow(DisplaySettings& settings, int gainRow)
{
    const std::optional<double> gain = gainForRow(gainRow);
    if (!gain)
        return false;
    settings.gainIndex = gainRow;
    settings.gainMmPerMv = *gain;
    const int whole = static_cast<int>(*gain);
    // Only row 0 (2.5) has a fraction, so only it gets a decimal: "2.5mm/mV". Row 2 gives
    // "10mm/mV". The 2x and 4x captions of row 0 are "5mm/mV" and "10mm/mV".
    settings.gainCaption = gainRow == 0 ? formatted("%.1fmm/mV", *gain) : formatted("%dmm/mV", whole);
    settings.gainCaption2x = formatted("%dmm/mV", static_cast<int>(*gain * 2));
    settings.gainCaption4x = formatted("%dmm/mV", static_cast<int>(*gain * 4));
    return true;
}

bool selectSpeedRow(DisplaySettings& settings, int speedRow)
{
    const std::optional<int> divisor = speedDivisorForRow(speedRow);
    if (!divisor)
        return false;
    settings.speedIndex = speedRow;
    settings.speedDivisor = *divisor;
    // Row 0 has divisor 8, which gives 12.5 and so "12.5mm/s"; its 2x caption is "25mm/s". Rows 1
    // and 2 give whole speeds, 25 and 50.
    const double speed = 100.0 / *divisor;
    settings.speedCaption = speedRow == 0 ? formatted("%0.1fmm/s", speed) : formatted("%dmm/s", static_cast<int>(speed));
    settings.speedCaption2x = formatted("%dmm/s", static_cast<int>(speed * 2));
    return true;
}

double pixelsPerUnit(double gainMmPerMv)
{
    // One sample unit is 0.0001 mV, so gain times 0.0001 gives millimetres per unit, and dividing
    // by mm per pixel gives pixels. At 10 mm/mV that is 0.004 px per unit, so 1 mV (10000 units)
    // is 40 pixels.
    return gainMmPerMv * 0.0001 / kMmPerPixel;
}

double pixelsPerUnit4x(double gainMmPerMv)
{
    return 4 * gainMmPerMv * 0.0001 / kMmPerPixel;
}

std::string enableText(const TextLookup& text, bool on)
{
    // With no lookup the result is empty rather than a key name.
    return text ? text(on ? "enable" : "disable") : std::string();
}

std::string pliStatusText(const TextLookup& text, bool on)
{
    // With no lookup the result is ":" alone.
    return (text ? text("removePLI") : std::string()) + ":" + enableText(text, on);
}

}  // namespace mirvale
