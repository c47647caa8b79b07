#pragma once
// Which signal labels name an ECG lead: "ECG", "EKG II", "MLII", "V5", "aVF", "CM5" ... but not
// "EEG Fp1", "Resp" or "SpO2".

#include <string_view>

namespace mirvale {

bool isEcgLeadLabel(std::string_view label);

}  // namespace mirvale
