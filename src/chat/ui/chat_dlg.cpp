/*
 * Runs the chat window: the contact list, the transcript page of the selected contact, the input,
 * the buttons and the transfer list. Session and transfer events arrive as calls on this object.
 * Messages become bubbles in tail_ and rows in unstored_. Both are flushed together by updateNow,
 * which updateSoon queues once per burst of events. Selecting a contact rebuilds its page from the
 * history store, and messages to other contacts are counted as held back in their row. teardown
 * stores what is pending, logs out and frees the contacts. After it runs, the window may close.
 */
#include "chat/ui/chat_dlg.h"

#include "chat/chat_log_store.h"
#include "chat/ui/contact_pictures.h"
#include "chat/ui/my_html.h"
#include "chat/ui/self_info_dlg.h"
#include "chat/ui/transfer_list.h"
#include "chat/ui/window_fit.h"
#include "chat/xmpp_connection.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QDate>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace mirvale {

namespace {

// The item data holds a raw pointer to a CContact owned by contacts_. teardown clears the list
// before freeing contacts_, so no item ever points at a freed contact.
constexpr int kContactRole = Qt::UserRole + 1;

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

// Shift+Enter falls through to the base class and inserts a line break. Plain Enter sends through
// onEnter instead.
void CMyEditCtrl::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();  // the window stays, the text too
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        if (onEnter)
            onEnter();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

ChatDlg::ChatDlg(ChatContext context, std::shared_ptr<ChatAccount> account, QWidget* owner)
    : QWidget(owner, Qt::Window), context_(std::move(context)), account_(std::move(account)), session_(account_->session()),
      pictures_{context_.picturesDir}, icons_(loadContactPictures(context_.picturesDir)),
      list_(new QListWidget(this)),
      view_(new MyHtml(context_.home, context_.archiveDir, context_.openRecord, this)),
      input_(new CMyEditCtrl(this)), send_(new QPushButton(this)), sendRecording_(new QPushButton(this)),
      selfInfo_(new QPushButton(this)), logout_(new QPushButton(this)),
      transfers_(new CListCtrlEx(context_.text, this))
{
    setObjectName(QStringLiteral("ChatDlg"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Owned by the main window, but not kept above it: a recording opened from the transcript
    // brings the main window to the front.
    winId();
    windowHandle()->setTransientParent(nullptr);
    own_.jid = userJid(account_->userName(), account_->server());
    setWindowTitle(qs(own_.userName()));

    list_->setObjectName(QStringLiteral("c1194"));
    list_->setIconSize(QSize(64, 64));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setMinimumWidth(220);
    view_->setObjectName(QStringLiteral("c1232"));
    input_->setObjectName(QStringLiteral("c1198"));
    input_->onEnter = [this] { SendCurrentMessage(); };
    send_->setObjectName(QStringLiteral("c1199"));
    send_->setText(text("nsend"));
    send_->setDefault(true);
    sendRecording_->setObjectName(QStringLiteral("c1202"));
    sendRecording_->setText(text("nsendWave"));
    // Shown only once the user's own vCard or the first-login record says the user is a patient.
    sendRecording_->setVisible(false);
    selfInfo_->setObjectName(QStringLiteral("c1227"));
    selfInfo_->setText(text("nselfInfo"));
    logout_->setObjectName(QStringLiteral("c1201"));
    logout_->setText(text("nlogout"));

    // Laid out like the original window, but everything grows with it: the list and the
    // transcript in height and width, the input in width.
    auto* grid = new QGridLayout(this);
    // The contact list's one column, titled and centred like a list view's header.
    auto* listTitle = new QLabel(text("friendList"), this);
    listTitle->setObjectName(QStringLiteral("friendList"));
    listTitle->setAlignment(Qt::AlignCenter);
    listTitle->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* contacts = new QVBoxLayout;
    contacts->setSpacing(0);
    contacts->addWidget(listTitle);
    contacts->addWidget(list_);
    grid->addLayout(contacts, 0, 0);
    grid->addWidget(view_, 0, 1, 1, 2);
    // The input spans rows 1 to 4 beside the four buttons in column 2. The transfer list spans all
    // three columns of row 5. With stretches 1 and 3, the transcript's column takes three quarters
    // of the extra width.
    grid->addWidget(input_, 1, 0, 4, 2);
    grid->addWidget(send_, 1, 2);
    grid->addWidget(sendRecording_, 2, 2);
    grid->addWidget(selfInfo_, 3, 2);
    grid->addWidget(logout_, 4, 2);
    grid->addWidget(transfers_, 5, 0, 1, 3);
    transfers_->setMaximumHeight(150);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 3);
    grid->setRowStretch(0, 1);
    input_->setMaximumHeight(110);
    // A small screen gets a smaller window rather than one whose transfer list is cut off.
    fitToScreen(this, QSize(980, 780));

    connect(send_, &QPushButton::clicked, this, [this] { SendCurrentMessage(); });
    connect(logout_, &QPushButton::clicked, this, [this] { logout(); });
    connect(sendRecording_, &QPushButton::clicked, this, [this] { SendRecording(); });
    connect(selfInfo_, &QPushButton::clicked, this, [this] { showSelfInfo(false); });
    // Also fires from selectRow and when the list is cleared. On a clear the row is -1, contactAt
    // returns null and contactSelected returns.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { contactSelected(row); });

    // Without a session the window only displays: no transfers start, no events arrive and no
    // vCard is asked for.
    if (session_) {
        TransferSettings transfer;
        transfer.receiveDir = context_.home / "incoming";
        transfer.archive = context_.archive;
        transfer.maxReceiveBytes = context_.maxReceiveBytes;
        transfer.stallTimeout = context_.transferStallTimeout;
        // The cast picks the TransferEvents base of this window as the receiver of transfer
        // events.
        transfer_ = account_->startTransfer(std::move(transfer), static_cast<TransferEvents*>(this));
        session_->attach(this);
        // The answer comes back as vCardReceived for the user's own name, which sets the title and
        // the role.
        session_->fetchVCard(userNameOf(own_.jid) + "@" + account_->server());
        if (context_.store && !context_.store->isOpen())
            tell("noChatHistory");  // the program refused or could not open its history file
    }
}

ChatDlg::~ChatDlg()
{
    teardown();
}

QString ChatDlg::text(const char* key) const
{
    return qs(context_.text(key));
}

void ChatDlg::tell(const std::string& key)
{
    tellText(qs(context_.text(key)));
}

// Non-blocking. The box is returned so that showFailure can chain the next notice on its finished
// signal.
QMessageBox* ChatDlg::tellText(const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), message, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("chatMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

void ChatDlg::tellFailure(const std::string& kind, const QString& message)
{
    // failures_ decides from the kind and text whether the failure is shown now. A failure that is
    // not shown now may still come later from closed().
    if (const auto notice = failures_.failed({kind, message.toStdString()}))
        showFailure(*notice);
}

void ChatDlg::showFailure(const FailureNotices::Notice& notice)
{
    // Each notice, when closed, asks failures_ for the next one, so failure notices appear one at
    // a time.
    connect(tellText(qs(notice.text)), &QMessageBox::finished, this, [this] {
        if (const auto next = failures_.closed())
            showFailure(*next);
    });
}

CContact* ChatDlg::contactAt(int row) const
{
    const QListWidgetItem* item = list_->item(row);
    return item ? reinterpret_cast<CContact*>(item->data(kContactRole).value<quintptr>()) : nullptr;
}

// Matches by user name, not full JID, so a contact still matches after presence has replaced its
// JID with a full one. Returns -1 when no row matches.
int ChatDlg::FindContactRow(const std::string& userName) const
{
    for (int row = 0; row < list_->count(); ++row)
        if (contactAt(row)->userName() == userName)
            return row;
    return -1;
}

QListWidgetItem* ChatDlg::addRow(const std::string& jid, int index)
{
    // The row's text is the user name until a vCard gives a display name. The icon is set from the
    // row the item actually landed in.
    auto contact = std::make_unique<CContact>();
    contact->jid = jid;
    auto* item = new QListWidgetItem(qs(contact->userName()));
    item->setData(kContactRole, QVariant::fromValue(reinterpret_cast<quintptr>(contact.get())));
    contacts_.push_back(std::move(contact));
    list_->insertItem(index, item);
    showIcon(list_->row(item));
    return item;
}

void ChatDlg::selectRow(int row)
{
    list_->scrollToItem(list_->item(row));
    list_->setCurrentRow(row);
    list_->setFocus();
}

void ChatDlg::showIcon(int row)
{
    const CContact* contact = contactAt(row);
    // Until a vCard tells the role, the service account shows its own picture and anyone else a
    // doctor's: every row keeps the picture's height, none shrinks to a line of text.
    int role = contact->userType;
    // Example: a contact whose role has no picture gets the service picture when its name is
    // kServiceAccount, else the doctor's. Its online state then picks the variant. The bounds
    // check skips a picture that did not load.
    if (iconIndex(role, false) < 0)
        role = contact->userName() == kServiceAccount ? kService : kDoctor;
    const int icon = iconIndex(role, contact->online);
    if (icon >= 0 && icon < static_cast<int>(icons_.size()))
        list_->item(row)->setIcon(icons_[static_cast<std::size_t>(icon)]);
}

void ChatDlg::showRowText(int row)
{
    const CContact* contact = contactAt(row);
    // The unread label is built from the number of held-back messages and held-back recordings.
    // contactSelected resets both to zero.
    const std::string rowText =
        contact->shownName() + unreadLabel(context_.text("nhave"), context_.text("nnews"), context_.text("nwaves"),
                                           static_cast<int>(contact->heldBack.size()), contact->heldBackRecordings);
    list_->item(row)->setText(qs(rowText));
}

void ChatDlg::rosterReceived(const std::vector<RosterEntry>& entries)
{
    // Repaints are held back while the rows go in.
    list_->setUpdatesEnabled(false);
    for (const RosterEntry& entry : entries)
        addRow(entry.bareJid, 0);  // each at the top: the list shows the roster in reverse key order
    list_->setUpdatesEnabled(true);
    if (list_->count() > 0)
        selectRow(0);
    if (entries.empty())  // a new account: ask who the user is
        QTimer::singleShot(0, this, [this] { showSelfInfo(true); });
}

void ChatDlg::itemAdded(const std::string& jid)
{
    const std::string user = userNameOf(jid);
    if (FindContactRow(user) < 0) {
        // A contact added later goes to the end of the list. Only the service account is also
        // selected.
        addRow(jid, list_->count());
        const int row = list_->count() - 1;
        if (user == kServiceAccount)
            selectRow(row);
    }
    // Shown whether or not the row already existed.
    if (user == kVerifyPatientAccount || user == kVerifyDoctorAccount)
        tell("dialog");
}

void ChatDlg::presenceChanged(const std::string& userName, const std::string& fullJid, bool online)
{
    const int row = FindContactRow(userName);
    if (row < 0)
        return;
    CContact* contact = contactAt(row);
    // The full JID replaces the stored one, so later messages and transfers go to the resource
    // that reported presence.
    contact->jid = fullJid;
    contact->online = online;
    showIcon(row);
}

void ChatDlg::vCardReceived(const std::string& userName, const std::string& given, int userType)
{
    // The user's own vCard sets the title and role. A negative userType means the vCard gave no
    // role and leaves the role as it was. The own name may also be in the roster, so the row is
    // still looked up below.
    if (userName == own_.userName()) {
        if (!given.empty())
            own_.displayName = given;
        setWindowTitle(qs(own_.shownName()));
        if (userType >= 0) {
            own_.userType = userType;
            sendRecording_->setVisible(userType == kPatient);
            transfers_->showOwnRole(userType);
        }
    }
    const int row = FindContactRow(userName);
    if (row < 0)
        return;
    CContact* contact = contactAt(row);
    if (!given.empty())
        contact->displayName = given;
    if (userType >= 0)
        contact->userType = userType;
    showRowText(row);
    showIcon(row);
    if (contact == current_)
        LoadHistory();  // the transcript shows the new name and role
}

void ChatDlg::messageReceived(const std::string& userName, const std::string& body, const std::string& time)
{
    const int row = FindContactRow(userName);
    if (row < 0)
        return;  // not a contact: neither shown nor stored
    CContact* contact = contactAt(row);
    CMsg message{body, userName, time};
    // The page of the selected contact gets the bubble at the next updateNow. Any other contact
    // keeps the message as held back, with the raw user name as sender, and its row shows the
    // count.
    if (contact == current_) {
        message.sender = contact->shownName();
        tail_.add(messageBubble(message, false, contact->userType, pictures_));
        pageChanged_ = true;
    } else {
        contact->heldBack.push_back(message);
        showRowText(row);
    }
    // Stored whether or not the message was shown.
    storeMessage(userName, own_.userName(), body, time);
}

void ChatDlg::contactSelected(int row)
{
    CContact* contact = contactAt(row);
    if (!contact)
        return;
    current_ = contact;
    contact->heldBack.clear();
    contact->heldBackRecordings = 0;
    showRowText(row);
    // The page file is per contact. Every later write and every on-screen check compares against
    // this path.
    transcriptPath_ = mirvale::transcriptPath(context_.home, contact->userName());
    if (!context_.store) {
        // Without a history the page starts empty: another contact's bubbles never stay on it.
        tail_.clear();
        pageChanged_ = true;
        updateSoon();
        return;
    }
    LoadHistory();
}

void ChatDlg::LoadHistory()
{
    if (!current_ || !context_.store)
        return;
    // The pending rows are inserted first, so the query includes messages that have not yet been
    // flushed.
    storePending();  // the history is read back with the messages of this turn
    const std::string me = own_.userName();
    std::vector<ChatLog> logs = context_.store->Query(me, current_->userName());
    for (ChatLog& log : logs) {
        // A row whose sender differs from its owner came from the contact. Other rows are the
        // user's own. Each row takes that side's current name and role, not the ones stored with
        // it.
        const CContact& sender = log.sender != log.owner ? *current_ : own_;
        log.senderDisplayName = sender.shownName();
        log.senderUserType = sender.userType;
        if (log.undelivered)
            log.note = context_.text("notDelivered");
    }
    tail_.clear();
    for (const ChatLog& log : logs)
        tail_.add(historyBubble(log, pictures_));
    // The page is written right here, so a queued updateNow has nothing left to write.
    pageChanged_ = false;
    tail_.write(transcriptPath_);
    view_->showTranscript(transcriptPath_);
}

void ChatDlg::SendCurrentMessage()
{
    const QString typed = input_->toPlainText();
    if (typed.trimmed().isEmpty()) {
        tell("message");
        input_->clear();
        input_->setFocus();
        return;
    }
    if (!current_)
        return;
    const std::string text = typed.toStdString();
    // Counted in UTF-8 bytes. Example: a limit of 32768 gives (32768 + 1023) / 1024 = 32, and "%d"
    // in the text becomes "32".
    if (text.size() > context_.maxMessageBytes) {
        // The server would close the session for it; the text stays to be shortened.
        const QString kilobytes = QString::number((context_.maxMessageBytes + 1023) / 1024);
        tellText(qs(context_.text("messageTooLong")).replace(QStringLiteral("%d"), kilobytes));
        input_->setFocus();
        return;
    }
    const std::string time = nowText();
    std::string id;
    // Without a session the id stays empty. The message is then shown and stored, but not tracked
    // for a later not-delivered report.
    if (session_)
        id = session_->sendMessage(current_->jid, text);
    const CMsg message{text, own_.shownName(), time};
    tail_.add(messageBubble(message, true, own_.userType, pictures_));
    pageChanged_ = true;
    input_->clear();
    input_->setFocus();
    // Kept by server id until storePending adds its history rows and messageNotDelivered can find
    // it.
    if (!id.empty())
        sent_[id] = {current_->userName(), message, {}};
    storeMessage(own_.userName(), current_->userName(), text, time, id);
}

void ChatDlg::messageNotDelivered(const std::string& userName, const std::string& messageId)
{
    const auto it = sent_.find(messageId);
    // Reports come by id. The user name must also match before anything is marked.
    if (it == sent_.end() || it->second.peerUser != userName)
        return;  // not a message this window sent to that contact
    // The message may still sit in unstored_. Storing it now gives it its rows.
    storePending();  // the message's rows are known once it is stored
    const SentMessage sent = std::move(it->second);
    sent_.erase(it);
    const std::filesystem::path page = mirvale::transcriptPath(context_.home, sent.peerUser);
    // An empty path never counts as the page on screen.
    const bool onScreen = !page.empty() && page == transcriptPath_;
    if (!sent.rows.empty() && context_.store && context_.store->MarkUndelivered(sent.rows)) {
        // The history holds the mark; the page shows it when it is rebuilt from there.
        if (onScreen)
            LoadHistory();
        return;
    }
    // Without a history the page tells it under a copy of the message.
    const std::string note = context_.text("notDelivered");
    if (onScreen) {
        tail_.add(messageBubble(sent.message, true, own_.userType, pictures_, note));
        pageChanged_ = true;
        updateSoon();
    } else {
        AppendToTranscript(sent.message, page, true, own_.userType, pictures_, note);
    }
}

// Queued, not written. sentId links the row to sent_, so storePending can hand it the row numbers.
void ChatDlg::storeMessage(const std::string& sender, const std::string& receiver, const std::string& content,
                           const std::string& time, const std::string& sentId)
{
    if (context_.store) {
        ChatLog log;
        log.sender = sender;
        log.receiver = receiver;
        log.content = content;
        log.createDate = time;
        unstored_.push_back({std::move(log), sentId});
    }
    updateSoon();  // the page shows the message also where there is no history
}

void ChatDlg::updateSoon()
{
    // std::exchange returns the earlier flag. So only the first call of a burst schedules an
    // update, and later calls find the flag already set.
    if (std::exchange(updateQueued_, true))
        return;
    // Runs after the events already queued: a burst that arrived together is one update.
    QTimer::singleShot(0, this, [this] { updateNow(); });
}

void ChatDlg::updateNow()
{
    // Cleared first, so a call to updateSoon during this update schedules another one.
    updateQueued_ = false;
    storePending();
    if (std::exchange(pageChanged_, false) && current_) {
        tail_.write(transcriptPath_);
        view_->showTranscript(transcriptPath_);
    }
}

void ChatDlg::storePending()
{
    if (context_.store && !unstored_.empty()) {
        std::vector<ChatLog> logs;
        logs.reserve(unstored_.size());
        for (const UnstoredMessage& message : unstored_)
            logs.push_back(message.log);
        std::vector<int> rows;
        // Insert is expected to give two rows per log. Example: three logs give six rows, and
        // message 1 takes rows[2] and rows[3]. Row numbers are handed out only when the count
        // matches exactly.
        if (context_.store->Insert(logs, &rows) && rows.size() == 2 * logs.size()) {  // one transaction
            // A message sent here keeps its two rows, to be marked should the server send it back.
            for (std::size_t i = 0; i < unstored_.size(); ++i)
                if (const auto sent = sent_.find(unstored_[i].sentId); sent != sent_.end())
                    sent->second.rows = {rows[2 * i], rows[2 * i + 1]};
        }
    }
    // Emptied whether or not the insert succeeded.
    unstored_.clear();
}

void ChatDlg::teardown()
{
    // Runs once: both the destructor and the close paths call it.
    if (tornDown_)
        return;
    tornDown_ = true;
    // Pending messages are stored before the account logs out.
    storePending();
    account_->logout();
    transfer_ = nullptr;
    session_.reset();
    // current_ is cleared before the list and the contacts go. Clearing the list then emits a row
    // change of -1, which contactSelected ignores.
    current_ = nullptr;
    list_->clear();
    contacts_.clear();
}

void ChatDlg::logout()
{
    // While a file is being received, logging out needs a Yes. Anything else keeps the window and
    // the transfer.
    if (transfer_ && transfer_->receiving() &&
        QMessageBox::question(this, windowTitle(), text("isCancelFile"), QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes)
        return;
    teardown();
    close();
}

void ChatDlg::sessionLost()
{
    for (int row = 0; row < list_->count(); ++row) {
        contactAt(row)->online = false;
        showIcon(row);
    }
    // The window stays open but cannot send. Only logout, or closeEndedSession, closes it.
    send_->setEnabled(false);
    dropOfferQuestions();  // nobody is left to receive from
    tell("sessionLost");
}

void ChatDlg::closeEndedSession()
{
    teardown();
    close();
}

void ChatDlg::closeEvent(QCloseEvent* event)
{
    // The window closes only through logout.
    if (!tornDown_)
        event->ignore();
    else
        QWidget::closeEvent(event);
}

void ChatDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

std::string ChatDlg::shownNameOf(const std::string& userName) const
{
    const int row = FindContactRow(userName);
    // Falls back to the user name for someone who is not a contact.
    return row >= 0 ? contactAt(row)->shownName() : userName;
}

void ChatDlg::showSelfInfo(bool firstLogin)
{
    if (!session_)
        return;
    SelfInfoDlg::Setup setup;
    setup.text = context_.text;
    setup.userName = own_.userName();
    setup.bareJid = own_.userName() + "@" + account_->server();
    setup.rosterSize = list_->count();
    setup.currentYear = QDate::currentDate().year();
    // The session is captured by value, so the dialog asks it for the vCard manager only when it
    // needs one.
    setup.vCardManager = [session = session_] { return session->vCardManager(); };
    setup.changePassword = context_.changePassword;
    auto* dialog = new SelfInfoDlg(account_->connection(), std::move(setup), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only a saved record tells the role; a cancelled dialog leaves it undetermined.
    if (firstLogin)
        connect(dialog, &QDialog::accepted, this, [this] {
            own_.userType = savedUserType();
            if (own_.userType == kPatient)
                sendRecording_->setVisible(true);
            transfers_->showOwnRole(own_.userType);
        });
    dialog->open();
}

void ChatDlg::SendRecording()
{
    if (!current_ || !transfer_)
        return;
    // An offline contact is refused before the current recording is even looked up.
    if (!current_->online) {
        tellText(qs(current_->shownName()) + text("outLine"));
        return;
    }
    // With no currentRecord function, or no open recording, the path is empty and the user is
    // asked to open one first. A refused send gets the same message.
    const std::filesystem::path record = context_.currentRecord ? context_.currentRecord() : std::filesystem::path();
    if (record.empty() || !transfer_->send(current_->jid, record))
        tell("firstOpenWave");
}

void ChatDlg::transferAdded(const TransferRow& row)
{
    transfers_->addTransfer(row.id, shownNameOf(row.peerUser), row.fileName, row.size, row.receiving);
}

void ChatDlg::transferProgress(int id, int percent)
{
    transfers_->setPercent(id, percent);
}

void ChatDlg::offerReceived(const TransferOffer& offer)
{
    if (FindContactRow(offer.peerUser) < 0)
        return;  // not a contact: left unanswered
    // Offers queue up, and only one question is open at a time.
    offers_.push_back(offer);
    askNextOffer();
}

void ChatDlg::askNextOffer()
{
    // A question is already open. Its finished handler asks the next one.
    if (offerBox_ || offers_.empty())
        return;
    const TransferOffer offer = offers_.front();
    offers_.pop_front();
    const QString question = QStringLiteral("<") + qs(shownNameOf(offer.peerUser)) + text("sendFile") +
                             qs(offer.fileName) + text("isAgree");
    auto* box = new QMessageBox(QMessageBox::Question, windowTitle(), question, QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("transferOffer"));
    // Plain text, so a contact's name or file name is never rendered as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    offerBox_ = box;
    // Remembered so a withdrawal can tell whether it concerns the open question.
    askedSid_ = offer.sid;
    connect(box, &QMessageBox::finished, this, [this, box, sid = offer.sid](int result) {
        if (offerBox_ != box)
            return;  // withdrawn: closed without an answer
        offerBox_ = nullptr;
        // After teardown there is no transfer left to answer.
        if (transfer_)
            transfer_->answerOffer(sid, result == QMessageBox::Yes);
        askNextOffer();
    });
    box->open();
}

void ChatDlg::offerWithdrawn(const std::string& sid)
{
    // A queued offer that is withdrawn is never asked.
    std::erase_if(offers_, [&](const TransferOffer& offer) { return offer.sid == sid; });
    if (offerBox_ && askedSid_ == sid) {
        // offerBox_ is cleared before the close, so the finished handler sees a different box and
        // sends no answer for the withdrawn offer.
        QMessageBox* box = std::exchange(offerBox_, nullptr);
        box->close();
        askNextOffer();
    }
}

void ChatDlg::dropOfferQuestions()
{
    offers_.clear();
    if (offerBox_)
        std::exchange(offerBox_, nullptr)->close();
}

void ChatDlg::sendFailed(int id, const std::string& peerUser, const std::string& fileName, SendFailure failure)
{
    // NotReady and StreamFailed keep the status "statusFailed". Refused and NotAcceptable show as
    // declined, PeerGone as offline.
    const char* status = "statusFailed";
    switch (failure) {
    case SendFailure::NotReady:
        tellFailure("sendNotReady", text("sendNotReady"));
        break;
    case SendFailure::Refused:
        status = "statusDeclined";
        tellFailure("sendFileError1", qs(fileName) + text("sendFileError1"));
        break;
    case SendFailure::NotAcceptable:
        status = "statusDeclined";
        tellFailure("refuseFile", text("refuseFile") + qs(fileName));
        break;
    case SendFailure::PeerGone:
        status = "statusOffline";
        tellFailure("sendPeerGone", qs(shownNameOf(peerUser)) + text("sendPeerGone"));
        break;
    case SendFailure::StreamFailed:
        tellFailure("sendFileError2", text("sendFileError2"));
        break;
    }
    transfers_->setFailed(id, text(status));
}

void ChatDlg::recordingSent(int)
{
    failures_.succeeded();  // sending works: the next failure is news again
}

void ChatDlg::streamFailed()
{
    tellFailure("sendFileError2", text("sendFileError2"));
}

void ChatDlg::streamNotConnected()
{
    tellFailure("connectSocketFail", text("connectSocketFail"));
}

void ChatDlg::recordingReceived(int id, const ReceivedRecording& recording)
{
    transfers_->setPercent(id, 100);
    failures_.succeeded();  // receiving works: the next failure is news again
    const std::string time = nowText();
    // The notice is the link text kept in the history. recordingNoticeMarkup turns it back into a
    // link when the page is built.
    const std::string notice = recordingNoticeText(
        recording.archivePath, context_.text("recvFile") + recording.title + context_.text("success") +
                                   context_.text("recvSender") + shownNameOf(recording.peerUser));
    const std::filesystem::path page = mirvale::transcriptPath(context_.home, recording.peerUser);
    const CMsg message{notice, own_.shownName(), time};
    // An empty path, from a user name that cannot be a file name, never counts as the page on
    // screen.
    if (!page.empty() && page == transcriptPath_) {
        tail_.add(noticeBubble(message, own_.userType, pictures_));
        pageChanged_ = true;
    } else {
        // Another contact's page gets the bubble in its file right away, and the contact's row
        // counts one more held-back recording.
        AppendRecordingNotice(message, page, own_.userType, pictures_);
        if (const int row = FindContactRow(recording.peerUser); row >= 0) {
            ++contactAt(row)->heldBackRecordings;
            showRowText(row);
        }
    }
    // Stored as sent by the user to the peer, the form recordingNoticeMarkup accepts as an own
    // notice.
    storeMessage(own_.userName(), recording.peerUser, notice, time);
}

void ChatDlg::receiveFailed(int id, const std::string&, const std::string& fileName, ReceiveFailure failure)
{
    // A negative id means the transfer has no row in the list, so only the message is shown.
    if (id >= 0)
        transfers_->setFailed(id, text("statusFailed"));
    // Any failure that is not listed below keeps the write-failure message.
    const char* key = "recvWriteFailed";
    switch (failure) {
    case ReceiveFailure::TooLarge: key = "recvTooLarge"; break;
    case ReceiveFailure::Empty: key = "recvEmpty"; break;
    case ReceiveFailure::NotRecording: key = "recvNotRecording"; break;
    case ReceiveFailure::Incomplete: key = "recvIncomplete"; break;
    case ReceiveFailure::WriteFailed: break;
    }
    tellFailure(key, qs(fileName) + text(key));
}

}  // namespace mirvale
