#include "synth.h"

#include "record/codepage.h"
#include "record/ecg_header.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace mirvale {

namespace {

constexpr double kMaxSeconds = 24 * 3600;   // a day: the longest recording of the recorder
constexpr double kMaxUv = 100'000;          // keeps every sum far inside 32 bits
constexpr int kMarkRingSize = 16;
constexpr int kTrailerTailBytes = 5;        // the count byte and 4 uninterpreted bytes
constexpr std::size_t kUserNameBytes = 24;
constexpr std::size_t kPatientIdBytes = 7;
constexpr std::size_t kRemarkBytes = 49;    // 58-106; byte 107 belongs to the ID as well

// Where premature beats fall, as fractions of the sinus RR interval.
constexpr double kVentricularCoupling = 0.6;
constexpr double kAtrialCoupling = 0.7;
// The sinus node is not reset by a ventricular beat: the next sinus beat comes two RRs after
// the last one. An atrial beat resets it, with a pause shorter than compensatory.
constexpr double kAfterVentricular = 2.0 - kVentricularCoupling;
constexpr double kAfterAtrial = 1.25;
constexpr double kFirstBeatFraction = 0.35;

// ---------------------------------------------------------------- random numbers
// mt19937 is fully specified, the standard distributions are not: convert its bits ourselves
// so that a seed gives the same recording everywhere.
double uniformOpen01(std::mt19937& rng)
{
    return (double(rng()) + 0.5) / 4294967296.0;
}

double uniformSigned(std::mt19937& rng)
{
    return 2.0 * uniformOpen01(rng) - 1.0;
}

double gaussian(std::mt19937& rng)
{
    const double radius = std::sqrt(-2.0 * std::log(uniformOpen01(rng)));
    return radius * std::cos(2.0 * std::numbers::pi * uniformOpen01(rng));
}

// ---------------------------------------------------------------- dates
using Seconds = std::chrono::sys_seconds;

Seconds toSeconds(const SynthDateTime& t)
{
    using namespace std::chrono;
    const sys_days day{year{t.year} / month(unsigned(t.month)) / std::chrono::day(unsigned(t.day))};
    return day + hours{t.hour} + minutes{t.minute} + seconds{t.second};
}

SynthDateTime fromSeconds(Seconds s)
{
    using namespace std::chrono;
    const auto day = floor<days>(s);
    const year_month_day ymd{day};
    const hh_mm_ss time{s - day};
    return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
            int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count())};
}

bool isValidDateTime(const SynthDateTime& t)
{
    using namespace std::chrono;
    const year_month_day ymd{year{t.year} / month(unsigned(t.month)) / day(unsigned(t.day))};
    return ymd.ok() && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
           t.second >= 0 && t.second < 60;
}

std::int32_t packDayTime(const SynthDateTime& t)
{
    return t.day * 1'000'000 + t.hour * 10'000 + t.minute * 100 + t.second;
}

std::int32_t packClock(const SynthDateTime& t)
{
    return t.hour * 10'000 + t.minute * 100 + t.second;
}

// ---------------------------------------------------------------- option checks
std::int64_t sampleCountOf(const SynthOptions& o)
{
    return std::llround(o.seconds * o.sampleRate);
}

SynthDateTime endOf(const SynthOptions& o)
{
    return fromSeconds(toSeconds(o.start) + std::chrono::seconds(sampleCountOf(o) / o.sampleRate));
}

bool inRange(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

std::string checkNumbers(const SynthOptions& o)
{
    if (o.sampleRate != 100 && o.sampleRate != 200 && o.sampleRate != 400)
        return "the sample rate must be 100, 200 or 400, not " + std::to_string(o.sampleRate);
    if (!inRange(o.seconds, 0, kMaxSeconds) || sampleCountOf(o) < 1)
        return "the length must be more than one sample and at most 86400 seconds";
    if (!inRange(o.heartRate, 20, 250))
        return "the heart rate must lie between 20 and 250 beats per minute";
    if (!inRange(o.amplitudeUv, 1, kMaxUv))
        return "the amplitude must lie between 1 and 100000 µV";
    if (!inRange(o.irregularity, 0, 0.9))
        return "the irregularity must lie between 0 and 0.9";
    if (!inRange(o.noiseUv, 0, kMaxUv) || !inRange(o.humUv, 0, kMaxUv) ||
        !inRange(o.wanderUv, 0, kMaxUv))
        return "noise, hum and wander must lie between 0 and 100000 µV";
    if (o.humHz != 50 && o.humHz != 60)
        return "the hum frequency must be 50 or 60 Hz, not " + std::to_string(o.humHz);
    return {};
}

std::string checkRhythm(const SynthOptions& o)
{
    const auto positive = [](int beat) { return beat >= 1; };
    if (!std::all_of(o.ventricularBeats.begin(), o.ventricularBeats.end(), positive) ||
        !std::all_of(o.atrialBeats.begin(), o.atrialBeats.end(), positive))
        return "beat numbers count from 1";
    if (o.ventricularEvery < 0 || o.atrialEvery < 0)
        return "a premature beat every k beats needs k of 1 or more (0 for none)";
    for (const SynthPause& pause : o.pauses) {
        if (pause.afterBeat < 1)
            return "beat numbers count from 1";
        if (pause.seconds != 0 && !inRange(pause.seconds, 0.3, 60))
            return "a pause must last between 0.3 and 60 seconds (0 drops one beat)";
    }
    return {};
}

std::string checkMarks(const SynthOptions& o)
{
    const std::int64_t count = sampleCountOf(o);
    for (const SynthMark& mark : o.marks)
        if (mark.sample < 0 || mark.sample >= count)
            return "mark at sample " + std::to_string(mark.sample) +
                   " lies outside the recording (0 to " + std::to_string(count - 1) + ")";
    return {};
}

bool isPatientIdText(const std::string& id)
{
    return id.size() <= kPatientIdBytes &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

std::string checkHeader(const SynthOptions& o)
{
    if (o.start.year < 2000 || o.start.year > 2255 || !isValidDateTime(o.start) ||
        endOf(o).year > 2255)
        return "the start must be a valid date and time, with the recording inside 2000-2255";
    if (encodeCodePage(o.userName, ansiCodePage().c_str()).size() > kUserNameBytes)
        return "the user name takes more than 24 bytes in code page " + ansiCodePage();
    if (!isPatientIdText(o.patientId))
        return "the patient ID must be at most 7 ASCII letters or digits";
    // The remark needs room for its closing NUL when the ID takes byte 107.
    const std::size_t remarkRoom = o.patientId.empty() ? kRemarkBytes : kRemarkBytes - 1;
    if (encodeCodePage(o.remark, kCodePage936).size() > remarkRoom)
        return "the remark takes more than " + std::to_string(remarkRoom) +
               " bytes in code page 936";
    if (o.worstRhythmLevel > 4)
        return "the worst rhythm level must lie between 0 and 4";
    return {};
}

// ---------------------------------------------------------------- rhythm
struct PlannedBeat {
    double time = 0;        // seconds from sample 0
    char symbol = 'N';
    double precedingRr = 0; // seconds, sets the length of the QT interval
};

bool contains(const std::vector<int>& beats, int beat)
{
    return std::find(beats.begin(), beats.end(), beat) != beats.end();
}

bool isEvery(int every, int beat)
{
    return every > 0 && beat % every == 0;
}

char symbolOf(const SynthOptions& o, int beat)
{
    if (contains(o.ventricularBeats, beat) || isEvery(o.ventricularEvery, beat))
        return 'V';
    if (contains(o.atrialBeats, beat) || isEvery(o.atrialEvery, beat))
        return 'A';
    return 'N';
}

const SynthPause* pauseAfter(const SynthOptions& o, int beat)
{
    const auto it = std::find_if(o.pauses.begin(), o.pauses.end(),
                                 [beat](const SynthPause& p) { return p.afterBeat == beat; });
    return it == o.pauses.end() ? nullptr : &*it;
}

// The interval from beat `beat` - 1 to beat `beat`, given the sinus RR at that moment.
double intervalBefore(const SynthOptions& o, int beat, char previous, char current, double sinusRr)
{
    if (const SynthPause* pause = pauseAfter(o, beat - 1))
        return pause->seconds > 0 ? pause->seconds : 2 * sinusRr;
    if (current == 'V')
        return kVentricularCoupling * sinusRr;
    if (current == 'A')
        return kAtrialCoupling * sinusRr;
    if (previous == 'V')
        return kAfterVentricular * sinusRr;
    if (previous == 'A')
        return kAfterAtrial * sinusRr;
    return sinusRr;
}

std::vector<PlannedBeat> planBeats(const SynthOptions& o, double seconds, std::mt19937& rng)
{
    const double meanRr = 60.0 / o.heartRate;
    const auto nextSinusRr = [&] { return meanRr * (1.0 + o.irregularity * uniformSigned(rng)); };

    std::vector<PlannedBeat> beats;
    double rr = nextSinusRr();
    PlannedBeat beat{kFirstBeatFraction * rr, symbolOf(o, 1), rr};
    for (int number = 1; beat.time < seconds; ++number) {
        beats.push_back(beat);
        rr = nextSinusRr();
        const char next = symbolOf(o, number + 1);
        const double interval = intervalBefore(o, number + 1, beat.symbol, next, rr);
        beat = {beat.time + interval, next, interval};
    }
    return beats;
}

// ---------------------------------------------------------------- morphology
// One wave: a Gaussian bump, wider before its peak than after when the two sigmas differ.
struct Wave {
    double offset;       // seconds from the beat's R peak
    double amplitude;    // relative to the R wave of a normal beat
    double sigmaBefore;  // seconds
    double sigmaAfter;
};

double repolarisationOffset(double precedingRr)
{
    // The QT interval shortens with the heart rate, roughly with the square root of the RR.
    return 0.30 * std::sqrt(std::clamp(precedingRr, 0.3, 2.0));
}

std::vector<Wave> wavesOf(const PlannedBeat& beat, bool sinusP)
{
    const double t = repolarisationOffset(beat.precedingRr);
    // Ventricular: no P wave; a wide (~145 ms), deep, mainly negative rS complex like the
    // ectopic beats of lead II recordings, and a T wave opposite to it. Its shape correlates
    // with nothing in a normal beat, and its energy is about three times a normal QRS.
    if (beat.symbol == 'V')
        return {{-0.045, 0.20, 0.011, 0.011},
                {0.0, -1.15, 0.022, 0.026},
                {0.065, 0.15, 0.015, 0.015},
                {t + 0.04, 0.45, 0.070, 0.050}};
    std::vector<Wave> waves{{-0.030, -0.08, 0.007, 0.007},
                            {0.0, 1.00, 0.010, 0.010},
                            {0.030, -0.22, 0.008, 0.008},
                            {t, 0.28, 0.055, 0.035}};
    if (beat.symbol == 'A')   // an ectopic P wave: early, small, closer to the QRS
        waves.push_back({-0.125, -0.07, 0.016, 0.016});
    else if (sinusP)
        waves.push_back({-0.165, 0.12, 0.022, 0.022});
    return waves;
}

double waveValue(const Wave& w, double dt)
{
    const double x = dt - w.offset;
    const double sigma = x < 0 ? w.sigmaBefore : w.sigmaAfter;
    return w.amplitude * std::exp(-0.5 * x * x / (sigma * sigma));
}

// Adds one beat to the samples, its waves summed exactly and rounded once per sample.
void renderBeat(const std::vector<Wave>& waves, std::int64_t peak, int rate, double scale,
                std::vector<std::int32_t>& samples)
{
    constexpr double kReachBefore = 0.35;   // seconds around the R peak that hold every wave
    constexpr double kReachAfter = 0.90;
    const auto count = std::int64_t(samples.size());
    const std::int64_t first = std::max<std::int64_t>(0, peak - std::llround(kReachBefore * rate));
    const std::int64_t last = std::min<std::int64_t>(count - 1, peak + std::llround(kReachAfter * rate));
    for (std::int64_t i = first; i <= last; ++i) {
        const double dt = double(i - peak) / rate;
        double value = 0;
        for (const Wave& w : waves)
            value += waveValue(w, dt);
        samples[std::size_t(i)] += std::int32_t(std::lround(value * scale));
    }
}

// ---------------------------------------------------------------- disturbances
void addDisturbances(const SynthOptions& o, std::mt19937& rng, std::vector<std::int32_t>& samples)
{
    constexpr double kUnitsPerUv = 10.0;
    constexpr double kBreathingHz = 0.22;
    constexpr double kDriftHz = 0.05;
    const double twoPi = 2.0 * std::numbers::pi;
    const double breathingPhase = twoPi * uniformOpen01(rng);
    const double driftPhase = twoPi * uniformOpen01(rng);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / o.sampleRate;
        // A cosine, so that 50 Hz hum still shows at 100 samples per second.
        const double hum = o.humUv * std::cos(twoPi * o.humHz * t);
        const double wander = o.wanderUv * (0.7 * std::sin(twoPi * kBreathingHz * t + breathingPhase) +
                                            0.3 * std::sin(twoPi * kDriftHz * t + driftPhase));
        const double noise = o.noiseUv > 0 ? o.noiseUv * gaussian(rng) : 0.0;
        samples[i] += std::int32_t(std::lround((hum + wander + noise) * kUnitsPerUv));
    }
}

// ---------------------------------------------------------------- file
template <std::size_t N>
void copyText(const std::string& text, std::array<std::uint8_t, N>& field)
{
    std::copy_n(text.begin(), std::min(text.size(), N), field.begin());
}

void setTimes(const SynthOptions& o, EcgHeader& h)
{
    if (o.header == SynthHeader::RawTimesOutOfRange)
        return;   // an unset recorder clock: zeros everywhere
    const SynthDateTime end = endOf(o);
    h.startYear = std::uint8_t(o.start.year - 2000);
    h.startMonth = std::uint8_t(o.start.month);
    h.endYear = std::uint8_t(end.year - 2000);
    h.endMonth = std::uint8_t(end.month);
    h.startTime = packDayTime(o.start);
    h.endTime = packDayTime(end);
}

EcgHeader buildHeader(const SynthOptions& o)
{
    EcgHeader h;
    h.sampleRate = std::uint16_t(o.sampleRate);
    h.headerState = o.header == SynthHeader::Repaired ? 2 : 0;
    h.lowCutoff = o.lowCutoff;
    h.highCutoff = o.highCutoff;
    h.leadCode = o.leadCode;
    setTimes(o, h);
    h.userNameSet = o.userName.empty() ? 0 : 1;
    copyText(encodeCodePage(o.userName, ansiCodePage().c_str()), h.userName);
    h.worstRhythmLevel = o.worstRhythmLevel;
    copyText(encodeCodePage(o.remark, kCodePage936), h.remark);
    copyText(o.patientId, h.patientId);
    return h;
}

std::int32_t clockOf(const SynthOptions& o, const SynthMark& mark)
{
    if (mark.clock)
        return *mark.clock;
    const auto elapsed = std::chrono::seconds(mark.sample / o.sampleRate);
    return packClock(fromSeconds(toSeconds(o.start) + elapsed));
}

// The recorder's ring of the last 16 marks: mark k sits in slot k mod 16.
std::vector<SynthMark> markRing(const std::vector<SynthMark>& marks)
{
    if (marks.size() <= std::size_t(kMarkRingSize))
        return marks;
    std::vector<SynthMark> ring(kMarkRingSize);
    for (std::size_t k = marks.size() - kMarkRingSize; k < marks.size(); ++k)
        ring[k % kMarkRingSize] = marks[k];
    return ring;
}

void appendTrailer(const SynthOptions& o, std::vector<std::uint8_t>& bytes)
{
    const std::vector<SynthMark> ring = markRing(o.marks);
    const std::size_t n = ring.size();
    const std::size_t base = bytes.size();
    bytes.resize(base + 8 * n + kTrailerTailBytes, 0);
    for (std::size_t i = 0; i < n; ++i) {
        writeLe32(&bytes[base + 4 * i], ring[i].sample);
        writeLe32(&bytes[base + 4 * (n + i)], clockOf(o, ring[i]));
    }
    bytes[base + 8 * n] = std::uint8_t(n);
}

std::vector<std::uint8_t> buildFile(const SynthOptions& o, const std::vector<std::int32_t>& samples)
{
    const auto header = buildHeader(o).serialize();
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.resize(kHeaderSize + 4 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        writeLe32(&bytes[kHeaderSize + 4 * i], samples[i]);
    if (!o.marks.empty())
        appendTrailer(o, bytes);
    return bytes;
}

}  // namespace

std::string checkOptions(const SynthOptions& options)
{
    for (const auto& check : {checkNumbers, checkRhythm, checkMarks, checkHeader})
        if (std::string problem = check(options); !problem.empty())
            return problem;
    return {};
}

SynthRecording synthesise(const SynthOptions& options)
{
    if (std::string problem = checkOptions(options); !problem.empty())
        throw std::invalid_argument(problem);

    // Separate streams, so that adding noise does not move the beats.
    std::mt19937 rhythmRng(options.seed);
    std::mt19937 noiseRng(options.seed ^ 0x9e3779b9u);

    const std::int64_t count = sampleCountOf(options);
    const int rate = options.sampleRate;
    const double scale = options.amplitudeUv * 10.0;
    const bool sinusP = options.irregularity == 0;

    SynthRecording rec;
    rec.samples.assign(std::size_t(count), 0);
    for (const PlannedBeat& beat : planBeats(options, double(count) / rate, rhythmRng)) {
        const std::int64_t peak = std::llround(beat.time * rate);
        if (peak >= count)
            break;
        renderBeat(wavesOf(beat, sinusP), peak, rate, scale, rec.samples);
        rec.beats.push_back({std::int32_t(peak), beat.symbol});
    }
    addDisturbances(options, noiseRng, rec.samples);
    rec.fileBytes = buildFile(options, rec.samples);
    return rec;
}

std::string beatsCsv(const std::vector<SynthBeat>& beats)
{
    std::string text = "sample,symbol\n";
    for (const SynthBeat& beat : beats)
        text += std::to_string(beat.sample) + ',' + beat.symbol + '\n';
    return text;
}

}  // namespace mirvale
