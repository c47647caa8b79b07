#pragma once
// The transcript page of one contact: an HTML file in the program home with one bubble per
// message. It is rebuilt from the history whenever the contact is selected and shows the
// newest messages while the contact is on screen. Names, times and texts are escaped:
// a contact's message never becomes markup.

#include "chat/chat_log_store.h"
#include "chat/contact.h"

#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

// Where the bubble pictures are (absolute folder, referred to from the page).
struct TranscriptPictures {
    std::filesystem::path dir;
};

// The six bubble pictures: the front picture of a role for one's own messages, the back
// picture for the other side.
std::string bubblePictureName(int userType, bool own);  // empty for no picture

// The page of a contact: home / (user name + ".html"). Empty for a user name that cannot be a
// file name of that folder (empty, ".", "..", a slash, a NUL).
std::filesystem::path transcriptPath(const std::filesystem::path& home, std::string_view userName);

// Text made safe for an HTML page: & < > " ' as entities, NUL dropped, line breaks kept as <br />.
std::string escapeHtml(std::string_view text);

// One bubble. `contentMarkup` is inserted as it is: callers pass escaped text or markup the
// program built itself.
std::string bubbleHtml(const TranscriptPictures& pictures, int userType, bool own, std::string_view name,
                       std::string_view time, std::string_view contentMarkup);

inline constexpr std::string_view kTranscriptHeader =
    "<html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\"></head>\r\n<body>\r\n";

// Adds one bubble for a text message at the end of the page (created with its header when
// missing), with `note` (why it was not delivered) under the text when given. False when the
// file cannot be written.
bool AppendToTranscript(const CMsg& message, const std::filesystem::path& path, bool own, int userType,
                        const TranscriptPictures& pictures, std::string_view note = {});
// The notice of a received recording as the history keeps it: a link to the archived file,
// <a href="PATH">TEXT</a>, both parts escaped for HTML. Only a notice of one's own, in exactly this form, becomes a link on
// the page, with its path and text escaped.
std::string recordingNoticeText(const std::filesystem::path& archivePath, std::string_view text);
// The page markup of a stored notice; empty when `content` is no notice.
std::string recordingNoticeMarkup(std::string_view content);
// Adds the bubble of an own notice (as recordingNoticeText made it) at the end of the page.
bool AppendRecordingNotice(const CMsg& notice, const std::filesystem::path& path, int userType,
                           const TranscriptPictures& pictures);

// Replaces the page by the bubbles of `logs`, in order, in one step; a log's note shows under
// its text.
bool WriteTranscript(const std::vector<ChatLog>& logs, const std::filesystem::path& path,
                     const TranscriptPictures& pictures);

// The bubble of a text message, of an own recording notice, and of a stored message.
std::string messageBubble(const CMsg& message, bool own, int userType, const TranscriptPictures& pictures,
                          std::string_view note = {});
std::string noticeBubble(const CMsg& notice, int userType, const TranscriptPictures& pictures);
std::string historyBubble(const ChatLog& log, const TranscriptPictures& pictures);

// The page of the contact on screen holds the newest part of the conversation only, as many
// messages as a selected contact's history shows; the history keeps all of them. Bubbles are
// collected here and the page is written once for a whole burst of them.
class TranscriptTail {
public:
    explicit TranscriptTail(std::size_t limit = ChatLogStore::kHistoryRows) : limit_(limit) {}
    void clear() { bubbles_.clear(); }
    void add(std::string bubble);
    std::size_t size() const { return bubbles_.size(); }
    std::size_t limit() const { return limit_; }
    // Replaces the page by the header and the bubbles, in one step.
    bool write(const std::filesystem::path& path) const;

private:
    std::size_t limit_;
    std::deque<std::string> bubbles_;
};

}  // namespace mirvale
