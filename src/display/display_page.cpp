/*
 * Holds one page of an open record's sample data in memory, read through a caller-supplied reader,
 * decoded from little-endian 32-bit values and run through the power-line filter when it applies.
 * DisplayPage's own reads and readPageAhead share readAndConvertPage, so a page read on another
 * thread from copied state gives what readPage would have left. Every read and setting change
 * raises state_, and adoptReadAhead accepts a result only when its state and cursor still match.
 * The filter keeps state between reads, so a read ahead takes a copy and hands the advanced filter
 * back.
 */
#include "display/display_page.h"

#include "display/power_line.h"
#include "record/ecg_header.h"

#include <algorithm>

namespace mirvale {

namespace {

// Reads the page the cursor names into `bytes`, converts it into `samples` and filters it when
// the filter applies; returns the page's sample count. The one read the page and a read ahead share.
std::size_t readAndConvertPage(const SampleReader& reader, PageCursor& cursor, const PageGeometry& geometry,
                               PowerLineSetting powerLine, CFilterPowerLineInterference& filter,
                               std::span<std::uint8_t> bytes, std::span<std::int32_t> samples)
{
    // A page larger than the buffers (a geometry the capacity was not made for) is read short.
    const std::int64_t wanted = std::min<std::int64_t>(geometry.pageBytes, static_cast<std::int64_t>(bytes.size()));
    // A null reader or a non-positive size reads nothing.
    const std::int64_t got = reader && wanted > 0 ? reader(cursor.pageOffset, wanted, bytes) : 0;
    // The reader's return is clamped to 0..wanted, so a negative or over-long count never reaches
    // the cursor.
    finishPageRead(cursor, std::clamp<std::int64_t>(got, 0, wanted));
    // Bounded by the sample buffer, so the decoding loop stays within both buffers, which hold
    // four bytes per sample.
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(cursor.pageSamples(), static_cast<std::int64_t>(samples.size())));
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = readLe32(&bytes[4 * i]);
    // The filter advances on every pass, so converting the same page twice filters it twice.
    if (powerLineFilterApplies(powerLine.on, geometry.sampleRate))
        filterPage(filter, samples.first(count));
    return count;
}

void copyFilter(const CFilterPowerLineInterference& from, CFilterPowerLineInterference& to)
{
    to.sampleRate = from.sampleRate;
    to.mainsFrequency = from.mainsFrequency;
    to.harmonicSet = from.harmonicSet;
    to.harmonicLimit = from.harmonicLimit;
    to.notchCount = from.notchCount;
    // Any earlier notch array is dropped first; with no notches the copy is left without one.
    to.notches.reset();
    if (from.notches && from.notchCount > 0) {
        // A separate array, so the worker's filter never shares notches with the page's.
        to.notches = std::make_unique<CFilterNotch[]>(static_cast<std::size_t>(from.notchCount));
        std::copy_n(from.notches.get(), from.notchCount, to.notches.get());
    }
}

}  // namespace

PageReadAhead readPageAhead(PageReadAheadInput input)
{
    PageReadAhead ahead;
    ahead.step = input.step;
    ahead.fromState = input.fromState;
    ahead.fromCursor = input.cursor;
    ahead.cursor = input.cursor;
    // fromCursor keeps the starting position, which adoptReadAhead compares against.
    movePages(ahead.cursor, input.geometry, input.step);
    std::vector<std::uint8_t> bytes(input.capacitySamples * 4);
    ahead.samples.resize(input.capacitySamples);
    const std::size_t count = readAndConvertPage(input.reader, ahead.cursor, input.geometry, input.powerLine,
                                                 input.filter, bytes, ahead.samples);
    // Trimmed from capacity to what was actually converted.
    ahead.samples.resize(count);
    ahead.filter = std::move(input.filter);
    return ahead;
}

DisplayPage::DisplayPage(SampleReader reader, std::int64_t dataStart, std::int64_t dataBytes,
                         const PageGeometry& geometry, PowerLineSetting powerLine, std::size_t capacitySamples)
    : reader_(std::move(reader)),
      geometry_(geometry),
      powerLine_(powerLine),
      cursor_(firstPageCursor(dataStart, dataBytes)),
      bytes_(capacitySamples > 0 ? capacitySamples * 4
                                 : static_cast<std::size_t>(std::max<std::int64_t>(geometry.pageBytes, 0))),
      rawPage_(bytes_.size() / 4)
{
}

void DisplayPage::openRecord()
{
    // Raised first so read-aheads taken before the record was opened no longer match.
    ++state_;
    configurePowerLineFilter(filter_, geometry_.sampleRate, powerLine_.mainsHz);
    cursor_ = firstPageCursor(cursor_.dataStart, cursor_.dataBytes);
    readAndConvert();  // speed applied
    readAndConvert();  // gain applied
    cursor_.previousEnabled = false;
    cursor_.nextEnabled = cursor_.pageEndOffset < cursor_.dataStart + cursor_.dataBytes;
}

void DisplayPage::readPage(std::int64_t n)
{
    movePages(cursor_, geometry_, n);
    readAndConvert();
}

void DisplayPage::reread()
{
    readAndConvert();
}

void DisplayPage::setGeometry(const PageGeometry& geometry)
{
    geometry_ = geometry;
    // The page is not reread here; the next read uses the new page size.
    ++state_;
}

void DisplayPage::setPowerLine(PowerLineSetting powerLine, bool rebuildFilter)
{
    powerLine_ = powerLine;
    ++state_;
    if (rebuildFilter)
        configurePowerLineFilter(filter_, geometry_.sampleRate, powerLine_.mainsHz);
}

std::span<const std::int32_t> DisplayPage::samples() const
{
    // Only the first sampleCount_ entries belong to the current page; the rest is capacity.
    return std::span<const std::int32_t>(rawPage_).first(sampleCount_);
}

void DisplayPage::readAndConvert()
{
    sampleCount_ = readAndConvertPage(reader_, cursor_, geometry_, powerLine_, filter_, bytes_, rawPage_);
    ++conversions_;
    ++state_;
}

PageReadAheadInput DisplayPage::readAheadInput(std::int64_t step, SampleReader reader) const
{
    PageReadAheadInput input;
    input.step = step;
    input.fromState = state_;
    input.cursor = cursor_;
    input.geometry = geometry_;
    input.powerLine = powerLine_;
    copyFilter(filter_, input.filter);
    input.capacitySamples = rawPage_.size();
    input.reader = std::move(reader);
    return input;
}

bool DisplayPage::adoptReadAhead(PageReadAhead& ahead)
{
    // The size check keeps the copy below within rawPage_.
    if (ahead.fromState != state_ || ahead.fromCursor != cursor_ || ahead.samples.size() > rawPage_.size())
        return false;
    cursor_ = ahead.cursor;
    // The filter is taken over so the next read continues from its state after the page read
    // ahead.
    filter_ = std::move(ahead.filter);
    sampleCount_ = ahead.samples.size();
    std::copy(ahead.samples.begin(), ahead.samples.end(), rawPage_.begin());
    ++conversions_;
    // Adoption counts as a read, so other read-aheads from the same state stop matching.
    ++state_;
    return true;
}

}  // namespace mirvale
