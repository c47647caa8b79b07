#include "chat/ui/chat_dlg.h"

#include "chat/chat_log_store.h"
#include "chat/ui/contact_pictures.h"
#include "chat/ui/my_html.h"
#include "chat/xmpp_connection.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

namespace mirvale {

namespace {

constexpr int kContactRole = Qt::UserRole + 1;

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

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

ChatDlg::ChatDlg(ChatContext context, XMPPConnection& connection, std::shared_ptr<ChatSession> session, QWidget* owner)
    : QWidget(owner, Qt::Window), context_(std::move(context)), connection_(connection), session_(std::move(session)),
      pictures_{context_.picturesDir}, icons_(loadContactPictures(context_.picturesDir)),
      list_(new QListWidget(this)),
      view_(new MyHtml(context_.home, context_.archiveDir, context_.openRecord, this)),
      input_(new CMyEditCtrl(this)), send_(new QPushButton(this)), sendRecording_(new QPushButton(this)),
      selfInfo_(new QPushButton(this)), logout_(new QPushButton(this))
{
    setObjectName(QStringLiteral("ChatDlg"));
    setAttribute(Qt::WA_DeleteOnClose);
    own_.jid = userJid(connection_.userName(), connection_.server());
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
    sendRecording_->setVisible(false);
    sendRecording_->setEnabled(false);  // recording transfer arrives with its own work
    selfInfo_->setObjectName(QStringLiteral("c1227"));
    selfInfo_->setText(text("nselfInfo"));
    selfInfo_->setEnabled(false);  // the personal-information dialog arrives with its own work
    logout_->setObjectName(QStringLiteral("c1201"));
    logout_->setText(text("nlogout"));

    // Laid out like the original window, but everything grows with it: the list and the
    // transcript in height and width, the input in width.
    auto* grid = new QGridLayout(this);
    grid->addWidget(list_, 0, 0);
    grid->addWidget(view_, 0, 1, 1, 2);
    grid->addWidget(input_, 1, 0, 4, 2);
    grid->addWidget(send_, 1, 2);
    grid->addWidget(sendRecording_, 2, 2);
    grid->addWidget(selfInfo_, 3, 2);
    grid->addWidget(logout_, 4, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 3);
    grid->setRowStretch(0, 1);
    input_->setMaximumHeight(110);
    resize(980, 680);

    connect(send_, &QPushButton::clicked, this, [this] { SendCurrentMessage(); });
    connect(logout_, &QPushButton::clicked, this, [this] { logout(); });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { contactSelected(row); });

    if (session_) {
        session_->attach(this);
        session_->fetchVCard(userNameOf(own_.jid) + "@" + connection_.server());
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
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), qs(context_.text(key)), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("chatMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

CContact* ChatDlg::contactAt(int row) const
{
    const QListWidgetItem* item = list_->item(row);
    return item ? reinterpret_cast<CContact*>(item->data(kContactRole).value<quintptr>()) : nullptr;
}

int ChatDlg::FindContactRow(const std::string& userName) const
{
    for (int row = 0; row < list_->count(); ++row)
        if (contactAt(row)->userName() == userName)
            return row;
    return -1;
}

QListWidgetItem* ChatDlg::addRow(const std::string& jid, int index)
{
    auto contact = std::make_unique<CContact>();
    contact->jid = jid;
    auto* item = new QListWidgetItem(qs(contact->userName()));
    item->setData(kContactRole, QVariant::fromValue(reinterpret_cast<quintptr>(contact.get())));
    contacts_.push_back(std::move(contact));
    list_->insertItem(index, item);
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
    const int icon = iconIndex(contact->userType, contact->online);
    if (icon >= 0 && icon < static_cast<int>(icons_.size()))
        list_->item(row)->setIcon(icons_[static_cast<std::size_t>(icon)]);
}

void ChatDlg::showRowText(int row)
{
    const CContact* contact = contactAt(row);
    std::string rowText = contact->shownName();
    if (!contact->heldBack.empty())
        rowText += unreadLabel(context_.text("nhave"), context_.text("nnews"), context_.text("nwaves"),
                               static_cast<int>(contact->heldBack.size()), unreadRecordings_);
    list_->item(row)->setText(qs(rowText));
}

void ChatDlg::rosterReceived(const std::vector<RosterEntry>& entries)
{
    list_->setUpdatesEnabled(false);
    for (const RosterEntry& entry : entries)
        addRow(entry.bareJid, 0);  // each at the top: the list shows the roster in reverse key order
    list_->setUpdatesEnabled(true);
    if (list_->count() > 0)
        selectRow(0);
    // A first login: the user is asked for the personal information right after the window.
    if (entries.empty() && context_.personalInformation)
        QMetaObject::invokeMethod(this, [this] { context_.personalInformation(this); }, Qt::QueuedConnection);
}

void ChatDlg::itemAdded(const std::string& jid)
{
    const std::string user = userNameOf(jid);
    if (FindContactRow(user) < 0) {
        addRow(jid, list_->count());
        const int row = list_->count() - 1;
        list_->item(row)->setIcon(icons_.size() > 1 ? icons_[1] : QIcon());
        if (user == kServiceAccount)
            selectRow(row);
    }
    if (user == kVerifyPatientAccount || user == kVerifyDoctorAccount)
        tell("dialog");
}

void ChatDlg::presenceChanged(const std::string& userName, const std::string& fullJid, bool online)
{
    const int row = FindContactRow(userName);
    if (row < 0)
        return;
    CContact* contact = contactAt(row);
    contact->jid = fullJid;
    contact->online = online;
    showIcon(row);
}

void ChatDlg::vCardReceived(const std::string& userName, const std::string& given, int userType)
{
    if (userName == own_.userName()) {
        if (!given.empty())
            own_.displayName = given;
        setWindowTitle(qs(own_.shownName()));
        if (userType >= 0) {
            own_.userType = userType;
            sendRecording_->setVisible(userType == kPatient);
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
    if (contact == current_) {
        message.sender = contact->shownName();
        AppendToTranscript(message, transcriptPath_, false, contact->userType, pictures_);
        view_->showTranscript(transcriptPath_);
    } else {
        contact->heldBack.push_back(message);
        showRowText(row);
    }
    storeMessage(userName, own_.userName(), body, time);
}

void ChatDlg::contactSelected(int row)
{
    CContact* contact = contactAt(row);
    if (!contact)
        return;
    current_ = contact;
    contact->heldBack.clear();
    unreadRecordings_ = 0;
    showRowText(row);
    transcriptPath_ = mirvale::transcriptPath(context_.home, contact->userName());
    LoadHistory();
}

void ChatDlg::LoadHistory()
{
    if (!current_ || !context_.store)
        return;
    const std::string me = own_.userName();
    std::vector<ChatLog> logs = context_.store->Query(me, current_->userName());
    for (ChatLog& log : logs) {
        const CContact& sender = log.sender != log.owner ? *current_ : own_;
        log.senderDisplayName = sender.shownName();
        log.senderUserType = sender.userType;
    }
    WriteTranscript(logs, transcriptPath_, pictures_);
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
    const std::string time = nowText();
    if (session_)
        session_->sendMessage(current_->jid, text);
    AppendToTranscript({text, own_.shownName(), time}, transcriptPath_, true, own_.userType, pictures_);
    view_->showTranscript(transcriptPath_);
    input_->clear();
    input_->setFocus();
    storeMessage(own_.userName(), current_->userName(), text, time);
}

void ChatDlg::storeMessage(const std::string& sender, const std::string& receiver, const std::string& content,
                           const std::string& time)
{
    if (!context_.store)
        return;
    ChatLog log;
    log.sender = sender;
    log.receiver = receiver;
    log.content = content;
    log.createDate = time;
    context_.store->Insert(log);
}

void ChatDlg::teardown()
{
    if (tornDown_)
        return;
    tornDown_ = true;
    if (session_)
        session_->detach();
    connection_.Disconnect();
    session_.reset();
    current_ = nullptr;
    list_->clear();
    contacts_.clear();
}

void ChatDlg::logout()
{
    teardown();
    close();
}

void ChatDlg::sessionLost()
{
    for (int row = 0; row < list_->count(); ++row) {
        contactAt(row)->online = false;
        showIcon(row);
    }
    send_->setEnabled(false);
    tell("sessionLost");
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

}  // namespace mirvale
