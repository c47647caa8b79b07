#include "formats/ecg_leads.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace mirvale {

namespace {

std::string upperWithoutSpaces(std::string_view text)
{
    std::string out;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The standard twelve leads and the modified limb and chest leads of ambulatory and database
// recordings (MLII, MV1, CM5, CC5, ML5).
bool isLeadName(std::string_view name)
{
    static constexpr std::array<std::string_view, 11> kNamed{
        "I", "II", "III", "AVR", "AVL", "AVF", "MLI", "MLII", "MLIII", "CC5", "ML5"};
    if (std::find(kNamed.begin(), kNamed.end(), name) != kNamed.end())
        return true;
    // V1-V6, their modified forms MV1-MV6 and CM1-CM6.
    for (const std::string_view prefix : {"V", "MV", "CM"})
        if (name.size() == prefix.size() + 1 && startsWith(name, prefix) && name.back() >= '1' && name.back() <= '6')
            return true;
    return false;
}

}  // namespace

bool isEcgLeadLabel(std::string_view label)
{
    std::string name = upperWithoutSpaces(label);
    if (startsWith(name, "ECG") || startsWith(name, "EKG"))
        return true;
    if (startsWith(name, "LEAD"))
        name.erase(0, 4);
    // "II-", "V5:" and the like: separators around the name do not change it.
    while (!name.empty() && (name.back() == '-' || name.back() == ':' || name.back() == '_'))
        name.pop_back();
    return isLeadName(name);
}

}  // namespace mirvale
