#pragma once
// The window of a signed-in session: contacts with their roles and presence, the transcript of
// the contact on screen, the message input, and logout. The chat account owns the session; the
// window hears it only through ChatSession's and the transfer's events on the UI thread.

#include "chat/chat_account.h"
#include "chat/chat_log_store.h"
#include "chat/chat_session.h"
#include "chat/contact.h"
#include "chat/recording_transfer.h"
#include "chat/transcript.h"
#include "chat/ui/chat_context.h"
#include "device/failure_notices.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <map>
#include <memory>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QMessageBox;
class QPushButton;

namespace mirvale {

class CListCtrlEx;
class MyHtml;

// The message input: Enter sends, Shift+Enter starts a new line, Escape is swallowed.
// A QPlainTextEdit; the name is the chat window's own for its edit control and is kept on purpose.
class CMyEditCtrl : public QPlainTextEdit {
public:
    explicit CMyEditCtrl(QWidget* parent) : QPlainTextEdit(parent) {}
    std::function<void()> onEnter;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ChatDlg : public QWidget, private ChatEvents, private TransferEvents {
public:
    // Shows `account`'s session (none when it has not signed in: a window that only shows).
    ChatDlg(ChatContext context, std::shared_ptr<ChatAccount> account, QWidget* owner);
    ~ChatDlg() override;

    // Finds the first row whose contact has this user name; -1 when none.
    int FindContactRow(const std::string& userName) const;
    CContact* contactAt(int row) const;
    CContact* currentContact() const { return current_; }
    const CContact& ownContact() const { return own_; }
    QListWidget* contactList() const { return list_; }
    MyHtml* transcriptView() const { return view_; }
    CListCtrlEx* transferList() const { return transfers_; }
    const std::filesystem::path& transcriptPath() const { return transcriptPath_; }

    void SendCurrentMessage();
    void LoadHistory();
    // Offers the recording open in the main window to the contact on screen.
    void SendRecording();
    // The personal-information dialog, window-modal; on a first login its saved role decides
    // whether recordings can be sent.
    void showSelfInfo(bool firstLogin);
    // Ends the session and closes the window.
    void logout();
    // The server or the network ended the session.
    void sessionLost();
    // Closes the window of an ended session without questions: a new session is about to
    // start, and this window still holds the ended session's objects.
    void closeEndedSession();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // ChatEvents
    void rosterReceived(const std::vector<RosterEntry>& entries) override;
    void itemAdded(const std::string& jid) override;
    void presenceChanged(const std::string& userName, const std::string& fullJid, bool online) override;
    void vCardReceived(const std::string& userName, const std::string& given, int userType) override;
    void messageReceived(const std::string& userName, const std::string& body, const std::string& time) override;
    void messageNotDelivered(const std::string& userName, const std::string& messageId) override;
    // TransferEvents
    void transferAdded(const TransferRow& row) override;
    void transferProgress(int id, int percent) override;
    void offerReceived(const TransferOffer& offer) override;
    void offerWithdrawn(const std::string& sid) override;
    void sendFailed(int id, const std::string& peerUser, const std::string& fileName, SendFailure failure) override;
    void recordingSent(int id) override;
    void streamFailed() override;
    void streamNotConnected() override;
    void recordingReceived(int id, const ReceivedRecording& recording) override;
    void receiveFailed(int id, const std::string& peerUser, const std::string& fileName,
                       ReceiveFailure failure) override;
    std::string shownNameOf(const std::string& userName) const;
    QMessageBox* tellText(const QString& message);  // an information box, open; it deletes itself
    // Failures of transfers, told once per kind while they repeat (see FailureNotices).
    void tellFailure(const std::string& kind, const QString& message);
    void showFailure(const FailureNotices::Notice& notice);
    // Offers are asked one at a time, in order of arrival.
    void askNextOffer();
    void dropOfferQuestions();

    QListWidgetItem* addRow(const std::string& jid, int index);
    void selectRow(int row);
    void contactSelected(int row);
    void showIcon(int row);
    void showRowText(int row);
    // Stores a message (with the id it was sent with, for a message sent here) and shows the
    // page: messages arriving together are stored and shown together, the page written and
    // reloaded once for the burst, on the next turn of the event loop.
    void storeMessage(const std::string& sender, const std::string& receiver, const std::string& content,
                      const std::string& time, const std::string& sentId = {});
    void updateSoon();
    void updateNow();
    void storePending();
    void tell(const std::string& key);
    void teardown();
    QString text(const char* key) const;

    ChatContext context_;
    std::shared_ptr<ChatAccount> account_;
    std::shared_ptr<ChatSession> session_;  // the account's, until logout
    TranscriptPictures pictures_;
    std::vector<QIcon> icons_;
    std::deque<std::unique_ptr<CContact>> contacts_;  // the rows' records
    CContact own_;
    CContact* current_ = nullptr;
    std::filesystem::path transcriptPath_;
    TranscriptTail tail_;             // the newest bubbles of the contact on screen
    struct UnstoredMessage {
        ChatLog log;
        std::string sentId;  // the id it was sent with; empty for one received
    };
    std::vector<UnstoredMessage> unstored_;   // messages of this turn of the event loop, not yet stored
    bool pageChanged_ = false;
    bool updateQueued_ = false;
    bool tornDown_ = false;
    RecordingTransfer* transfer_ = nullptr;  // the account's, until logout
    FailureNotices failures_;
    std::deque<TransferOffer> offers_;  // waiting for their question
    QPointer<QMessageBox> offerBox_;     // the question on screen
    std::string askedSid_;               // its offer
    // Messages sent in this session by their id, until the server sends one back unsent.
    struct SentMessage {
        std::string peerUser;
        CMsg message;
        std::vector<int> rows;
    };
    std::map<std::string, SentMessage> sent_;

    QListWidget* list_;
    MyHtml* view_;
    CMyEditCtrl* input_;
    QPushButton* send_;
    QPushButton* sendRecording_;
    QPushButton* selfInfo_;
    QPushButton* logout_;
    CListCtrlEx* transfers_;
};

}  // namespace mirvale
