/*
 * Builds the start-up warning dialog from dictionary texts and the agreement file for the app's
 * current language. Accepting hands the check box state to acceptStartupWarning before closing,
 * and rejecting emits declined before closing.
 */
#include "app/ecg_warnning_dlg.h"

#include "app/mirvale_app.h"
#include "app/startup_warning.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirvale {

namespace {

QString dictionaryText(const CMirvaleApp& app, const char* key)
{
    // The dictionary returns UTF-16 text, which is converted directly.
    return QString::fromStdU16String(app.text(key));
}

}  // namespace

ECG_Warnning_Dlg::ECG_Warnning_Dlg(CMirvaleApp& app, QWidget* parent) : QDialog(parent), app_(app)
{
    setObjectName("d135");
    setWindowTitle(dictionaryText(app, "protocolTitle"));

    warning_ = new QLabel(dictionaryText(app, "warnning"), this);
    warning_->setObjectName("c1032");
    // The label is created and named but never put in a layout, and it stays hidden.
    warning_->hide();

    text_ = new QPlainTextEdit(this);
    text_->setObjectName("c1142");
    text_->setReadOnly(true);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const auto file = app.home().resource(agreementFileName(app.m_language));
    text_->setPlainText(QString::fromStdString(readAgreementText(file)));

    notAgain_ = new QCheckBox(dictionaryText(app, "notWarnningMore"), this);
    notAgain_->setObjectName("c1021");

    agree_ = new QPushButton(dictionaryText(app, "agreement"), this);
    agree_->setObjectName("c1");
    agree_->setDefault(true);
    connect(agree_, &QPushButton::clicked, this, &ECG_Warnning_Dlg::accept);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(notAgain_);
    bottom->addStretch();
    bottom->addWidget(agree_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addLayout(bottom);
    resize(640, 480);
}

void ECG_Warnning_Dlg::accept()
{
    // The choice is stored before QDialog::accept, so it is written by the time exec returns.
    acceptStartupWarning(app_, notAgain_->isChecked());
    QDialog::accept();
}

void ECG_Warnning_Dlg::reject()
{
    // declined is emitted while the dialog is still open, before reject ends exec.
    emit declined();
    QDialog::reject();
}

}  // namespace mirvale
