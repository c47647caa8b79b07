#include "display/display_page.h"

#include "display/power_line.h"
#include "record/ecg_header.h"

#include <algorithm>

namespace mirvale {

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
}

void DisplayPage::setPowerLine(PowerLineSetting powerLine, bool rebuildFilter)
{
    powerLine_ = powerLine;
    if (rebuildFilter)
        configurePowerLineFilter(filter_, geometry_.sampleRate, powerLine_.mainsHz);
}

std::span<const std::int32_t> DisplayPage::samples() const
{
    return std::span<const std::int32_t>(rawPage_).first(sampleCount_);
}

void DisplayPage::readAndConvert()
{
    // A page larger than the buffers (a geometry the capacity was not made for) is read short.
    const std::int64_t wanted = std::min<std::int64_t>(geometry_.pageBytes, static_cast<std::int64_t>(bytes_.size()));
    const std::int64_t got = reader_ && wanted > 0 ? reader_(cursor_.pageOffset, wanted, bytes_) : 0;
    finishPageRead(cursor_, std::clamp<std::int64_t>(got, 0, wanted));
    sampleCount_ = static_cast<std::size_t>(std::min<std::int64_t>(cursor_.pageSamples(), static_cast<std::int64_t>(rawPage_.size())));
    for (std::size_t i = 0; i < sampleCount_; ++i)
        rawPage_[i] = readLe32(&bytes_[4 * i]);
    if (powerLineFilterApplies(powerLine_.on, geometry_.sampleRate))
        filterPage(filter_, std::span<std::int32_t>(rawPage_).first(sampleCount_));
    ++conversions_;
}

}  // namespace mirvale
