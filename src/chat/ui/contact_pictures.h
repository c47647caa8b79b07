#pragma once
// The six 64x64 contact pictures (doctor, service, patient; each online and offline) cut from
// the strip in the pictures folder, magenta made transparent.

#include <QIcon>

#include <filesystem>
#include <vector>

namespace mirvale {

std::vector<QIcon> loadContactPictures(const std::filesystem::path& picturesDir);

}  // namespace mirvale
