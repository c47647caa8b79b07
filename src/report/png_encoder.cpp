#include "report/png_encoder.h"

#include <immintrin.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace mirvale {
namespace {

// Deflate's limits (RFC 1951): matches of 3 to 258 bytes, at most 32 KiB back.
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr std::size_t kWindow = 32768;

constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                               33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Huffman codes go into the stream first bit first, the reverse of how other fields go in.
std::uint32_t reversed(std::uint32_t code, int bits)
{
    std::uint32_t out = 0;
    for (int i = 0; i < bits; ++i)
        out |= ((code >> i) & 1u) << (bits - 1 - i);
    return out;
}

// A code ready to be written: its bits in stream order and how many there are.
struct Code {
    std::uint32_t bits = 0;
    int count = 0;
};

// The fixed literal/length code of deflate's block type 1.
Code fixedLiteralCode(int symbol)
{
    if (symbol < 144)
        return {reversed(0x30 + symbol, 8), 8};
    if (symbol < 256)
        return {reversed(0x190 + symbol - 144, 9), 9};
    if (symbol < 280)
        return {reversed(symbol - 256, 7), 7};
    return {reversed(0xc0 + symbol - 280, 8), 8};
}

// Every literal and every match length with its extra bits, and a distance's code with its
// extra bits, all in stream order.
struct FixedTables {
    std::array<Code, 256> literal{};
    std::array<Code, kMaxMatch + 1> length{};
    Code endOfBlock;

    FixedTables()
    {
        for (int byte = 0; byte < 256; ++byte)
            literal[byte] = fixedLiteralCode(byte);
        for (int length = kMinMatch; length <= kMaxMatch; ++length) {
            int symbol = 28;
            while (kLengthBase[symbol] > length)
                --symbol;
            const Code code = fixedLiteralCode(257 + symbol);
            this->length[length] = {code.bits | (std::uint32_t(length - kLengthBase[symbol]) << code.count),
                                    code.count + kLengthExtra[symbol]};
        }
        endOfBlock = fixedLiteralCode(256);
    }
};

Code distanceCode(std::size_t distance)
{
    int symbol = 29;
    while (std::size_t(kDistanceBase[symbol]) > distance)
        --symbol;
    return {reversed(symbol, 5) | (std::uint32_t(distance - kDistanceBase[symbol]) << 5), 5 + kDistanceExtra[symbol]};
}

class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}

    void put(Code code)
    {
        pending_ |= std::uint64_t(code.bits) << count_;
        count_ += code.count;
        while (count_ >= 8) {
            out_.push_back(static_cast<char>(pending_ & 0xff));
            pending_ >>= 8;
            count_ -= 8;
        }
    }
    void flush()
    {
        if (count_ > 0)
            out_.push_back(static_cast<char>(pending_ & 0xff));
        pending_ = 0;
        count_ = 0;
    }

private:
    std::string& out_;
    std::uint64_t pending_ = 0;
    int count_ = 0;
};

// How many bytes from `a` and `b` on are equal, up to `limit`.
std::size_t commonLength(const unsigned char* a, const unsigned char* b, std::size_t limit)
{
    std::size_t n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// R, G, B of the pixels from `from` on, into the row's bytes `out` (after its filter byte).
void rgbBytes(const std::uint32_t* pixels, int from, int width, unsigned char* out)
{
    out += 3 * std::size_t(from);
    for (int x = from; x < width; ++x) {
        const std::uint32_t p = pixels[x];
        out[0] = static_cast<unsigned char>(p >> 16);
        out[1] = static_cast<unsigned char>(p >> 8);
        out[2] = static_cast<unsigned char>(p);
        out += 3;
    }
}

// Four pixels at a time with one byte shuffle; the bytes after the 12 of each step are
// written over by the next one, so a step is taken only while two more pixels follow it.
__attribute__((target("ssse3"))) int rgbBytesSsse3(const std::uint32_t* pixels, int width, unsigned char* out)
{
    // Each pixel's bytes in memory are B, G, R and the unused one: R, G, B in that order.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * std::size_t(x)), _mm_shuffle_epi8(four, order));
    }
    return x;
}

bool hasSsse3()
{
    static const bool has = [] {
        __builtin_cpu_init();  // a static of a library may be set before the compiler's own is
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

// The row as PNG stores it: filter type 0 (none), then R, G, B of every pixel.
void filteredRow(const std::uint32_t* pixels, int width, unsigned char* row)
{
    row[0] = 0;
    const int done = hasSsse3() ? rgbBytesSsse3(pixels, width, row + 1) : 0;
    rgbBytes(pixels, done, width, row + 1);
}

// Codes the rows one after the other. The row being coded and the row above it sit side by
// side in one buffer, so a match may reach back into the row above. Three kinds of repeats are
// looked for at each position: the bytes straight above, a run of the pixel before, and the
// last place the next four bytes were seen (a dotted or dashed line repeats its period).
class RowCoder {
public:
    RowCoder(BitWriter& bits, std::size_t rowBytes)
        : bits_(bits),
          rowBytes_(rowBytes),
          rowAboveInReach_(rowBytes <= kWindow),
          above_(distanceCode(std::min(rowBytes, kWindow))),
          pixel_(distanceCode(3)),
          window_(2 * rowBytes),
          seen_(kHashSize, kNever)
    {
    }

    // Where the next row's bytes go.
    unsigned char* nextRow() { return window_.data() + rowBytes_; }

    // Codes the row written at nextRow().
    void codeRow()
    {
        const unsigned char* const base = window_.data();
        const std::size_t first = rows_ > 0 ? 0 : rowBytes_;  // the oldest byte a match may use
        const std::size_t end = 2 * rowBytes_;
        // Stream position of window_[0].
        const std::size_t origin = rows_ * rowBytes_ - rowBytes_;
        std::size_t i = rowBytes_;
        while (i < end) {
            const std::size_t left = end - i;
            std::size_t best = 0;
            Code distance;
            if (rows_ > 0 && rowAboveInReach_) {
                best = commonLength(base + i, base + i - rowBytes_, left);
                distance = above_;
            }
            if (best < left && i >= first + 3) {
                if (const std::size_t run = commonLength(base + i, base + i - 3, left); run > best) {
                    best = run;
                    distance = pixel_;
                }
            }
            if (best < left && left >= 4) {
                const std::uint32_t key = hash(base + i);
                const std::size_t seenAt = seen_[key];
                seen_[key] = origin + i;
                if (seenAt != kNever && seenAt >= origin + first && origin + i - seenAt <= kWindow) {
                    const std::size_t from = seenAt - origin;
                    if (const std::size_t length = commonLength(base + i, base + from, left); length > best) {
                        best = length;
                        distance = distanceCode(i - from);
                    }
                }
            }
            if (best >= kMinMatch) {
                match(best, distance);
                i += best;
            } else {
                bits_.put(tables_.literal[base[i]]);
                ++i;
            }
        }
        // The row just coded is the row above the next one.
        std::memcpy(window_.data(), window_.data() + rowBytes_, rowBytes_);
        ++rows_;
    }

    // Codes a row equal to the row above (already coded): one repeat of it. False when the
    // row above is out of deflate's reach; the row must then be coded as any other.
    bool repeatRow()
    {
        if (rows_ == 0 || !rowAboveInReach_)
            return false;
        match(rowBytes_, above_);
        ++rows_;
        return true;
    }

    void end() { bits_.put(tables_.endOfBlock); }

private:
    static constexpr std::size_t kHashBits = 12;
    static constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
    static constexpr std::size_t kNever = ~std::size_t{0};

    static std::uint32_t hash(const unsigned char* bytes)
    {
        std::uint32_t word;
        std::memcpy(&word, bytes, 4);
        return (word * 2654435761u) >> (32 - kHashBits);
    }

    // A repeat of `length` bytes as matches of at most 258, none shorter than 3.
    void match(std::size_t length, Code distance)
    {
        while (length > 0) {
            std::size_t take = std::min<std::size_t>(length, kMaxMatch);
            if (const std::size_t rest = length - take; rest > 0 && rest < kMinMatch)
                take -= kMinMatch - rest;
            bits_.put(tables_.length[take]);
            bits_.put(distance);
            length -= take;
        }
    }

    static inline const FixedTables tables_{};
    BitWriter& bits_;
    std::size_t rowBytes_;
    bool rowAboveInReach_;  // the row above lies within deflate's 32 KiB
    Code above_;
    Code pixel_;
    std::vector<unsigned char> window_;  // the row above, then the row being coded
    std::vector<std::size_t> seen_;      // stream position where four bytes were last seen
    std::size_t rows_ = 0;
};

void putBigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Wraps the chunk whose type starts at `start` (its length field before it, still empty).
void closeChunk(std::string& out, std::size_t start)
{
    const std::size_t length = out.size() - start - 4;
    for (int k = 0; k < 4; ++k)
        out[start - 4 + k] = static_cast<char>((length >> (24 - 8 * k)) & 0xff);
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    putBigEndian(out, libdeflate_crc32(0, bytes, out.size() - start));
}

std::size_t openChunk(std::string& out, const char* type)
{
    putBigEndian(out, 0);  // the length, filled in by closeChunk
    const std::size_t start = out.size();
    out.append(type, 4);
    return start;
}

}  // namespace

std::string encodeRgb32Png(const std::uint32_t* pixels, int width, int height, std::size_t stride)
{
    const std::size_t rowBytes = 1 + std::size_t(width) * 3;
    std::string out;
    out.reserve(rowBytes * std::size_t(height) / 32 + 1024);
    out.append("\x89PNG\r\n\x1a\n", 8);

    std::size_t chunk = openChunk(out, "IHDR");
    putBigEndian(out, static_cast<std::uint32_t>(width));
    putBigEndian(out, static_cast<std::uint32_t>(height));
    out.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, no interlace
    closeChunk(out, chunk);

    chunk = openChunk(out, "IDAT");
    out.append("\x78\x01", 2);  // zlib: deflate with a 32 KiB window, no dictionary
    BitWriter bits(out);
    bits.put({0b011, 3});  // the one and last block, fixed codes
    RowCoder coder(bits, rowBytes);
    uLong adler = ::adler32(0, nullptr, 0);
    uLong rowAdler = adler;  // of the last row coded
    const auto* bytes = reinterpret_cast<const unsigned char*>(pixels);
    const std::size_t pixelBytes = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        const unsigned char* const source = bytes + std::size_t(y) * stride;
        // Most rows of a drawing repeat the row above: neither converted nor searched again.
        if (y == 0 || std::memcmp(source, source - stride, pixelBytes) != 0 || !coder.repeatRow()) {
            unsigned char* const row = coder.nextRow();
            filteredRow(reinterpret_cast<const std::uint32_t*>(source), width, row);
            // libdeflate's checksums use the vector unit; zlib's adler32 goes a byte at a time.
            rowAdler = libdeflate_adler32(1, row, rowBytes);
            coder.codeRow();
        }
        adler = ::adler32_combine(adler, rowAdler, static_cast<z_off_t>(rowBytes));
    }
    coder.end();
    bits.flush();
    putBigEndian(out, static_cast<std::uint32_t>(adler));
    closeChunk(out, chunk);

    chunk = openChunk(out, "IEND");
    closeChunk(out, chunk);
    return out;
}

}  // namespace mirvale
