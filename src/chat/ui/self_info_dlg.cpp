/*
 * Builds the personal-information dialog, fills it from the own vCard and saves it back. The
 * constructor creates the fields, lays them out as labelled grid rows and leaves date of birth and
 * role unselected; when a vCard manager is given it creates a PersonalRecordExchange that fetches
 * the own bare JID's record and calls showRecord with it. currentRecord reads the fields back, and
 * accept checks that record with firstProblem, stores the role with setSavedUserType, hands the
 * record to the exchange and closes. The destructor stops the exchange, whose callback refers to
 * this dialog.
 */
#include "chat/ui/self_info_dlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

namespace mirvale {

namespace {

// fromStdString reads the bytes as UTF-8, the encoding of the dictionary and of the records.
QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

void fill(QComboBox* box, const std::vector<std::string>& entries)
{
    // Entries keep the vector's order, so box indices equal vector indices.
    for (const std::string& entry : entries)
        box->addItem(qs(entry));
}

// Selects the entry with this text; nothing when there is none.
void selectText(QComboBox* box, const std::string& text)
{
    // findText gives -1 for text that is not in the box, so unknown text clears the selection just
    // as empty text does.
    box->setCurrentIndex(text.empty() ? -1 : box->findText(qs(text)));
}

std::string currentText(const QComboBox* box)
{
    // An unselected box gives an empty string, which is how an unchosen date part reaches the
    // record.
    return box->currentIndex() < 0 ? std::string() : box->currentText().toStdString();
}

}  // namespace

SelfInfoDlg::SelfInfoDlg(XMPPConnection& connection, Setup setup, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup)), userName_(new QLineEdit(this)), name_(new QLineEdit(this)),
      male_(new QRadioButton(this)), female_(new QRadioButton(this)), userType_(new QComboBox(this)),
      year_(new QComboBox(this)), month_(new QComboBox(this)), day_(new QComboBox(this)),
      workNumberLabel_(new QLabel(this)), workNumber_(new QLineEdit(this)), address_(new QLineEdit(this)),
      telephone_(new QLineEdit(this)), email_(new QLineEdit(this)), verify_(new QLineEdit(this))
{
    // The fixed object names let each widget be found with findChild.
    setObjectName(QStringLiteral("SelfInfoDlg"));
    setWindowTitle(text("nselfInfo"));
    userName_->setObjectName(QStringLiteral("c1142"));
    name_->setObjectName(QStringLiteral("c1206"));
    male_->setObjectName(QStringLiteral("c1207"));
    female_->setObjectName(QStringLiteral("c1208"));
    userType_->setObjectName(QStringLiteral("c1209"));
    year_->setObjectName(QStringLiteral("c1211"));
    month_->setObjectName(QStringLiteral("c1212"));
    day_->setObjectName(QStringLiteral("c1213"));
    workNumberLabel_->setObjectName(QStringLiteral("c1219"));
    workNumber_->setObjectName(QStringLiteral("c1218"));
    address_->setObjectName(QStringLiteral("c1138"));
    telephone_->setObjectName(QStringLiteral("c1222"));
    email_->setObjectName(QStringLiteral("c1224"));
    verify_->setObjectName(QStringLiteral("c1230"));

    // The user name is only shown; currentRecord never reads it back.
    userName_->setReadOnly(true);
    userName_->setText(qs(setup_.userName));
    verify_->setReadOnly(true);
    // Digits only; the empty text also passes, since the pattern allows zero digits.
    telephone_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    male_->setText(text("nmale"));
    female_->setText(text("nfemale"));
    auto* sexGroup = new QButtonGroup(this);
    sexGroup->addButton(male_);
    sexGroup->addButton(female_);
    // The sex is always set, unlike the date and the role; currentRecord reads only male_, so this
    // default saves as female.
    female_->setChecked(true);

    // Neither the date of birth nor the role is preset: a default saved unread would claim a
    // birth date and a role the user never chose, and a verified role cannot be changed later.
    fill(year_, birthYears(setup_.currentYear));
    fill(month_, twoDigitNumbers(12));
    fill(day_, twoDigitNumbers(31));
    // Index 0 is doctor and 1 patient; that index is what the record stores as userType.
    userType_->addItem(text("doctor"));
    userType_->addItem(text("patient"));
    // addItem on an empty box selects the first item, so each box is cleared only after it is
    // filled.
    for (QComboBox* box : {year_, month_, day_, userType_})
        box->setCurrentIndex(-1);
    workNumberLabel_->setText(text("license"));

    // An account the service has verified has contacts besides the service account; its role
    // is settled.
    const bool verified = setup_.rosterSize > 1;
    verify_->setText(text(verified ? "validatePass" : "validateNoPass"));
    userType_->setEnabled(!verified);

    auto* grid = new QGridLayout;
    int row = 0;
    // Each call puts the label in column 0 and the field in column 1 of the current row, then
    // moves row on.
    const auto addRow = [&](const char* key, QWidget* field) {
        grid->addWidget(new QLabel(text(key), this), row, 0);
        grid->addWidget(field, row++, 1);
    };
    addRow("nusername", userName_);
    addRow("nname", name_);
    auto* sex = new QWidget(this);
    auto* sexLayout = new QHBoxLayout(sex);
    sexLayout->setContentsMargins(0, 0, 0, 0);
    sexLayout->addWidget(male_);
    sexLayout->addWidget(female_);
    sexLayout->addStretch();
    addRow("nsex", sex);
    addRow("nusertype", userType_);
    auto* born = new QWidget(this);
    auto* bornLayout = new QHBoxLayout(born);
    bornLayout->setContentsMargins(0, 0, 0, 0);
    bornLayout->addWidget(year_);
    bornLayout->addWidget(new QLabel(text("nyear"), this));
    bornLayout->addWidget(month_);
    bornLayout->addWidget(new QLabel(text("nmonth"), this));
    bornLayout->addWidget(day_);
    bornLayout->addWidget(new QLabel(text("nday"), this));
    bornLayout->addStretch();
    addRow("nborn", born);
    // The work number's label is a member rather than made by addRow, as its text changes with the
    // role.
    grid->addWidget(workNumberLabel_, row, 0);
    grid->addWidget(workNumber_, row++, 1);
    addRow("naddr", address_);
    addRow("ntel", telephone_);
    addRow("nemail", email_);
    addRow("nverify", verify_);

    auto* buttons = new QDialogButtonBox(this);
    auto* save = buttons->addButton(text("nsave"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("c1"));
    auto* cancel = buttons->addButton(text("cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("c2"));
    auto* password = buttons->addButton(text("nupwd"), QDialogButtonBox::ActionRole);
    password->setObjectName(QStringLiteral("c1233"));
    // Without a changePassword callback the button stays disabled.
    password->setEnabled(static_cast<bool>(setup_.changePassword));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    // 520 pixels wide, and as high as the layout needs.
    resize(520, sizeHint().height());

    connect(buttons, &QDialogButtonBox::accepted, this, &SelfInfoDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SelfInfoDlg::reject);  // nothing is stored
    connect(password, &QPushButton::clicked, this, [this] {
        if (setup_.changePassword)
            setup_.changePassword(this);
    });
    // Changing the role relabels the work-number field at once.
    connect(userType_, &QComboBox::currentIndexChanged, this, [this](int index) { showWorkNumberLabel(index); });

    if (setup_.vCardManager) {
        // Without a vCard manager exchange_ stays null: nothing is fetched, and accept stores
        // nothing.
        exchange_ = PersonalRecordExchange::create(
            connection, setup_.vCardManager, this, [this](const PersonalRecord& record) { showRecord(record); },
            setup_.currentYear);
        exchange_->fetch(setup_.bareJid);
    }
}

SelfInfoDlg::~SelfInfoDlg()
{
    if (exchange_)
        exchange_->stop();
}

QString SelfInfoDlg::text(const char* key) const
{
    return qs(setup_.text(key));
}

void SelfInfoDlg::tell(const std::string& key)
{
    // The saved message outlives the dialog it closes.
    QWidget* owner = key == "saveSucc" && parentWidget() ? parentWidget() : this;
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), qs(setup_.text(key)), QMessageBox::Ok, owner);
    box->setObjectName(QStringLiteral("selfInfoMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void SelfInfoDlg::showWorkNumberLabel(int userType)
{
    // Doctor (0) shows the licence label; patient (1) and no selection (-1) show the insurance
    // label.
    workNumberLabel_->setText(text(userType != 0 ? "insurance" : "license"));
}

void SelfInfoDlg::showRecord(const PersonalRecord& record)
{
    address_->setText(qs(record.address));
    // Both buttons are set explicitly; unchecking one button alone would not check the other.
    male_->setChecked(record.male);
    female_->setChecked(!record.male);
    selectText(year_, record.year);
    selectText(month_, record.month);
    selectText(day_, record.day);
    // Setting the index emits currentIndexChanged only when it changes, so the label is also set
    // directly for a record with the same role.
    userType_->setCurrentIndex(record.userType);
    showWorkNumberLabel(record.userType);
    workNumber_->setText(qs(record.workNumber));
    name_->setText(qs(record.name));
    email_->setText(qs(record.email));
    telephone_->setText(qs(record.telephone));
}

PersonalRecord SelfInfoDlg::currentRecord() const
{
    PersonalRecord record;
    record.name = name_->text().toStdString();
    record.address = address_->text().toStdString();
    record.male = male_->isChecked();
    record.year = currentText(year_);
    record.month = currentText(month_);
    record.day = currentText(day_);
    // -1 when no role is chosen.
    record.userType = userType_->currentIndex();
    record.workNumber = workNumber_->text().toStdString();
    record.telephone = telephone_->text().toStdString();
    record.email = email_->text().toStdString();
    return record;
}

void SelfInfoDlg::accept()
{
    const PersonalRecord record = currentRecord();
    // firstProblem gives a dictionary key; the message is shown and the dialog stays open with its
    // input.
    if (const std::string problem = firstProblem(record); !problem.empty()) {
        tell(problem);
        return;
    }
    // The role is remembered before storing, and the message opens before the dialog closes.
    setSavedUserType(record.userType);
    if (exchange_)
        exchange_->store(record);
    tell("saveSucc");
    QDialog::accept();
}

}  // namespace mirvale
