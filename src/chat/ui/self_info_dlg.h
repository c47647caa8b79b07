#pragma once
// The signed-in user's personal information: shown from the own vCard when it arrives, checked
// field by field on save and stored back as the vCard other clients read the name and role from.

#include "chat/personal_record.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace mirvale {

class XMPPConnection;

class SelfInfoDlg : public QDialog {
public:
    struct Setup {
        std::function<std::string(std::string_view key)> text;  // dictionary, UTF-8
        std::string userName;                                   // own user name
        std::string bareJid;                                    // own bare JID, whose vCard is shown
        int rosterSize = 0;                                     // more than one item: verified
        int currentYear = 0;
        PersonalRecordExchange::ManagerSource vCardManager;    // null: nothing fetched or stored
        std::function<void(QWidget* parent)> changePassword;    // the password change, when present
    };
    SelfInfoDlg(XMPPConnection& connection, Setup setup, QWidget* parent);
    ~SelfInfoDlg() override;

    // Shows a record as a received vCard does.
    void showRecord(const PersonalRecord& record);
    // The record as the fields hold it now.
    PersonalRecord currentRecord() const;

    void accept() override;

private:
    QString text(const char* key) const;
    void showWorkNumberLabel(int userType);
    void tell(const std::string& key);

    Setup setup_;
    std::shared_ptr<PersonalRecordExchange> exchange_;
    QLineEdit* userName_;
    QLineEdit* name_;
    QRadioButton* male_;
    QRadioButton* female_;
    QComboBox* userType_;
    QComboBox* year_;
    QComboBox* month_;
    QComboBox* day_;
    QLabel* workNumberLabel_;
    QLineEdit* workNumber_;
    QLineEdit* address_;
    QLineEdit* telephone_;
    QLineEdit* email_;
    QLineEdit* verify_;
};

}  // namespace mirvale
