/*
 * Maps a rhythm class and the many-clusters flag to the rhythm text key, the advice key and the
 * level, and maps a heart rate to its qualifier key.
 */
#include "display/rhythm_verdict.h"

namespace mirvale {

// Classes 2, 3, 7 and 8 change only the rhythm key when there are many clusters. Class 4 also
// switches to UserMes3 and level 3. Classes 5 and 6 ignore the flag. Any other class, negative or
// 0 included, gives RhythmAnalysis1, UserMes1 and level 0.
RhythmVerdict rhythmVerdict(int rhythmClass, bool many)
{
    switch (rhythmClass) {
    case 2:
        return {many ? "RhythmAnalysis8" : "RhythmAnalysis2", "UserMes2", 2};
    case 3:
        return {many ? "RhythmAnalysis9" : "RhythmAnalysis3", "UserMes3", 3};
    case 4:
        return many ? RhythmVerdict{"RhythmAnalysis10", "UserMes3", 3} : RhythmVerdict{"RhythmAnalysis4", "UserMes4", 4};
    case 5:
        return {"RhythmAnalysis5", "UserMes3", 3};
    case 6:
        return {"RhythmAnalysis6", "UserMes5", 1};
    case 7:
        return {many ? "RhythmAnalysis11" : "RhythmAnalysis7", "UserMes3", 3};
    case 8:
        return {many ? "RhythmAnalysis13" : "RhythmAnalysis12", "UserMes4", 4};
    default:
        return {"RhythmAnalysis1", "UserMes1", 0};
    }
}

// Both bounds are strict, so exactly 60 and exactly 100 count as normal.
std::string_view heartRateClassKey(int heartRate)
{
    if (heartRate < 60)
        return "brady";
    if (heartRate > 100)
        return "techy";
    return "normal";
}

}  // namespace mirvale
