#pragma once
// What the screen, the reports and the XML result say about a page's rhythm: the dictionary keys
// of the rhythm text and of the advice, and the rhythm level (0-4) that colours the record.

#include <cstddef>
#include <string_view>

namespace mirvale {

struct RhythmVerdict {
    std::string_view rhythmKey;   // "RhythmAnalysis1" ... "RhythmAnalysis13"
    std::string_view adviceKey;   // "UserMes1" ... "UserMes5"
    int level = 0;
};

// The beat work found 5 or more clusters: the result texts then speak of many beat shapes.
inline bool manyClusters(std::size_t clusterCount) { return clusterCount >= 5; }

RhythmVerdict rhythmVerdict(int rhythmClass, bool manyClusters);

// The dictionary key that qualifies a heart rate: "brady" below 60, "techy" above 100,
// otherwise "normal" (which the heart-rate label leaves unsaid).
std::string_view heartRateClassKey(int heartRate);

}  // namespace mirvale
