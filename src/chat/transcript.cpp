/*
 * Builds the HTML of a chat transcript: one flex-row bubble per message, holding a picture, the
 * sender, the time and the escaped text. appendBubble adds a bubble to the per-user file and
 * writes kTranscriptHeader first when the file is empty. TranscriptTail instead rebuilds the whole
 * file from the newest bubbles. A recording notice is stored as a link in the message text and
 * turned back into a file-URL link only when its shape checks out; otherwise it is shown escaped.
 * Text taken from a message reaches the page only after escapeHtml.
 */
#include "chat/transcript.h"

#include "record/posix_file.h"
#include "record/replace_file.h"

#include <cctype>
#include <fcntl.h>
#include <unistd.h>

namespace mirvale {

// own picks the plain picture name, the other side the "back_" one. userType indexes kNames
// directly; types outside kDoctor..kService give an empty name, and then no picture is shown.
std::string bubblePictureName(int userType, bool own)
{
    static constexpr const char* kNames[] = {"doctor.bmp", "patient.bmp", "services.bmp"};
    if (userType < kDoctor || userType > kService)
        return {};
    return std::string(own ? "" : "back_") + kNames[userType];
}

// Rejects names that could leave home or cut the path short: empty, "." and "..", and any name
// with a slash or a NUL byte. "ann" gives home/ann.html; an empty result means there is no
// transcript.
std::filesystem::path transcriptPath(const std::filesystem::path& home, std::string_view userName)
{
    if (userName.empty() || userName == "." || userName == ".." ||
        userName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return {};
    return home / (std::string(userName) + ".html");
}

std::string escapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // NUL bytes are dropped. A lone CR, a lone LF and a CR LF pair each become one <br />.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\0': break;
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == '\n')
                break;  // CR LF is one line break
            [[fallthrough]];
        case '\n': out += "<br />"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// A file URL of a local path, with the characters a URL cannot hold percent-encoded.
std::string fileUrl(const std::filesystem::path& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

}  // namespace

std::string bubbleHtml(const TranscriptPictures& pictures, int userType, bool own, std::string_view name,
                       std::string_view time, std::string_view contentMarkup)
{
    const std::string side = own ? "left" : "right";
    // The picture and the text sit in one row (the contact's mirrored to the right): a long text
    // wraps beside its picture instead of dropping below it, and a word longer than a line breaks.
    std::string html;
    html += "<div style=\"display:flex;align-items:flex-start;margin-bottom:2em;flex-direction:" +
            std::string(own ? "row" : "row-reverse") + "\">";
    html += "<div style=\"flex:none\">";
    if (const std::string picture = bubblePictureName(userType, own); !picture.empty())
        html += "<img src=\"" + escapeHtml(fileUrl(pictures.dir / picture)) + "\">";
    html += "</div>";
    html += "<div style=\"text-align:" + side + ";min-width:0;overflow-wrap:anywhere;margin:0 4px\">";
    html += "<font size = 3 color = #026D5F>" + escapeHtml(name) + "</font>";
    html += "<br />";
    html += "<font size = 2 color = #aaaaaa>" + escapeHtml(time) + "</font>";
    html += "<br />";
    html += "<font size = 4 color = #ff6000>";
    // contentMarkup is inserted exactly as given, so callers must escape any message text in it
    // first.
    html += contentMarkup;
    html += "</font>";
    html += "</div>";
    html += "</div>";
    return html;
}

namespace {

bool appendBubble(const std::filesystem::path& path, const std::string& bubble)
{
    if (path.empty())
        return false;
    const int fd = openOwnFile(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return false;
    std::string bytes;
    // A file whose end is at offset zero is empty, so the header is written once, before the first
    // bubble.
    if (::lseek(fd, 0, SEEK_END) == 0)
        bytes += kTranscriptHeader;
    bytes += bubble;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A short write is continued from where it stopped. A failed write closes the file and
        // returns false.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The result of close counts, because a write error may only show up there.
    return ::close(fd) == 0;
}

// The five entities escapeHtml writes, back to their characters.
std::string unescapeHtml(std::string_view text)
{
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    // Entities are matched at each position in table order, and every other byte is copied. Only
    // one level is undone: "&amp;lt;" gives "&lt;".
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities)
            if (text.substr(i).starts_with(entity)) {
                out += c;
                i += entity.size();
                replaced = true;
                break;
            }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

constexpr std::string_view kNoticeOpen = "<a href=\"";
constexpr std::string_view kNoticeMiddle = "\">";
constexpr std::string_view kNoticeClose = "</a>";

// The markup of a note under a message's text.
std::string noteMarkup(std::string_view note)
{
    if (note.empty())
        return {};
    return "<br /><font size = 2 color = #c00000>" + escapeHtml(note) + "</font>";
}

}  // namespace

// The message text is escaped, and the note is appended after it as separate escaped markup.
std::string messageBubble(const CMsg& message, bool own, int userType, const TranscriptPictures& pictures,
                          std::string_view note)
{
    return bubbleHtml(pictures, userType, own, message.sender, message.time,
                      escapeHtml(message.content) + noteMarkup(note));
}

bool AppendToTranscript(const CMsg& message, const std::filesystem::path& path, bool own, int userType,
                        const TranscriptPictures& pictures, std::string_view note)
{
    return appendBubble(path, messageBubble(message, own, userType, pictures, note));
}

// Stores the archive path and the label, both escaped, between the notice markers, in the form
// that recordingNoticeMarkup parses back.
std::string recordingNoticeText(const std::filesystem::path& archivePath, std::string_view text)
{
    return std::string(kNoticeOpen) + escapeHtml(archivePath.string()) + std::string(kNoticeMiddle) +
           escapeHtml(text) + std::string(kNoticeClose);
}

// Accepts only the exact shape kNoticeOpen, path, kNoticeMiddle, text, kNoticeClose, with the
// first kNoticeMiddle as the split. The path must be absolute, and neither part may hold a raw
// quote or angle bracket. Anything else gives empty, and the caller then shows the content
// escaped.
std::string recordingNoticeMarkup(std::string_view content)
{
    if (!content.starts_with(kNoticeOpen) || !content.ends_with(kNoticeClose))
        return {};
    const std::string_view inner = content.substr(kNoticeOpen.size(), content.size() - kNoticeOpen.size() -
                                                                          kNoticeClose.size());
    const auto middle = inner.find(kNoticeMiddle);
    if (middle == std::string_view::npos)
        return {};
    const std::string_view path = inner.substr(0, middle);
    const std::string_view text = inner.substr(middle + kNoticeMiddle.size());
    if (!path.starts_with('/') || path.find_first_of(std::string_view("\"<>\0", 4)) != std::string_view::npos ||
        text.find_first_of("<>\"") != std::string_view::npos)
        return {};
    // Both parts were stored escaped; the path is turned back into a file name for its URL.
    return "<a href = \"" + escapeHtml(fileUrl(std::filesystem::path(unescapeHtml(path)))) + "\">" +
           std::string(text) + "</a>";
}

std::string noticeBubble(const CMsg& notice, int userType, const TranscriptPictures& pictures)
{
    const std::string markup = recordingNoticeMarkup(notice.content);
    return bubbleHtml(pictures, userType, true, notice.sender, notice.time,
                      markup.empty() ? escapeHtml(notice.content) : markup);
}

bool AppendRecordingNotice(const CMsg& notice, const std::filesystem::path& path, int userType,
                           const TranscriptPictures& pictures)
{
    return appendBubble(path, noticeBubble(notice, userType, pictures));
}

std::string historyBubble(const ChatLog& log, const TranscriptPictures& pictures)
{
    // Only the owner's own entries can become a notice link; a contact's content is always
    // escaped.
    const bool own = log.sender == log.owner;
    std::string markup = own ? recordingNoticeMarkup(log.content) : std::string();
    if (markup.empty())
        markup = escapeHtml(log.content);
    markup += noteMarkup(log.note);
    return bubbleHtml(pictures, log.senderUserType, own, log.senderDisplayName, log.createDate, markup);
}

bool WriteTranscript(const std::vector<ChatLog>& logs, const std::filesystem::path& path,
                     const TranscriptPictures& pictures)
{
    // The tail's limit equals the number of logs, so every log ends up on the page.
    TranscriptTail page(logs.size());
    for (const ChatLog& log : logs)
        page.add(historyBubble(log, pictures));
    return page.write(path);
}

// Drops the oldest bubbles once more than limit_ are held, so the page keeps the newest limit_
// bubbles.
void TranscriptTail::add(std::string bubble)
{
    bubbles_.push_back(std::move(bubble));
    while (bubbles_.size() > limit_)
        bubbles_.pop_front();
}

// Builds the whole page in memory and hands it to replaceOwnFile. An empty path writes nothing and
// returns false.
bool TranscriptTail::write(const std::filesystem::path& path) const
{
    if (path.empty())
        return false;
    std::string page(kTranscriptHeader);
    for (const std::string& bubble : bubbles_)
        page += bubble;
    return replaceOwnFile(path, page);
}

}  // namespace mirvale
