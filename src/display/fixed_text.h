#pragma once
// Numbers in result texts: "%.2f" as the "C" locale writes it, whatever the process locale
// (a hospital system parsing the XML result must never meet a decimal comma).

#include <string>

namespace mirvale {

std::string fixed2(double value);

// "VAR_rr=%.2f ", "Ratio=%.2f ", "COR_tmpl=%.2f" and "%0.2f-%0.2fHz".
std::string varRrText(double varRR);
std::string ratioText(double ratio);
std::string corTmplText(double corTmpl);
std::string bandText(double low, double high);

}  // namespace mirvale
