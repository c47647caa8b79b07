/*
 * Turns a reviewed recording into text for other programs: a CSV of its events, and one JSON
 * document holding the paging options, the recording, the summary and the events. JSON is written
 * through JsonList, a scoped builder on one shared string. It appends its opening bracket when
 * built, a comma before every entry after the first, and its closing bracket when destroyed, so
 * JSON nesting follows C++ scope. A nested JsonList must therefore be created just after the
 * parent's member() or element() has written the key or comma, and must be gone before the parent
 * writes its next entry. Absent heart rates and variability are written as null.
 */
#include "review/review_output.h"

#include "display/record_texts.h"

#include <cstdio>

namespace mirvale {

namespace {

std::string dateTimeText(const LocalDateTime& t)
{
    // The buffer holds the 19 characters of an ordinary date and time with room to spare, and
    // snprintf truncates rather than overruns it.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    // The precision is passed as an argument, so fixed(72.46, 1) gives "72.5" and fixed(72.46, 0)
    // gives "72".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string speedText(int speedRow)
{
    // Row 0 gives "12.5" and row 2 gives "50"; row 1 and any out-of-range row fall to "25".
    switch (speedRow) {
    case 0:
        return "12.5";
    case 2:
        return "50";
    default:
        return "25";
    }
}

const char* kindName(EventKind kind)
{
    return kind == EventKind::Mark ? "mark" : "rhythm";
}

// A JSON string, quoted; the text is UTF-8 already.
std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // The byte is widened as unsigned, so that bytes of 0x80 and above are not seen as
        // negative and escaped; multi-byte UTF-8 sequences pass through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Builds one JSON object or array, member by member.
class JsonList {
public:
    // The closing bracket is fixed here: '}' for '{', and ']' for any other opening. Only a
    // reference to the string is kept, so that string must outlive the list.
    JsonList(std::string& out, char open) : out_(out), close_(open == '{' ? '}' : ']') { out_ += open; }
    // Because the closing bracket is written on destruction, an object or array ends exactly where
    // its scope ends.
    ~JsonList() { out_ += close_; }
    JsonList(const JsonList&) = delete;
    JsonList& operator=(const JsonList&) = delete;

    // Writes the separator and the quoted name with its colon, then returns the string so the
    // caller can append a value or open a nested JsonList on it.
    std::string& member(std::string_view name)
    {
        next();
        out_ += jsonString(name) + ':';
        return out_;
    }
    std::string& element()
    {
        next();
        return out_;
    }
    // The value is appended verbatim, so text must already be quoted by jsonString, while numbers
    // and null go in bare.
    void add(std::string_view name, const std::string& rawValue) { member(name) += rawValue; }

private:
    void next()
    {
        // The comma goes before every entry but the first; a and b added in turn give
        // {"a":1,"b":2}.
        if (!first_)
            out_ += ',';
        first_ = false;
    }
    std::string& out_;
    char close_;
    bool first_ = true;
};

// The parent writes the key first, then either null or a nested object. `out` must be the string
// the parent writes to.
void heartRateJson(std::string& out, std::string_view name, const std::optional<HeartRateAt>& at,
                   const ScannedRecording& recording, JsonList& parent)
{
    std::string& o = parent.member(name);
    if (!at) {
        o += "null";
        return;
    }
    JsonList rate(out, '{');
    rate.add("bpm", fixed(at->heartRate, 1));
    rate.add("clock", jsonString(dateTimeText(at->clock)));
    // Integer division gives whole seconds into the record: sample 180100 at 250 Hz becomes 720. A
    // sample rate of 0 gives 0 rather than dividing.
    rate.add("start", jsonString(elapsedText(recording.sampleRate > 0 ? at->firstSample / recording.sampleRate : 0)));
}

void summaryJson(std::string& out, const RecordReview& review)
{
    const RecordSummary& s = review.summary;
    JsonList summary(out, '{');
    summary.add("recordedSeconds", fixed(s.recordedSeconds, 3));
    summary.add("analysableSeconds", fixed(s.analysableSeconds, 3));
    summary.add("pages", std::to_string(s.pages));
    summary.add("analysablePages", std::to_string(s.analysablePages));
    summary.add("beats", std::to_string(s.beats));
    {
        summary.member("heartRate");
        JsonList rate(out, '{');
        heartRateJson(out, "min", s.minHeartRate, review.recording, rate);
        // A mean of 0 or less means there were no trend intervals, so it is written as null.
        rate.add("mean", s.meanHeartRate > 0.0 ? fixed(s.meanHeartRate, 1) : "null");
        heartRateJson(out, "max", s.maxHeartRate, review.recording, rate);
    }
    summary.add("worstLevel", std::to_string(s.worstLevel));
    summary.add("abnormalBeats", std::to_string(s.abnormalBeats));
    {
        summary.member("classes");
        JsonList classes(out, '[');
        for (const ClassTally& tally : s.classes) {
            // element() writes the comma between array entries before the nested object opens.
            classes.element();
            JsonList c(out, '{');
            c.add("class", std::to_string(tally.rhythmClass));
            c.add("pages", std::to_string(tally.pages));
            c.add("seconds", fixed(tally.seconds, 3));
            c.add("firstPage", std::to_string(tally.firstPage));
            c.add("first", jsonString(dateTimeText(tally.first)));
        }
    }
    {
        summary.member("marks");
        JsonList marks(out, '[');
        for (const MarkTime& mark : s.marks) {
            marks.element();
            JsonList m(out, '{');
            m.add("number", std::to_string(mark.number));
            m.add("sample", std::to_string(mark.sample));
            m.add("start", jsonString(elapsedText(mark.seconds)));
            m.add("clock", jsonString(dateTimeText(mark.clock)));
            m.add("recorderClock", jsonString(markClockText(mark.recorderClock)));
        }
    }
    summary.add("normalIntervals", std::to_string(s.normalIntervals));
    summary.add("normalSeconds", fixed(s.normalSeconds, 3));
    // "hrv" is the summary's last member, so returning early is enough: the summary's own JsonList
    // still closes the outer object. Otherwise h, declared later, closes before it.
    std::string& hrv = summary.member("hrv");
    if (!s.hrv) {
        hrv += "null";
        return;
    }
    JsonList h(out, '{');
    h.add("intervals", std::to_string(s.hrv->intervals));
    h.add("meanNN", fixed(s.hrv->meanNN, 1));
    h.add("sdnn", fixed(s.hrv->sdnn, 1));
    h.add("rmssd", fixed(s.hrv->rmssd, 1));
    h.add("nn50", std::to_string(s.hrv->nn50));
    h.add("pnn50", fixed(s.hrv->pnn50, 2));
}

}  // namespace

std::string eventsCsv(const RecordReview& review)
{
    // The CSV has one line per event. Fields that apply only to rhythm events stay empty for
    // marks, and the mark number stays empty for rhythm events.
    std::string csv = "kind,start,clock,duration,page,pages,class,level,verdict,advice,hr_min,hr_max,mark\n";
    for (const ReviewEvent& e : review.events) {
        const bool rhythm = e.kind == EventKind::Rhythm;
        // A maximum above 0 means the event had trend points; both rates are then written,
        // otherwise both fields stay empty.
        const bool rates = rhythm && e.maxHeartRate > 0.0;
        csv += std::string(kindName(e.kind)) + ',' + elapsedText(e.startSeconds) + ',' + dateTimeText(e.start) + ',' +
               fixed(e.durationSeconds, 2) + ',' + std::to_string(e.firstPage) + ',' + std::to_string(e.pageCount) +
               ',' + (rhythm ? std::to_string(e.rhythmClass) : "") + ',' + (rhythm ? std::to_string(e.level) : "") +
               ',' + std::string(e.rhythmKey) + ',' + std::string(e.adviceKey) + ',' +
               (rates ? fixed(e.minHeartRate, 1) : "") + ',' + (rates ? fixed(e.maxHeartRate, 1) : "") + ',' +
               (rhythm ? "" : std::to_string(e.markNumber)) + '\n';
    }
    return csv;
}

std::string reviewJson(const RecordReview& review, const std::string& fileName)
{
    std::string out;
    {
        JsonList top(out, '{');
        top.add("file", jsonString(fileName));
        {
            top.member("paging");
            JsonList paging(out, '{');
            paging.add("speed", jsonString(speedText(review.options.speedRow)));
            paging.add("rows", std::to_string(review.options.rowsPerPage));
            paging.add("pli", std::to_string(review.options.mainsHz));
        }
        {
            top.member("recording");
            JsonList recording(out, '{');
            recording.add("sampleRate", std::to_string(review.recording.sampleRate));
            recording.add("samples", std::to_string(review.recording.samples));
            recording.add("start", jsonString(dateTimeText(review.recording.start)));
        }
        top.member("summary");
        summaryJson(out, review);
        top.member("events");
        // The events array is top's last member and is declared after it, so it closes before
        // top's closing brace.
        JsonList events(out, '[');
        for (const ReviewEvent& e : review.events) {
            events.element();
            JsonList event(out, '{');
            event.add("kind", jsonString(kindName(e.kind)));
            event.add("start", jsonString(elapsedText(e.startSeconds)));
            event.add("clock", jsonString(dateTimeText(e.start)));
            event.add("sample", std::to_string(e.firstSample));
            event.add("page", std::to_string(e.firstPage));
            if (e.kind == EventKind::Mark) {
                event.add("number", std::to_string(e.markNumber));
                // A mark gets only its number. `continue` still destroys `event` at the end of the
                // iteration, which closes the object.
                continue;
            }
            event.add("duration", fixed(e.durationSeconds, 3));
            event.add("pages", std::to_string(e.pageCount));
            event.add("class", std::to_string(e.rhythmClass));
            event.add("level", std::to_string(e.level));
            event.add("verdict", jsonString(e.rhythmKey));
            event.add("advice", jsonString(e.adviceKey));
            event.add("hrMin", e.maxHeartRate > 0.0 ? fixed(e.minHeartRate, 1) : "null");
            event.add("hrMax", e.maxHeartRate > 0.0 ? fixed(e.maxHeartRate, 1) : "null");
        }
    }
    return out + '\n';
}

}  // namespace mirvale
