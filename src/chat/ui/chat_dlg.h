#pragma once
// The window of a signed-in session: contacts with their roles and presence, the transcript of
// the contact on screen, the message input, and logout. It hears the session only through
// ChatSession's events on the UI thread.

#include "chat/chat_session.h"
#include "chat/contact.h"
#include "chat/transcript.h"
#include "chat/ui/chat_context.h"

#include <QPlainTextEdit>
#include <QWidget>

#include <deque>
#include <memory>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace mirvale {

class MyHtml;
class XMPPConnection;

// The message input: Enter sends, Shift+Enter starts a new line, Escape is swallowed.
class CMyEditCtrl : public QPlainTextEdit {
public:
    explicit CMyEditCtrl(QWidget* parent) : QPlainTextEdit(parent) {}
    std::function<void()> onEnter;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ChatDlg : public QWidget, private ChatEvents {
public:
    ChatDlg(ChatContext context, XMPPConnection& connection, std::shared_ptr<ChatSession> session, QWidget* owner);
    ~ChatDlg() override;

    // Finds the first row whose contact has this user name; -1 when none.
    int FindContactRow(const std::string& userName) const;
    CContact* contactAt(int row) const;
    CContact* currentContact() const { return current_; }
    const CContact& ownContact() const { return own_; }
    QListWidget* contactList() const { return list_; }
    MyHtml* transcriptView() const { return view_; }
    const std::filesystem::path& transcriptPath() const { return transcriptPath_; }

    void SendCurrentMessage();
    void LoadHistory();
    // Ends the session and closes the window.
    void logout();
    // The server or the network ended the session.
    void sessionLost();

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

    QListWidgetItem* addRow(const std::string& jid, int index);
    void selectRow(int row);
    void contactSelected(int row);
    void showIcon(int row);
    void showRowText(int row);
    void storeMessage(const std::string& sender, const std::string& receiver, const std::string& content,
                      const std::string& time);
    void tell(const std::string& key);
    void teardown();
    QString text(const char* key) const;

    ChatContext context_;
    XMPPConnection& connection_;
    std::shared_ptr<ChatSession> session_;
    TranscriptPictures pictures_;
    std::vector<QIcon> icons_;
    std::deque<std::unique_ptr<CContact>> contacts_;  // the rows' records
    CContact own_;
    CContact* current_ = nullptr;
    int unreadRecordings_ = 0;
    std::filesystem::path transcriptPath_;
    bool tornDown_ = false;

    QListWidget* list_;
    MyHtml* view_;
    CMyEditCtrl* input_;
    QPushButton* send_;
    QPushButton* sendRecording_;
    QPushButton* selfInfo_;
    QPushButton* logout_;
};

}  // namespace mirvale
