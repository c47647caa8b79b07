/*
 * Converts the fixed 128-byte recorder header to and from EcgHeader. parse reads each field at its
 * byte offset, integers through readLe16 and readLe32 and arrays byte for byte. serialize writes
 * the same fields back at the same offsets into a zeroed array. The fields cover all 128 bytes,
 * reserved ones included, so parse followed by serialize gives back the input unchanged.
 * remarkField rebuilds the 50-byte remark as read at offsets 58 to 107.
 */
#include "ecg_header.h"

#include <algorithm>

namespace mirvale {

namespace {
template <std::size_t N>
void copyOut(const std::uint8_t* from, std::array<std::uint8_t, N>& to)
{
    // Copies exactly N bytes, so each offset passed must leave N bytes inside the 128-byte header.
    std::copy_n(from, N, to.begin());
}
template <std::size_t N>
void copyIn(const std::array<std::uint8_t, N>& from, std::uint8_t* to)
{
    std::copy(from.begin(), from.end(), to);
}
}  // namespace

EcgHeader EcgHeader::parse(std::span<const std::uint8_t, kHeaderSize> bytes)
{
    const std::uint8_t* b = bytes.data();
    EcgHeader h;
    h.sampleRate = readLe16(b + 0);
    h.reserved2 = readLe16(b + 2);
    h.headerState = b[4];
    copyOut(b + 5, h.reserved5);
    h.lowCutoff = readLe32(b + 8);
    h.highCutoff = readLe32(b + 12);
    h.leadCode = b[16];
    copyOut(b + 17, h.reserved17);
    h.startYear = b[20];
    h.startMonth = b[21];
    h.endYear = b[22];
    h.endMonth = b[23];
    h.startTime = readLe32(b + 24);
    h.endTime = readLe32(b + 28);
    h.userNameSet = b[32];
    copyOut(b + 33, h.userName);
    h.worstRhythmLevel = b[57];
    copyOut(b + 58, h.remark);
    copyOut(b + 107, h.patientId);
    copyOut(b + 114, h.reserved114);
    return h;
}

std::array<std::uint8_t, kHeaderSize> EcgHeader::serialize() const
{
    std::array<std::uint8_t, kHeaderSize> out{};
    std::uint8_t* b = out.data();
    writeLe16(b + 0, sampleRate);
    writeLe16(b + 2, reserved2);
    b[4] = headerState;
    copyIn(reserved5, b + 5);
    writeLe32(b + 8, lowCutoff);
    writeLe32(b + 12, highCutoff);
    b[16] = leadCode;
    copyIn(reserved17, b + 17);
    b[20] = startYear;
    b[21] = startMonth;
    b[22] = endYear;
    b[23] = endMonth;
    writeLe32(b + 24, startTime);
    writeLe32(b + 28, endTime);
    b[32] = userNameSet;
    copyIn(userName, b + 33);
    b[57] = worstRhythmLevel;
    copyIn(remark, b + 58);
    copyIn(patientId, b + 107);
    copyIn(reserved114, b + 114);
    return out;
}

std::array<std::uint8_t, EcgHeader::kRemarkFieldSize> EcgHeader::remarkField() const
{
    std::array<std::uint8_t, kRemarkFieldSize> field{};
    std::copy(remark.begin(), remark.end(), field.begin());
    // The remark field's last byte is the patient ID's first byte, so patientId[0] fills index 49
    // after the 49 remark bytes.
    field[kRemarkFieldSize - 1] = patientId[0];
    return field;
}

}  // namespace mirvale
