#include "analysis/clustering.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <immintrin.h>
#include <limits>

namespace mirvale {

namespace {

// Template alignment may move a beat by trunc(fs / 200 * 12) samples: 6, 12, 24 at 100, 200, 400 sps.
int alignmentReach(float sampleRate)
{
    const double reach = static_cast<double>(sampleRate) / 200.0 * 12.0;
    return reach > 0.0 && reach < 1e6 ? static_cast<int>(reach) : 0;
}

std::int32_t sampleAt(std::span<const std::int32_t> source, std::int64_t i)
{
    if (source.empty())
        return 0;
    if (i < 0)
        return source.front();
    if (i >= static_cast<std::int64_t>(source.size()))
        return source.back();
    return source[static_cast<std::size_t>(i)];
}

// Pearson correlation with the house rules, split into its three parts so that the clustering
// can work out each window's mean and spread once and reuse them for every pair it compares.
// Every path computes each quantity with the same operations in the same order:
//   mean    = (sum of the samples, first to last) / n
//   squares = sum, first to last, of (sample - mean)^2
//   sum of products = sum, first to last, of (a - mean a) * (b - mean b)
// so a correlation comes out bit for bit the same whichever path computed it.

// The mean and the sum of squared deviations of `Lanes` windows of n samples that start at
// x, x + 1, ..., x + Lanes - 1 (the windows are worked through side by side). Samples may be held
// as integers or as doubles: a 32-bit integer converts to a double exactly, so both give the same sums.
template <int Lanes, class Sample>
[[gnu::always_inline]] inline void windowSpreads(const Sample* x, int n, double* mean, double* squares)
{
    double sum[Lanes] = {};
    for (int j = 0; j < n; ++j) {
#pragma GCC unroll 8
        for (int k = 0; k < Lanes; ++k)
            sum[k] += x[j + k];
    }
    for (int k = 0; k < Lanes; ++k)
        mean[k] = sum[k] / n;
    double square[Lanes] = {};
    for (int j = 0; j < n; ++j) {
#pragma GCC unroll 8
        for (int k = 0; k < Lanes; ++k) {
            const double d = x[j + k] - mean[k];
            square[k] += d * d;
        }
    }
    for (int k = 0; k < Lanes; ++k)
        squares[k] = square[k];
}

// Sums of products of deviations between the `Lanes` windows of n samples starting at x, x + 1, ...
// (with their means) and one fixed window y (with its mean).
template <int Lanes, class Sample>
[[gnu::always_inline]] inline void productSums(const Sample* x, const double* mean, const Sample* y, double yMean, int n,
                                               double* out)
{
    double sum[Lanes] = {};
    for (int j = 0; j < n; ++j) {
        const double dy = y[j] - yMean;
#pragma GCC unroll 8
        for (int k = 0; k < Lanes; ++k)
            sum[k] += (x[j + k] - mean[k]) * dy;
    }
    for (int k = 0; k < Lanes; ++k)
        out[k] = sum[k];
}

// The clustering compares many windows of one beat list, so its sums run as blocks of windows
// side by side (1 or 8 windows that start one sample apart), and up to 4 blocks at once: the
// blocks' chains of additions are independent, so the processor overlaps them instead of waiting
// for each addition in turn. Every lane still does the same operations in the same order as the
// kernels above, so every sum is bit for bit the same whichever kernel ran.
constexpr int kMaxBlocks = 4;

// What a block sum multiplies each deviation by: the deviation itself (the windows' spreads) or
// the deviation of one fixed window y at the same sample (their products with that window).
enum class Factor { Itself, Fixed };

// Sums of `Blocks` blocks of `Lanes` windows: block b's windows start at x[b], x[b] + 1, ... and
// have the means mean[b][0 .. Lanes); each deviation is multiplied as `F` says (y and yMean are
// read only for Factor::Fixed).
template <Factor F, int Lanes, int Blocks>
[[gnu::always_inline]] inline void blockSumsPortable(const double* const* x, const double* const* mean,
                                                     const double* y, double yMean, int n, double* const* out)
{
    double sum[Blocks][Lanes] = {};
    for (int j = 0; j < n; ++j) {
        [[maybe_unused]] double dy = 0.0;
        if constexpr (F == Factor::Fixed)
            dy = y[j] - yMean;
#pragma GCC unroll 4
        for (int b = 0; b < Blocks; ++b) {
#pragma GCC unroll 8
            for (int k = 0; k < Lanes; ++k) {
                const double d = x[b][j + k] - mean[b][k];
                sum[b][k] += d * (F == Factor::Itself ? d : dy);
            }
        }
    }
    for (int b = 0; b < Blocks; ++b)
        std::copy_n(sum[b], Lanes, out[b]);
}

// The kernels for blocks of 8 windows on processors with AVX2 (four lanes per instruction) and
// with AVX-512 (a block per instruction). Neither uses a fused multiply-add: it would round
// differently.
template <Factor F, int Blocks>
__attribute__((target("avx2"))) void blockSumsAvx2(const double* const* x, const double* const* mean,
                                                   const double* y, double yMean, int n, double* const* out)
{
    // Each block in two halves of four lanes.
    __m256d sum[2 * Blocks];
    const double* from[Blocks];
#pragma GCC unroll 8
    for (int h = 0; h < 2 * Blocks; ++h)
        sum[h] = _mm256_setzero_pd();
    std::copy_n(x, Blocks, from);
    for (int j = 0; j < n; ++j) {
        [[maybe_unused]] __m256d dy = _mm256_setzero_pd();
        if constexpr (F == Factor::Fixed)
            dy = _mm256_set1_pd(y[j] - yMean);
#pragma GCC unroll 8
        for (int h = 0; h < 2 * Blocks; ++h) {
            const __m256d d =
                _mm256_sub_pd(_mm256_loadu_pd(from[h / 2] + j + 4 * (h % 2)), _mm256_loadu_pd(mean[h / 2] + 4 * (h % 2)));
            sum[h] = _mm256_add_pd(sum[h], _mm256_mul_pd(d, F == Factor::Itself ? d : dy));
        }
    }
    for (int h = 0; h < 2 * Blocks; ++h)
        _mm256_storeu_pd(out[h / 2] + 4 * (h % 2), sum[h]);
}

template <Factor F, int Blocks>
__attribute__((target("avx512f"))) void blockSumsAvx512(const double* const* x, const double* const* mean,
                                                        const double* y, double yMean, int n, double* const* out)
{
    __m512d sum[Blocks];
    __m512d m[Blocks];
#pragma GCC unroll 4
    for (int b = 0; b < Blocks; ++b) {
        sum[b] = _mm512_setzero_pd();
        m[b] = _mm512_loadu_pd(mean[b]);
    }
    const double* from[Blocks];
    std::copy_n(x, Blocks, from);
    for (int j = 0; j < n; ++j) {
        [[maybe_unused]] __m512d dy = _mm512_setzero_pd();
        if constexpr (F == Factor::Fixed)
            dy = _mm512_set1_pd(y[j] - yMean);
#pragma GCC unroll 4
        for (int b = 0; b < Blocks; ++b) {
            const __m512d d = _mm512_sub_pd(_mm512_loadu_pd(from[b] + j), m[b]);
            sum[b] = _mm512_add_pd(sum[b], _mm512_mul_pd(d, F == Factor::Itself ? d : dy));
        }
    }
    for (int b = 0; b < Blocks; ++b)
        _mm512_storeu_pd(out[b], sum[b]);
}

std::atomic<VectorUnit> unitInUse{availableVectorUnit()};

// Runs run.operator()<Blocks>(at) over `count` blocks, kMaxBlocks at a time from at = 0 on.
template <class Run>
void inGroups(int count, Run&& run)
{
    static_assert(kMaxBlocks == 4);
    int at = 0;
    for (; count - at >= 4; at += 4)
        run.template operator()<4>(at);
    switch (count - at) {
    case 3:
        return run.template operator()<3>(at);
    case 2:
        return run.template operator()<2>(at);
    case 1:
        return run.template operator()<1>(at);
    default:
        return;
    }
}

// The sums of `count` blocks of Lanes windows, with the widest kernel chosen.
template <Factor F, int Lanes>
void blockSums(int count, const double* const* x, const double* const* mean, const double* y, double yMean, int n,
               double* const* out)
{
    inGroups(count, [&]<int Blocks>(int at) {
        if constexpr (Lanes != 8) {
            blockSumsPortable<F, Lanes, Blocks>(x + at, mean + at, y, yMean, n, out + at);
        } else {
            switch (unitInUse.load(std::memory_order_relaxed)) {
            case VectorUnit::Avx512:
                return blockSumsAvx512<F, Blocks>(x + at, mean + at, y, yMean, n, out + at);
            case VectorUnit::Avx2:
                return blockSumsAvx2<F, Blocks>(x + at, mean + at, y, yMean, n, out + at);
            case VectorUnit::Portable:
                return blockSumsPortable<F, 8, Blocks>(x + at, mean + at, y, yMean, n, out + at);
            }
        }
    });
}

// Whole-array steps of the window measures, each element on its own, with the widest vector unit
// in use: a square root, a division and a conversion from a 32-bit integer are exactly rounded
// (or exact) whichever instruction does them, so every element keeps its bits.
enum class ElementStep { Root, Divide, Widen };

template <ElementStep Step>
void elementsPortable(const void* in, double* out, std::size_t count, double by)
{
    for (std::size_t k = 0; k < count; ++k) {
        if constexpr (Step == ElementStep::Root)
            out[k] = std::sqrt(static_cast<const double*>(in)[k]);
        else if constexpr (Step == ElementStep::Divide)
            out[k] = static_cast<const double*>(in)[k] / by;
        else
            out[k] = static_cast<const std::int32_t*>(in)[k];
    }
}

template <ElementStep Step>
__attribute__((target("avx2"))) void elementsAvx2(const void* in, double* out, std::size_t count, double by)
{
    std::size_t k = 0;
    const __m256d divisor = _mm256_set1_pd(by);
    for (; k + 4 <= count; k += 4) {
        __m256d v;
        if constexpr (Step == ElementStep::Widen)
            v = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const std::int32_t*>(in) + k)));
        else if constexpr (Step == ElementStep::Root)
            v = _mm256_sqrt_pd(_mm256_loadu_pd(static_cast<const double*>(in) + k));
        else
            v = _mm256_div_pd(_mm256_loadu_pd(static_cast<const double*>(in) + k), divisor);
        _mm256_storeu_pd(out + k, v);
    }
    if (k < count) {
        const std::size_t size = Step == ElementStep::Widen ? sizeof(std::int32_t) : sizeof(double);
        elementsPortable<Step>(static_cast<const char*>(in) + k * size, out + k, count - k, by);
    }
}

template <ElementStep Step>
__attribute__((target("avx512f"))) void elementsAvx512(const void* in, double* out, std::size_t count, double by)
{
    std::size_t k = 0;
    const __m512d divisor = _mm512_set1_pd(by);
    // The masked forms with every lane set: the plain ones leave their unused input undefined,
    // which the compiler warns about.
    const __m512d zero = _mm512_setzero_pd();
    for (; k + 8 <= count; k += 8) {
        __m512d v;
        if constexpr (Step == ElementStep::Widen)
            v = _mm512_mask_cvtepi32_pd(
                zero, 0xff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const std::int32_t*>(in) + k)));
        else if constexpr (Step == ElementStep::Root)
            v = _mm512_mask_sqrt_pd(zero, 0xff, _mm512_loadu_pd(static_cast<const double*>(in) + k));
        else
            v = _mm512_div_pd(_mm512_loadu_pd(static_cast<const double*>(in) + k), divisor);
        _mm512_storeu_pd(out + k, v);
    }
    if (k < count) {
        const std::size_t size = Step == ElementStep::Widen ? sizeof(std::int32_t) : sizeof(double);
        elementsPortable<Step>(static_cast<const char*>(in) + k * size, out + k, count - k, by);
    }
}

template <ElementStep Step>
void elements(const void* in, double* out, std::size_t count, double by = 1.0)
{
    switch (unitInUse.load(std::memory_order_relaxed)) {
    case VectorUnit::Avx512:
        return elementsAvx512<Step>(in, out, count, by);
    case VectorUnit::Avx2:
        return elementsAvx2<Step>(in, out, count, by);
    case VectorUnit::Portable:
        return elementsPortable<Step>(in, out, count, by);
    }
}

// Whole-number passes with the vector unit in use: sums of whole numbers come out the same in
// any order, and so do extremes.

// The sum of n whole numbers held as doubles, each below 2^31 in magnitude, n below 2^22: every
// partial sum stays a whole number below 2^53, so the doubles add exactly in any order.
std::int64_t wholeSumPortable(const double* x, int n)
{
    std::int64_t sum = 0;
    for (int j = 0; j < n; ++j)
        sum += static_cast<std::int64_t>(x[j]);
    return sum;
}

__attribute__((target("avx512f"))) std::int64_t wholeSumAvx512(const double* x, int n)
{
    __m512d sum[2] = {_mm512_setzero_pd(), _mm512_setzero_pd()};
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        sum[0] = _mm512_add_pd(sum[0], _mm512_loadu_pd(x + j));
        sum[1] = _mm512_add_pd(sum[1], _mm512_loadu_pd(x + j + 8));
    }
    double lanes[8];
    _mm512_storeu_pd(lanes, _mm512_add_pd(sum[0], sum[1]));
    return static_cast<std::int64_t>(((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
                                     ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]))) +
           wholeSumPortable(x + j, n - j);
}

__attribute__((target("avx2"))) std::int64_t wholeSumAvx2(const double* x, int n)
{
    __m256d sum[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        sum[0] = _mm256_add_pd(sum[0], _mm256_loadu_pd(x + j));
        sum[1] = _mm256_add_pd(sum[1], _mm256_loadu_pd(x + j + 4));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, _mm256_add_pd(sum[0], sum[1]));
    return static_cast<std::int64_t>((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + wholeSumPortable(x + j, n - j);
}

std::int64_t wholeSum(const double* x, int n)
{
    switch (unitInUse.load(std::memory_order_relaxed)) {
    case VectorUnit::Avx512:
        return wholeSumAvx512(x, n);
    case VectorUnit::Avx2:
        return wholeSumAvx2(x, n);
    case VectorUnit::Portable:
        break;
    }
    return wholeSumPortable(x, n);
}

// sums[u] += window[u] for u below count.
void addWindowPortable(std::int64_t* sums, const std::int32_t* window, std::size_t count)
{
    for (std::size_t u = 0; u < count; ++u)
        sums[u] += window[u];
}

__attribute__((target("avx512f"))) void addWindowAvx512(std::int64_t* sums, const std::int32_t* window, std::size_t count)
{
    std::size_t u = 0;
    for (; u + 8 <= count; u += 8) {
        // The masked form with every lane set: the plain one warns of its undefined input.
        const __m512i wide =
            _mm512_maskz_cvtepi32_epi64(0xff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + u)));
        _mm512_storeu_si512(sums + u, _mm512_add_epi64(_mm512_loadu_si512(sums + u), wide));
    }
    addWindowPortable(sums + u, window + u, count - u);
}

__attribute__((target("avx2"))) void addWindowAvx2(std::int64_t* sums, const std::int32_t* window, std::size_t count)
{
    std::size_t u = 0;
    for (; u + 4 <= count; u += 4) {
        const __m256i wide = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + u)));
        const auto at = reinterpret_cast<__m256i*>(sums + u);
        _mm256_storeu_si256(at, _mm256_add_epi64(_mm256_loadu_si256(at), wide));
    }
    addWindowPortable(sums + u, window + u, count - u);
}

void addWindow(std::int64_t* sums, const std::int32_t* window, std::size_t count)
{
    switch (unitInUse.load(std::memory_order_relaxed)) {
    case VectorUnit::Avx512:
        return addWindowAvx512(sums, window, count);
    case VectorUnit::Avx2:
        return addWindowAvx2(sums, window, count);
    case VectorUnit::Portable:
        return addWindowPortable(sums, window, count);
    }
}

// The largest minus the smallest of n > 0 values.
std::int64_t spanPortable(const std::int32_t* v, int n)
{
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    for (int j = 0; j < n; ++j) {
        high = std::max(high, v[j]);
        low = std::min(low, v[j]);
    }
    return static_cast<std::int64_t>(high) - low;
}

__attribute__((target("avx2"))) std::int64_t spanAvx2(const std::int32_t* v, int n)
{
    if (n < 8)
        return spanPortable(v, n);
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
    __m256i low = high;
    // The last block may overlap the one before: extremes do not mind values seen twice.
    for (int j = 8;; j += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + std::min(j, n - 8)));
        high = _mm256_max_epi32(high, x);
        low = _mm256_min_epi32(low, x);
        if (j >= n - 8)
            break;
    }
    std::int32_t highs[8];
    std::int32_t lows[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(highs), high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lows), low);
    return static_cast<std::int64_t>(*std::max_element(highs, highs + 8)) - *std::min_element(lows, lows + 8);
}

std::int64_t span(const std::int32_t* v, int n)
{
    if (unitInUse.load(std::memory_order_relaxed) != VectorUnit::Portable)
        return spanAvx2(v, n);
    return spanPortable(v, n);
}

// Means of `count` windows of n samples that start at x, x + 1, ...: (sum of the samples) / n.
// The samples are whole numbers, so a sum in doubles is exact as long as it stays below 2^53;
// whatever the order of the additions, it is the whole-number sum. That holds for any window
// shorter than 2^22 samples of 32-bit values: the sums then slide from window to window.
void windowMeans(const double* x, int n, int count, double* mean)
{
    if (n <= 0 || n >= (1 << 22)) {
        for (int k = 0; k < count; ++k) {
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
                sum += x[k + j];
            mean[k] = sum / n;
        }
        return;
    }
    // The whole-number sums first (each below 2^53, so its double is exact), then the divisions.
    std::int64_t sum = wholeSum(x, n);
    for (int k = 0;; ++k) {
        mean[k] = static_cast<double>(sum);
        if (k + 1 == count)
            break;
        sum += static_cast<std::int64_t>(x[k + n]) - static_cast<std::int64_t>(x[k]);
    }
    elements<ElementStep::Divide>(mean, mean, static_cast<std::size_t>(count), n);
}

// The correlation coefficient from the sum of products and the square roots of both sums of
// squares: 0 when either window is flat or r falls outside 0 .. 1.
float similarityOfRoots(double products, double rootA, double rootB)
{
    if (rootA == 0.0 || rootB == 0.0)
        return 0.0f;
    const float r = static_cast<float>(products / (rootA * rootB));
    // A negative correlation counts as no similarity at all.
    if (r > 1.0f || r < 0.0f)
        return 0.0f;
    return r;
}

// The same from the sums of squares (the root of a sum of squares is 0 only when the sum is).
float similarity(double products, double squaresA, double squaresB)
{
    return similarityOfRoots(products, std::sqrt(squaresA), std::sqrt(squaresB));
}

bool inside(SampleWindow window, int n)
{
    return n > 0 && window.start >= 0 && window.start + n <= static_cast<std::int64_t>(window.source.size());
}

SampleWindow beatWindow(std::span<const std::int32_t> samples, std::int64_t beat, int width)
{
    return SampleWindow{samples, beatWindowStart(beat, width)};
}

// Windows compared side by side in one pass over the samples: enough to keep the floating-point
// units busy, few enough for the accumulators to stay in registers.
constexpr int kLanes = 8;

// A window ready for comparison: its samples, mean and sum of squared deviations. An absent
// window (one of an empty source) correlates -1 with anything.
struct MeasuredWindow {
    bool present = false;
    const double* values = nullptr;  // n samples; null when n <= 0
    double mean = 0.0;
    double root = 0.0;  // square root of the sum of squared deviations
};

// The windows of n samples around a list of beats, each moved by -reach .. reach samples, with the
// mean and the sum of squared deviations of every one of them worked out once. The clustering
// compares each beat with many references, and only the sum of products depends on the pair.
//
// Each beat's samples are copied once, as doubles, the way SampleWindow reads them: positions
// past either end of the source read the nearest end sample.
template <int Lanes>
class ShiftedWindows {
public:
    ShiftedWindows(std::span<const std::int32_t> source, int n, int reach)
        : source_(source),
          n_(n),
          reach_(std::max(reach, 0)),
          count_(2 * reach_ + 1),
          stride_((count_ + Lanes - 1) / Lanes * Lanes),
          // A block of Lanes windows reads Lanes - 1 samples past the end of its first window.
          length_(n > 0 ? static_cast<std::size_t>(stride_ - 1) + static_cast<std::size_t>(n) : 0)
    {
    }

    // Measures the windows of these beats, replacing the previous ones (the storage is kept).
    void assign(std::span<const std::int32_t> beats)
    {
        values_.resize(beats.size() * length_);
        means_.resize(beats.size() * static_cast<std::size_t>(stride_));
        squares_.resize(beats.size() * static_cast<std::size_t>(stride_));
        if (source_.empty() || n_ <= 0)
            return;
        for (std::size_t i = 0; i < beats.size(); ++i) {
            const std::int64_t first = beatWindowStart(beats[i], n_) - reach_;
            double* values = &values_[i * length_];
            if (first >= 0 && first + static_cast<std::int64_t>(length_) <= static_cast<std::int64_t>(source_.size())) {
                elements<ElementStep::Widen>(source_.data() + first, values, length_);
            } else {
                for (std::size_t t = 0; t < length_; ++t)
                    values[t] = sampleAt(source_, first + static_cast<std::int64_t>(t));
            }
            windowMeans(values, n_, stride_, &means_[at(i, 0)]);
        }
        // The squares of every block of every beat, several blocks at a time.
        blocks_.clear();
        for (std::size_t i = 0; i < beats.size(); ++i)
            addBlocks(i);
        sums_.resize(blocks_.size());
        for (std::size_t k = 0; k < blocks_.size(); ++k)
            sums_[k] = &squares_[blocks_[k].second];
        measure([&](int count, const double* const* x, const double* const* mean, double* const* sums) {
            blockSums<Factor::Itself, Lanes>(count, x, mean, nullptr, 0.0, n_, sums);
        });
        // Every comparison needs the roots: they are taken once per window.
        roots_.resize(squares_.size());
        elements<ElementStep::Root>(squares_.data(), roots_.data(), squares_.size());
    }

    // Number of windows per beat: 2 * reach + 1.
    int count() const { return count_; }

    // The unmoved window of beat i.
    MeasuredWindow unmoved(std::size_t i) const
    {
        if (source_.empty())
            return {};
        if (n_ <= 0)
            return MeasuredWindow{true, nullptr, 0.0, 0.0};
        return MeasuredWindow{true, &values_[i * length_ + static_cast<std::size_t>(reach_)], means_[at(i, reach_)],
                              roots_[at(i, reach_)]};
    }

    // The correlations of each of these beats' windows with `fixed`, exactly as correlation()
    // computes them: count() values per beat, in the order of `beats`, of which value k is the
    // window moved by k - reach samples.
    std::span<const float> correlate(std::span<const std::size_t> beats, const MeasuredWindow& fixed)
    {
        correlations_.resize(beats.size() * static_cast<std::size_t>(count_));
        if (source_.empty() || !fixed.present) {
            std::fill(correlations_.begin(), correlations_.end(), -1.0f);
            return correlations_;
        }
        if (n_ <= 0) {
            std::fill(correlations_.begin(), correlations_.end(), 0.0f);
            return correlations_;
        }
        blocks_.clear();
        for (const std::size_t i : beats)
            addBlocks(i);
        products_.resize(beats.size() * static_cast<std::size_t>(stride_));
        sums_.resize(blocks_.size());
        for (std::size_t k = 0; k < blocks_.size(); ++k)
            sums_[k] = &products_[k * Lanes];
        measure([&](int count, const double* const* x, const double* const* mean, double* const* sums) {
            blockSums<Factor::Fixed, Lanes>(count, x, mean, fixed.values, fixed.mean, n_, sums);
        });
        for (std::size_t c = 0; c < beats.size(); ++c) {
            for (int k = 0; k < count_; ++k)
                correlations_[c * static_cast<std::size_t>(count_) + static_cast<std::size_t>(k)] =
                    similarityOfRoots(products_[at(c, k)], roots_[at(beats[c], k)], fixed.root);
        }
        return correlations_;
    }

private:
    std::size_t at(std::size_t i, int k) const { return i * static_cast<std::size_t>(stride_) + static_cast<std::size_t>(k); }

    // Queues the blocks of beat i: where each one's samples start and where its means stand.
    void addBlocks(std::size_t i)
    {
        for (int b = 0; b < stride_; b += Lanes)
            blocks_.emplace_back(i * length_ + static_cast<std::size_t>(b), at(i, b));
    }

    // Runs a kernel over the queued blocks; block k's sums go to sums_[k].
    template <class Kernel>
    void measure(Kernel&& kernel)
    {
        x_.resize(blocks_.size());
        mean_.resize(blocks_.size());
        for (std::size_t k = 0; k < blocks_.size(); ++k) {
            x_[k] = &values_[blocks_[k].first];
            mean_[k] = &means_[blocks_[k].second];
        }
        kernel(static_cast<int>(blocks_.size()), x_.data(), mean_.data(), sums_.data());
    }

    std::span<const std::int32_t> source_;
    int n_;
    int reach_;
    int count_;
    int stride_;          // count rounded up to whole blocks of Lanes
    std::size_t length_;  // samples held per beat
    std::vector<double> values_;
    std::vector<double> means_;
    std::vector<double> squares_;
    std::vector<double> roots_;
    std::vector<double> products_;
    std::vector<float> correlations_;
    // The blocks a kernel works through: (first sample, first mean) of each, and where they are.
    std::vector<std::pair<std::size_t, std::size_t>> blocks_;
    std::vector<const double*> x_;
    std::vector<const double*> mean_;
    std::vector<double*> sums_;
};

// Greedy clustering shared by the first clustering and the re-clustering: the first pending beat
// opens a cluster, every other pending beat similar to it joins, the rest wait for the next pass.
// similar(reference, candidates, verdicts) gets the indices in the beat list of the reference and
// of the candidates, in order, and sets verdicts[k] for candidate k.
template <class Similar>
void clusterGreedily(AnalysisResult& state, Similar&& similar)
{
    state.clusters.clear();
    state.clusteredBeats.clear();
    const std::span<const std::int32_t> beats = beatList(state);
    std::vector<std::size_t> pending(beats.size());
    for (std::size_t i = 0; i < pending.size(); ++i)
        pending[i] = i;
    std::vector<std::size_t> rest;
    std::vector<char> verdicts;
    for (std::size_t passes = 0; !pending.empty() && passes < beats.size(); ++passes) {
        const std::size_t reference = pending.front();
        std::vector<std::int32_t> cluster{beats[reference]};
        rest.clear();
        const std::span<const std::size_t> candidates = std::span<const std::size_t>(pending).subspan(1);
        verdicts.assign(candidates.size(), 0);
        if (!candidates.empty())
            similar(reference, candidates, verdicts);
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (verdicts[k] != 0)
                cluster.push_back(beats[candidates[k]]);
            else
                rest.push_back(candidates[k]);
        }
        state.clusteredBeats.insert(state.clusteredBeats.end(), cluster.begin(), cluster.end());
        state.clusters.push_back(std::move(cluster));
        pending.swap(rest);
    }
    // Stable, so clusters of equal size keep their order of creation.
    std::stable_sort(state.clusters.begin(), state.clusters.end(),
                     [](const auto& x, const auto& y) { return x.size() > y.size(); });
    std::sort(state.clusteredBeats.begin(), state.clusteredBeats.end());
}

// Value u of the average beat of `cluster` (template windows of `length` samples).
std::int32_t templateValue(std::span<const std::int32_t> samples, std::span<const std::int32_t> cluster,
                           std::int32_t length, std::int64_t u)
{
    if (cluster.empty())
        return 0;
    std::int64_t sum = 0;
    for (const std::int32_t beat : cluster)
        sum += sampleAt(samples, beatWindowStart(beat, length) + u);
    return static_cast<std::int32_t>(sum / static_cast<std::int64_t>(cluster.size()));
}

void buildDominantTemplate(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    state.dominantTemplate.assign(static_cast<std::size_t>(std::max(state.medianRR, 0)), 0);
    const bool usable = state.beatCount > 4 && state.medianRR > 0 && state.heartRate != 0;
    if (!usable || state.clusters.empty())
        return;
    clusterTemplate(samples, state.clusters[0], state.medianRR, state.dominantTemplate);
}

// Peak-to-peak amplitude of a window of `width` samples.
std::int64_t peakToPeak(SampleWindow window, int width)
{
    if (width <= 0)
        return 0;
    // Most windows lie inside their source: their samples are read as they stand.
    if (inside(window, width))
        return span(window.source.data() + window.start, width);
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    for (int j = 0; j < width; ++j) {
        const std::int32_t v = sampleAt(window.source, window.start + j);
        high = std::max(high, v);
        low = std::min(low, v);
    }
    return static_cast<std::int64_t>(high) - low;
}

// Peak-to-peak square and mean square of a cluster's template over its QRS sub-window.
struct ClusterShape {
    std::uint64_t peakSquare = 0;
    float meanSquare = 0.0f;
};

ClusterShape measureClusterShape(std::span<const std::int32_t> samples, std::span<const std::int32_t> cluster,
                                 std::int32_t medianRR, int qrsWidth)
{
    if (qrsWidth <= 0 || medianRR <= 0)
        return {};
    const std::int64_t first = beatWindowStart(static_cast<std::int64_t>(medianRR) * 35 / 100, qrsWidth);
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    // Unsigned, so that absurd amplitudes wrap instead of overflowing.
    std::uint64_t sumSquares = 0;
    for (int j = 0; j < qrsWidth; ++j) {
        // Indices outside the template read its nearest end value, like any other window.
        const std::int64_t u = std::clamp<std::int64_t>(first + j, 0, medianRR - 1);
        const std::int32_t v = templateValue(samples, cluster, medianRR, u);
        high = std::max(high, v);
        low = std::min(low, v);
        sumSquares += static_cast<std::uint64_t>(static_cast<std::int64_t>(v) * v);
    }
    const auto range = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low);
    return ClusterShape{range * range, static_cast<float>(sumSquares / static_cast<std::uint64_t>(qrsWidth))};
}

// Compares every secondary cluster's template with the dominant one: updates ratio (largest
// energy ratio) and hands each cluster's energy and amplitude ratios to `onSecondary`.
template <class OnSecondary>
void compareClusterShapes(AnalysisResult& state, std::span<const std::int32_t> samples, OnSecondary&& onSecondary)
{
    if (state.clusters.empty() || state.medianRR <= 0)
        return;
    const int qrsWidth = qrsWindowLength(state.sampleRate);
    const ClusterShape dominant = measureClusterShape(samples, state.clusters[0], state.medianRR, qrsWidth);
    for (std::size_t c = 1; c < state.clusters.size(); ++c) {
        const ClusterShape shape = measureClusterShape(samples, state.clusters[c], state.medianRR, qrsWidth);
        const float energy = shape.meanSquare / dominant.meanSquare;
        const float amplitude = static_cast<float>(shape.peakSquare) / static_cast<float>(dominant.peakSquare);
        state.ratio = c == 1 ? energy : std::max(state.ratio, energy);
        onSecondary(c, energy, amplitude);
    }
}

void removeBeat(AnalysisResult& state, std::int32_t position)
{
    const int index = nearestBeat(state, position);
    if (index < 0)
        return;
    const auto count = static_cast<std::ptrdiff_t>(beatList(state).size());
    std::copy(state.beats.begin() + index + 1, state.beats.begin() + count, state.beats.begin() + index);
    state.beatCount = static_cast<std::int32_t>(count - 1);
}

// Whether the dominant template has a shape to align beats to. A page without one (too few beats,
// no heart rate) keeps a template of zeros, or none at all without a median RR; every position
// would match it alike, and the first of them, reach samples early, would win.
bool hasShape(std::span<const std::int32_t> dominantTemplate)
{
    return std::adjacent_find(dominantTemplate.begin(), dominantTemplate.end(), std::not_equal_to<>()) !=
           dominantTemplate.end();
}

// Moves every beat to the position within reach whose window best matches the dominant template.
// Without a template to match the beats stay where they are.
void alignBeatsToTemplate(AnalysisResult& state, std::span<const std::int32_t> samples, std::int32_t pageBytes,
                          int W)
{
    if (!hasShape(state.dominantTemplate)) {
        state.analysisPending = false;
        return;
    }
    const int reach = alignmentReach(state.sampleRate);
    const std::int64_t lastSample =
        std::min<std::int64_t>(pageBytes / 4, static_cast<std::int64_t>(samples.size())) - 1;
    // The template's window sits where a beat window around the template's own beat would.
    ShiftedWindows<1> dominant(state.dominantTemplate, W, 0);
    const std::int32_t templateBeat[] = {static_cast<std::int32_t>(static_cast<std::int64_t>(state.medianRR) * 35 / 100)};
    dominant.assign(templateBeat);
    const MeasuredWindow reference = dominant.unmoved(0);

    ShiftedWindows<kLanes> around(samples, W, reach);
    const std::size_t count = beatList(state).size();
    constexpr std::size_t kFirst[] = {0};
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t beat[] = {state.beats[i]};
        around.assign(beat);
        const std::span<const float> r = around.correlate(kFirst, reference);
        std::int64_t bestPosition = -1;
        float best = 0.0f;
        for (int d = -reach; d <= reach; ++d) {
            const std::int64_t position = std::int64_t{beat[0]} + d;
            if (position < 0 || position > lastSample)
                continue;
            // The first of equal maxima wins.
            const float similarity = r[static_cast<std::size_t>(d + reach)];
            if (bestPosition < 0 || similarity > best) {
                best = similarity;
                bestPosition = position;
            }
        }
        if (bestPosition < 0)
            continue;
        const auto moved = static_cast<std::int32_t>(bestPosition);
        state.beats[static_cast<std::size_t>(nearestBeat(state, moved))] = moved;
    }
    state.analysisPending = false;
}

}  // namespace

VectorUnit availableVectorUnit()
{
    static const VectorUnit unit = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") ? VectorUnit::Avx512
               : __builtin_cpu_supports("avx2") ? VectorUnit::Avx2
                                                : VectorUnit::Portable;
    }();
    return unit;
}

void useVectorUnit(VectorUnit unit)
{
    unitInUse.store(std::min(unit, availableVectorUnit()), std::memory_order_relaxed);
}

VectorUnit vectorUnitInUse()
{
    return unitInUse.load(std::memory_order_relaxed);
}

std::int64_t beatWindowStart(std::int64_t beat, std::int64_t width)
{
    return beat - width * 35 / 100;
}

int qrsWindowLength(float sampleRate)
{
    const double width = static_cast<double>(sampleRate) * 0.12;
    return width > 0.0 && width < 1e6 ? static_cast<int>(width) : 0;
}

std::span<const std::int32_t> beatList(const AnalysisResult& state)
{
    const auto count = std::clamp<std::int64_t>(state.beatCount, 0, static_cast<std::int64_t>(state.beats.size()));
    return std::span<const std::int32_t>(state.beats.data(), static_cast<std::size_t>(count));
}

float correlation(const std::int32_t* a, const std::int32_t* b, int n)
{
    if (a == nullptr || b == nullptr)
        return -1.0f;
    if (n <= 0)
        return 0.0f;
    double meanA = 0.0;
    double squaresA = 0.0;
    double meanB = 0.0;
    double squaresB = 0.0;
    double products = 0.0;
    windowSpreads<1>(a, n, &meanA, &squaresA);
    windowSpreads<1>(b, n, &meanB, &squaresB);
    productSums<1>(a, &meanA, b, meanB, n, &products);
    return similarity(products, squaresA, squaresB);
}

float correlation(SampleWindow a, SampleWindow b, int n)
{
    if (a.source.empty() || b.source.empty())
        return -1.0f;
    if (n <= 0)
        return 0.0f;
    // Most windows lie inside their source; those need no copy with the end samples repeated.
    if (inside(a, n) && inside(b, n))
        return correlation(a.source.data() + a.start, b.source.data() + b.start, n);
    const auto copy = [n](SampleWindow w) {
        std::vector<std::int32_t> values(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j)
            values[static_cast<std::size_t>(j)] = sampleAt(w.source, w.start + j);
        return values;
    };
    return correlation(copy(a).data(), copy(b).data(), n);
}

float shiftedCorrelation(AnalysisResult& state, SampleWindow candidate, SampleWindow reference, int n, int width)
{
    float best = correlation(candidate, reference, n);
    state.bestShift = 0;
    const int reach = (width - 1) / 2;
    for (int s = -reach; s <= reach; ++s) {
        const SampleWindow moved{candidate.source, candidate.start + s};
        const float r = correlation(moved, reference, n);
        if (r >= best) {
            best = r;
            state.bestShift = s;
        }
    }
    return best;
}

void clusterTemplate(std::span<const std::int32_t> samples, std::span<const std::int32_t> cluster,
                     std::int32_t length, std::vector<std::int32_t>& out)
{
    out.resize(static_cast<std::size_t>(std::max(length, 0)));
    if (cluster.empty()) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    // templateValue for every u, beat by beat: whole-number sums come out the same in any order.
    std::vector<std::int64_t> sums(out.size(), 0);
    const auto size = static_cast<std::int64_t>(samples.size());
    for (const std::int32_t beat : cluster) {
        const std::int64_t first = beatWindowStart(beat, length);
        if (first >= 0 && first + length <= size) {
            addWindow(sums.data(), samples.data() + first, sums.size());
        } else {
            for (std::size_t u = 0; u < sums.size(); ++u)
                sums[u] += sampleAt(samples, first + static_cast<std::int64_t>(u));
        }
    }
    const auto count = static_cast<std::int64_t>(cluster.size());
    for (std::size_t u = 0; u < out.size(); ++u)
        out[u] = static_cast<std::int32_t>(sums[u] / count);
}

void clusterBeats(AnalysisResult& state, std::span<const std::int32_t> samples, float threshold, int W)
{
    ShiftedWindows<1> windows(samples, W, 0);
    windows.assign(beatList(state));
    clusterGreedily(state, [&](std::size_t reference, std::span<const std::size_t> candidates, std::vector<char>& verdicts) {
        const std::span<const float> r = windows.correlate(candidates, windows.unmoved(reference));
        for (std::size_t k = 0; k < candidates.size(); ++k)
            verdicts[k] = r[k] >= threshold;
    });
    buildDominantTemplate(state, samples);
}

void measureQrsAmplitude(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    const std::span<const std::int32_t> beats = beatList(state);
    // Without an inner beat there is nothing to measure.
    if (beats.size() < 3) {
        state.qrsAmplitude = 0.0f;
        return;
    }
    const int width = qrsWindowLength(state.sampleRate);
    std::int64_t total = 0;
    for (std::size_t i = 1; i + 1 < beats.size(); ++i)
        total += peakToPeak(beatWindow(samples, beats[i], width), width);
    state.qrsAmplitude = static_cast<float>(total) / static_cast<float>(beats.size() - 2);
}

void pruneNoiseClusters(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    if (state.beatCount < 5 || state.medianRR <= 0)
        return;
    measureQrsAmplitude(state, samples);
    // Below 0.75 mV the dominant beats are small themselves, so weaker clusters may still be beats.
    const bool smallQrs = state.qrsAmplitude < 7500.0f;
    const double energyLimit = smallQrs ? 0.075 : 0.15;
    const double amplitudeLimit = smallQrs ? 0.2 : 0.5;
    compareClusterShapes(state, samples, [&](std::size_t c, float energy, float amplitude) {
        if (energy >= energyLimit && amplitude >= amplitudeLimit)
            return;
        // The cluster itself stays; only its beats leave the beat list.
        for (const std::int32_t beat : state.clusters[c])
            removeBeat(state, beat);
    });
}

void reclusterBeats(AnalysisResult& state, std::span<const std::int32_t> samples, float threshold,
                    std::int32_t pageBytes, int W)
{
    if (beatList(state).empty())
        return;
    if (state.analysisPending)
        alignBeatsToTemplate(state, samples, pageBytes, W);
    // A beat may move by up to 3 samples to meet the reference: the comparison is
    // shiftedCorrelation(candidate window, reference window, W, 7), with the windows measured once.
    constexpr int reach = 3;
    ShiftedWindows<kLanes> windows(samples, W, reach);
    windows.assign(beatList(state));
    clusterGreedily(state, [&](std::size_t reference, std::span<const std::size_t> candidates, std::vector<char>& verdicts) {
        const std::span<const float> all = windows.correlate(candidates, windows.unmoved(reference));
        // Candidate by candidate, as one comparison after the other: bestShift keeps the last one's.
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            const std::span<const float> r = all.subspan(k * static_cast<std::size_t>(windows.count()),
                                                         static_cast<std::size_t>(windows.count()));
            // The unmoved window first, then every shift in ascending order; ties go to the later shift.
            float best = r[reach];
            state.bestShift = 0;
            for (int s = -reach; s <= reach; ++s) {
                if (r[static_cast<std::size_t>(s + reach)] >= best) {
                    best = r[static_cast<std::size_t>(s + reach)];
                    state.bestShift = s;
                }
            }
            verdicts[k] = best >= threshold;
        }
    });
}

void recomputeRatio(AnalysisResult& state, std::span<const std::int32_t> samples)
{
    compareClusterShapes(state, samples, [](std::size_t, float, float) {});
}

int nearestBeat(const AnalysisResult& state, std::int32_t position)
{
    const std::span<const std::int32_t> beats = beatList(state);
    if (beats.empty())
        return -1;
    const auto distance = [position](std::int32_t beat) {
        return std::abs(static_cast<std::int64_t>(beat) - position);
    };
    std::int64_t previous = distance(beats[0]);
    for (std::size_t i = 1; i < beats.size(); ++i) {
        const std::int64_t d = distance(beats[i]);
        if (d > previous)
            return static_cast<int>(i - 1);
        previous = d;
    }
    // The scan ran to the end without the distance growing: the last beat is the nearest, also
    // when it ties with the one before it, and the only one of a one-beat list.
    return static_cast<int>(beats.size() - 1);
}

}  // namespace mirvale
