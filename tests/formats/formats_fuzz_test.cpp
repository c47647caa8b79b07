// Damaged files, deterministically: every truncation and a seeded set of byte changes of small
// valid EDF+, BDF+ and WFDB files, and of a .ECG through the record reader. Each must give a
// recording or a clear message naming the file, never a crash, a hang or a huge allocation.

#include "formats/formats_fixture.h"

#include "common/test_support.h"
#include "formats/imported_recording.h"
#include "record/ecg_record.h"
#include "synth.h"

#include <gtest/gtest.h>

#include <random>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSeed = 20'26;
constexpr int kChangesPerFile = 400;

void expectRecordingOrClearError(const fs::path& file, const std::string& what)
{
    const FormatOutcome outcome = importRecording(file);
    if (outcome.recording) {
        EXPECT_EQ(outcome.status, FormatStatus::Ok) << what;
        EXPECT_TRUE(outcome.recording->sampleRate == 100 || outcome.recording->sampleRate == 200 ||
                    outcome.recording->sampleRate == 400)
            << what;
        return;
    }
    EXPECT_NE(outcome.status, FormatStatus::Ok) << what;
    EXPECT_EQ(outcome.message.rfind("'" + file.string() + "': ", 0), 0u) << what << ": " << outcome.message;
    EXPECT_GT(outcome.message.size(), file.string().size() + 6) << what;
}

// Every shorter length of `victim`, then kChangesPerFile changes of one to three bytes each,
// the file restored in between; `open` is what must survive them.
void mutate(const fs::path& victim, const std::function<void(const std::string&)>& open)
{
    const std::vector<std::uint8_t> original = test::readFileBytes(victim);
    for (std::size_t length = 0; length < original.size(); ++length) {
        test::writeFileBytes(victim, std::vector<std::uint8_t>(original.begin(), original.begin() + std::ptrdiff_t(length)));
        open(victim.filename().string() + " cut to " + std::to_string(length));
    }
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<std::size_t> position(0, original.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255), howMany(1, 3);
    // Digits, blanks and signs are what a header's fields are made of: changes to them make
    // numbers that still parse.
    const std::string fieldBytes = "0123456789 -+.x:/()";
    std::uniform_int_distribution<std::size_t> fieldByte(0, fieldBytes.size() - 1);
    for (int change = 0; change < kChangesPerFile; ++change) {
        std::vector<std::uint8_t> bytes = original;
        std::string what = victim.filename().string() + " change " + std::to_string(change) + ":";
        for (int n = howMany(random); n > 0; --n) {
            const std::size_t at = position(random);
            bytes[at] = change % 2 ? static_cast<std::uint8_t>(byte(random)) : static_cast<std::uint8_t>(fieldBytes[fieldByte(random)]);
            what += " @" + std::to_string(at) + "=" + std::to_string(bytes[at]);
        }
        test::writeFileBytes(victim, bytes);
        open(what);
    }
    test::writeFileBytes(victim, original);
}

TEST(FormatsFuzz, EdfAndBdf)
{
    test::TempDir dir;
    for (const bool bdf : {false, true}) {
        const fs::path file = dir / (bdf ? "small.bdf" : "small.edf");
        test::EdfSignal ecg;
        ecg.rate = 100;
        ecg.digital = test::sine(100, 200, 3000);
        test::EdfSignal other = ecg;
        other.label = "Resp";
        other.rate = 50;
        other.digital.resize(100);
        test::writeEdf(file, bdf, {other, ecg});
        ASSERT_TRUE(importRecording(file).recording);
        mutate(file, [&](const std::string& what) { expectRecordingOrClearError(file, what); });
    }
}

TEST(FormatsFuzz, WfdbHeaderAndSignalFile)
{
    test::TempDir dir;
    for (const int format : {16, 212}) {
        test::WfdbSignal lead;
        lead.format = format;
        lead.description = "MLII";
        lead.digital = test::sine(360, 180, 500);
        test::WfdbSignal second = lead;
        second.description = "V5";
        test::WfdbSignal third = lead;
        third.description = "Resp";
        const fs::path hea =
            test::writeWfdb(dir.path(), "small" + std::to_string(format), 360, {lead, second, third}, " 10:11:12 01/02/2020");
        ASSERT_TRUE(importRecording(hea).recording);
        const auto open = [&](const std::string& what) { expectRecordingOrClearError(hea, what); };
        mutate(hea, open);
        mutate(dir / ("small" + std::to_string(format) + ".dat"), open);
    }
}

TEST(FormatsFuzz, EcgThroughTheRecordReader)
{
    test::TempDir dir;
    SynthOptions options;
    options.seconds = 1;
    options.sampleRate = 100;
    options.marks = {{20, 101010}, {50, std::nullopt}};
    const fs::path file = dir / "small.ECG";
    test::writeFileBytes(file, synthesise(options).fileBytes);
    mutate(file, [&](const std::string& what) {
        EcgRecord record;
        if (!record.openRecord(file, RecordWrites::None)) {
            EXPECT_FALSE(record.isOpen) << what;
            return;
        }
        // Every sample the open record claims can be read, and nothing past them.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(record.dataBytes) + 8);
        EXPECT_EQ(record.readSamples(record.dataStart, record.dataBytes + 8, buffer), record.dataBytes) << what;
    });
}

}  // namespace
}  // namespace mirvale
