#pragma once
// The telemedicine side of the main window: the chat history store, whether the login button
// is offered, the login dialog (which makes the chat window of a session) and the end of a
// running session when the window closes. The dialog is built in the language shown and built
// again after a switch.

#include "chat/ui/chat_context.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QWidget;

namespace mirvale {

class AppSettings;
class ChatAccount;
class CMirvaleApp;
class ChatLogStore;
class ECG_Login;
class ProgramHome;
class RecordArchive;

// What mirvale.ini and the program home say about the servers, the mail account, the
// transfers and the folders; the callbacks and the store are left for the caller.
ChatContext chatContextFrom(const AppSettings& settings, const ProgramHome& home);

class ChatLauncher : public QObject {
    Q_OBJECT
public:
    // `window` is the parent of the login dialog and of the chat window. A history file that
    // cannot be opened leaves the history empty, never the start.
    ChatLauncher(CMirvaleApp& app, QWidget* window);
    ~ChatLauncher() override;

    // Where received recordings are filed.
    void setArchive(RecordArchive* archive) { archive_ = archive; }
    // The whole context a login starts from.
    ChatContext chatContext();

    // The update server answered at start.
    void serverReached();
    // A reachable update server is what the telemedicine login needs; a site without an update
    // server but with an XMPP server signs in all the same.
    bool loginEnabled() const;
    // The login button: refused while a session runs, else the login dialog.
    void openLogin();
    // The window closes: a session still running ends before the history store closes.
    void endSession();

    ECG_Login* loginDialog() const;
    ChatLogStore* store() const { return store_.get(); }

signals:
    void loginEnabledChanged(bool enabled);
    // The login was refused; the window tells the user.
    void refused(const QString& text);
    // A link to a recording was followed in a chat transcript.
    void openRecordRequested(const QString& path);

private:
    CMirvaleApp& app_;
    QWidget* window_;
    std::unique_ptr<ChatLogStore> store_;
    RecordArchive* archive_ = nullptr;
    bool serverReachable_ = false;
    std::shared_ptr<ChatAccount> account_;  // the chat session's owner, shared with its windows
    QPointer<ECG_Login> login_;
    int loginLanguage_ = 0;  // the language login_ was built in
};

}  // namespace mirvale
