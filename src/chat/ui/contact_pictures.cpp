/*
 * Cuts the contact strip bitmap into six 64-pixel square icons with magenta masked out; a missing
 * or unreadable file yields an empty list.
 */
#include "chat/ui/contact_pictures.h"

#include <QBitmap>
#include <QPixmap>

namespace mirvale {

std::vector<QIcon> loadContactPictures(const std::filesystem::path& picturesDir)
{
    constexpr int kSize = 64;
    std::vector<QIcon> icons;
    QPixmap strip(QString::fromStdString((picturesDir / "contacts.bmp").string()));
    if (strip.isNull())
        return icons;
    strip.setMask(strip.createMaskFromColor(QColor(255, 0, 255)));
    // Picture i starts at x = i * 64, so the fifth starts at 256.
    for (int i = 0; i < 6; ++i)
        icons.emplace_back(strip.copy(i * kSize, 0, kSize, kSize));
    return icons;
}

}  // namespace mirvale
