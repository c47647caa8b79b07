/*
 * Checks an Intel HEX firmware text in full and splits its converted record lines into groups for
 * the bootloader. readHexImage walks the text line by line and rejects the whole image at the
 * first bad line, through one helper that also drops any partly built image. Only after the
 * end-of-file record has been seen are the records packed into groups and each group checked
 * against the bootloader's buffer. loadHexImage reads a file of at most kHexMaxImageBytes and
 * hands its text to readHexImage.
 */
#include "device/hex_image.h"

#include "record/posix_file.h"

namespace mirvale {

namespace {

// Value of one hexadecimal digit in either case, or -1 for any other character, which callers
// treat as the end of the digits.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr std::uint8_t kEndOfFileRecord = 0x01;

}  // namespace

std::size_t HexLineToBytes(std::string_view text, std::span<std::uint8_t> destination)
{
    std::size_t count = 0;
    // The i + 1 test leaves a lone trailing digit unconverted: "0A1" yields one byte, 0x0A.
    for (std::size_t i = 0; i + 1 < text.size() && count < destination.size(); i += 2) {
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            break;
        destination[count++] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return count;
}

HexImageCheck readHexImage(std::string_view text)
{
    HexImageCheck check;
    // Every rejection goes through here: the message gets a "line N: " prefix only when N is above
    // 0, and the image is cleared so a failed check never carries one.
    const auto fail = [&check](int line, std::string why) {
        check.line = line;
        check.error = line > 0 ? "line " + std::to_string(line) + ": " + why : std::move(why);
        check.image.reset();
        return check;
    };

    std::vector<std::vector<std::uint8_t>> records;
    bool ended = false;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // find gives npos on a last line without a line end, which min turns into the text's end;
        // a text ending in '\n' stops the loop there instead of yielding one more empty line.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) {
            if (!ended)
                return fail(lineNumber, "blank line before the end-of-file record");
            continue;
        }
        if (ended)
            return fail(lineNumber, "record after the end-of-file record");
        if (line.size() > kHexMaxLineChars)
            return fail(lineNumber, "longer than " + std::to_string(kHexMaxLineChars) + " characters");
        if (line.front() != ':')
            return fail(lineNumber, "not a record (no colon)");
        const std::string_view digits = line.substr(1);
        if (digits.size() % 2 != 0)
            return fail(lineNumber, "odd number of hexadecimal digits");
        // Every digit is checked first, so HexLineToBytes below converts the whole line and fills
        // the vector completely.
        for (const char c : digits)
            if (hexDigit(c) < 0)
                return fail(lineNumber, "character that is not a hexadecimal digit");
        std::vector<std::uint8_t> bytes(digits.size() / 2);
        HexLineToBytes(digits, bytes);
        // Five bytes are the least a record holds (count, two address bytes, type, checksum), so
        // bytes[0] must equal the data length. The end-of-file record ":00000001FF" gives 5 bytes
        // with count 0, and 0+0+0+1+0xFF = 256 passes the checksum test below.
        if (bytes.size() < 5 || bytes[0] != bytes.size() - 5)
            return fail(lineNumber, "byte count does not match the record's length");
        unsigned sum = 0;
        for (const std::uint8_t b : bytes)
            sum += b;
        if (sum % 256 != 0)
            return fail(lineNumber, "wrong checksum");
        // Byte 3 is the record type; any record after type 0x01 is rejected at the top of the
        // loop.
        ended = bytes[3] == kEndOfFileRecord;
        records.push_back(std::move(bytes));
    }
    if (!ended)
        return fail(0, "no end-of-file record");

    HexImage image;
    image.lines = static_cast<int>(records.size());
    // Records go eleven to a group in order: 23 records make groups of 11, 11 and 1. No blank line
    // can come before a record, so first + 1 is also the text line of the group's first record.
    for (std::size_t first = 0; first < records.size(); first += kHexLinesPerGroup) {
        HexGroup group;
        for (std::size_t i = first; i < records.size() && i < first + kHexLinesPerGroup; ++i) {
            group.bytes.insert(group.bytes.end(), records[i].begin(), records[i].end());
            ++group.lines;
        }
        if (group.bytes.size() > kHexGroupBufferBytes)
            return fail(static_cast<int>(first) + 1, "the group of lines from here needs " +
                                                         std::to_string(group.bytes.size()) + " bytes, more than " +
                                                         std::to_string(kHexGroupBufferBytes));
        image.groups.push_back(std::move(group));
    }
    check.image = std::move(image);
    return check;
}

HexImageCheck loadHexImage(const std::filesystem::path& file)
{
    const PosixFile in = PosixFile::open(file, PosixFile::Mode::Read);
    const std::int64_t length = in.length();
    HexImageCheck check;
    if (!in.isOpen() || length < 0) {
        check.error = file.string() + ": cannot be read";
        return check;
    }
    // The size is checked before the buffer is allocated, so an oversized file is never read.
    if (static_cast<std::uintmax_t>(length) > kHexMaxImageBytes) {
        check.error = file.string() + ": too large for a firmware image";
        return check;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    if (!in.readExactlyAt(0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()})) {
        check.error = file.string() + ": cannot be read";
        return check;
    }
    return readHexImage(text);
}

}  // namespace mirvale
