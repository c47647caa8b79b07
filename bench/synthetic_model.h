#pragma once
// The page a benchmark measures: a synthetic recording written to a temporary folder, opened and
// shown in a display model whose dictionary texts are their own keys. Removed again at the end.

#include "display/display_model.h"
#include "record/ecg_record.h"
#include "synth.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace mirvale {

struct SyntheticModel {
    std::filesystem::path dir;
    EcgRecord record;
    std::unique_ptr<DisplayModel> model;

    SyntheticModel(const SynthOptions& options, const std::string& name)
    {
        dir = std::filesystem::temp_directory_path() / (name + "." + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const auto bytes = synthesise(options).fileBytes;
        std::ofstream(dir / "rec.ECG", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        record.openRecord(dir / "rec.ECG");
        model = std::make_unique<DisplayModel>(unattendedLayout(), [](std::string_view key) { return std::string(key); });
        model->openRecord(record);
    }
    ~SyntheticModel()
    {
        record.closeRecord();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    SyntheticModel(const SyntheticModel&) = delete;
    SyntheticModel& operator=(const SyntheticModel&) = delete;
};

}  // namespace mirvale
