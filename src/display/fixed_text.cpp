/*
 * Formats result numbers with two decimals through std::to_chars, which does not consult the
 * locale, and wraps them in the labelled fragments used in result texts.
 */
#include "display/fixed_text.h"

#include <array>
#include <charconv>

namespace mirvale {

std::string fixed2(double value)
{
    // Any finite double in fixed notation: sign, 309 digits, point, two decimals.
    std::array<char, 400> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
    // to_chars writes no terminator, so the string ends at result.ptr.
    return std::string(buffer.data(), result.ptr);
}

std::string varRrText(double varRR)
{
    return "VAR_rr=" + fixed2(varRR) + " ";
}

std::string ratioText(double ratio)
{
    return "Ratio=" + fixed2(ratio) + " ";
}

std::string corTmplText(double corTmpl)
{
    return "COR_tmpl=" + fixed2(corTmpl);
}

std::string bandText(double low, double high)
{
    return fixed2(low) + "-" + fixed2(high) + "Hz";
}

}  // namespace mirvale
