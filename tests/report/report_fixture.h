#pragma once
// What the report tests share: the shipped dictionaries and an opened recording with the display
// model that shows it.

#include "app/multi_language_support.h"
#include "common/test_support.h"
#include "display/display_model.h"
#include "record/ecg_record.h"

#include <filesystem>
#include <memory>

namespace mirvale::test {

// The dictionary of a language (1 English, 0 Chinese) from the source tree's data folder.
inline std::shared_ptr<CMultiLanguageSupport> reportDictionary(int language)
{
    auto d = std::make_shared<CMultiLanguageSupport>();
    d->SetBaseDirectory(std::filesystem::path(MIRVALE_SOURCE_DIR) / "data");
    d->LoadDictionary(dictionaryFileName(language));
    return d;
}

struct OpenedRecording {
    TempDir dir;
    EcgRecord record;
    std::unique_ptr<DisplayModel> model;
};

}  // namespace mirvale::test
