#pragma once
// The 128-byte header at the start of every .ECG file. Integers are little-endian.

#include <array>
#include <cstdint>
#include <span>

namespace mirvale {

inline constexpr int kHeaderSize = 128;

struct EcgHeader {
    std::uint16_t sampleRate = 0;          // 0-1: low 16 bits of the first word
    std::uint16_t reserved2 = 0;           // 2-3: ignored by readers
    std::uint8_t headerState = 0;          // 4: 0/1 from the recorder, 2 once normalised
    std::array<std::uint8_t, 3> reserved5{};  // 5-7
    std::int32_t lowCutoff = 0;            // 8: hundredths of a hertz
    std::int32_t highCutoff = 0;           // 12: hundredths of a hertz
    std::uint8_t leadCode = 0;             // 16: bits 0-3 lead, bit 4 electrode "e", bit 7 multi-lead
    std::array<std::uint8_t, 3> reserved17{};  // 17-19
    std::uint8_t startYear = 0;            // 20: year - 2000
    std::uint8_t startMonth = 0;           // 21
    std::uint8_t endYear = 0;              // 22
    std::uint8_t endMonth = 0;             // 23
    std::int32_t startTime = 0;            // 24: DDhhmmss
    std::int32_t endTime = 0;              // 28: DDhhmmss
    std::uint8_t userNameSet = 0;          // 32
    std::array<std::uint8_t, 24> userName{};   // 33: ANSI code page, NUL-ended or full
    std::uint8_t worstRhythmLevel = 0;     // 57: 0-4, 5 or more reads as 0
    std::array<std::uint8_t, 49> remark{};     // 58-106: code page 936 (byte 107 closes it, see below)
    std::array<std::uint8_t, 7> patientId{};   // 107-113: 7 ASCII letters or digits
    std::array<std::uint8_t, 14> reserved114{};  // 114-127

    // Field offsets used by the in-place writers.
    static constexpr int kOffsetHeaderState = 4;
    static constexpr int kOffsetYearMonth = 20;
    static constexpr int kOffsetStartTime = 24;
    static constexpr int kOffsetEndTime = 28;
    static constexpr int kOffsetUserName = 33;
    static constexpr int kOffsetWorstLevel = 57;
    static constexpr int kOffsetRemark = 58;
    static constexpr int kRemarkFieldSize = 50;  // 58-107; its last byte is also the first byte of the ID
    static constexpr int kOffsetPatientId = 107;
    static constexpr int kPatientIdSize = 7;

    static EcgHeader parse(std::span<const std::uint8_t, kHeaderSize> bytes);
    std::array<std::uint8_t, kHeaderSize> serialize() const;

    // The 50 remark bytes at 58-107, as a reader of the remark field sees them.
    std::array<std::uint8_t, kRemarkFieldSize> remarkField() const;
};

// Little-endian helpers shared by every reader and writer of recorder files.
inline std::int32_t readLe32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                      std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}
inline std::uint16_t readLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline void writeLe32(std::uint8_t* p, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
inline void writeLe16(std::uint8_t* p, std::uint16_t value)
{
    p[0] = std::uint8_t(value);
    p[1] = std::uint8_t(value >> 8);
}

}  // namespace mirvale
