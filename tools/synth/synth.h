#pragma once
// Synthetic recordings in the recorder's .ECG format, with the true position and kind of every
// beat. Tests build their fixtures with it and mirvale-synth writes it to disk.
//
//     mirvale::SynthOptions options;
//     options.seconds = 30;
//     options.ventricularBeats = {10, 20};
//     const mirvale::SynthRecording rec = mirvale::synthesise(options);
//     // rec.fileBytes: the whole .ECG file; rec.samples: its samples; rec.beats: the truth.
//
// The result depends on the options only: the same seed gives the same bytes.
// Amplitudes are given in microvolts; samples are written in units of 0.1 µV.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirvale {

// A civil date and time, as the recorder's clock shows it (no time zone).
struct SynthDateTime {
    int year = 2024;
    int month = 5;
    int day = 14;
    int hour = 9;
    int minute = 30;
    int second = 0;
};

// An event mark the wearer set on the recorder.
struct SynthMark {
    std::int32_t sample = 0;             // sample index from sample 0
    std::optional<std::int32_t> clock;   // hhmmss; when empty, the start time plus sample ÷ rate
};

// A longer RR interval after one beat.
struct SynthPause {
    int afterBeat = 1;     // beats are numbered from 1 in the order they occur
    double seconds = 0;    // the RR interval after that beat; 0 drops one beat (two RRs)
};

enum class SynthHeader {
    Repaired,             // headerState 2, times from `start`
    Raw,                  // headerState 0 as the recorder writes it, times from `start`
    RawTimesOutOfRange,   // headerState 0 with start and end times the normalisation must repair
};

struct SynthOptions {
    int sampleRate = 200;          // 100, 200 or 400
    double seconds = 60;           // length: round(seconds × rate) samples, up to a day
    double heartRate = 72;         // sinus rate in beats per minute, 20-250
    double amplitudeUv = 1000;     // R wave of a normal beat; every wave scales with it

    // Rhythm. Beat numbers count from 1; a beat that is both ventricular and atrial is ventricular.
    std::vector<int> ventricularBeats;   // wide, mainly negative premature beats at 0.6 RR,
                                         // followed by a compensatory pause (1.4 RR)
    int ventricularEvery = 0;            // also every k-th beat (0: none)
    std::vector<int> atrialBeats;        // narrow beats with an ectopic P wave at 0.7 RR, then 1.25 RR
    int atrialEvery = 0;
    std::vector<SynthPause> pauses;
    double irregularity = 0;   // 0-0.9: each sinus RR varies by up to this fraction, P waves vanish
                               // (atrial fibrillation)

    // Disturbances.
    double noiseUv = 0;        // standard deviation of white Gaussian noise
    int humHz = 50;            // 50 or 60
    double humUv = 0;          // amplitude of the power-line hum
    double wanderUv = 0;       // amplitude of the slow baseline wander

    // Marks in the order they were set; the recorder keeps only the last 16, in a ring.
    std::vector<SynthMark> marks;

    // Header.
    SynthHeader header = SynthHeader::Repaired;
    SynthDateTime start;
    std::uint8_t leadCode = 0x01;     // lead II, electrode "t"
    std::int32_t lowCutoff = 5;       // hundredths of a hertz
    std::int32_t highCutoff = 4000;
    std::string userName;             // UTF-8, stored in the ANSI code page, at most 24 bytes
    std::string patientId;            // up to 7 ASCII letters or digits
    std::string remark;               // UTF-8, stored in code page 936
    std::uint8_t worstRhythmLevel = 0;

    std::uint32_t seed = 1;
};

// One true beat: the sample of its QRS extreme (the R peak; the deepest point of a ventricular
// beat, whose complex is mainly negative) and its label.
struct SynthBeat {
    std::int32_t sample = 0;
    char symbol = 'N';   // 'N' normal, 'V' ventricular premature, 'A' atrial premature
};

struct SynthRecording {
    std::vector<std::uint8_t> fileBytes;   // header, samples and (with marks) the trailer
    std::vector<std::int32_t> samples;     // the samples of the file, 0.1 µV
    std::vector<SynthBeat> beats;          // every beat whose R peak lies in the recording
};

// The first problem with the options, as a sentence for the user; empty when they are usable.
std::string checkOptions(const SynthOptions& options);

// Builds the recording. Throws std::invalid_argument with checkOptions' text for bad options.
SynthRecording synthesise(const SynthOptions& options);

// The beats as text: the line "sample,symbol", then one "sample,symbol" line per beat.
std::string beatsCsv(const std::vector<SynthBeat>& beats);

}  // namespace mirvale
