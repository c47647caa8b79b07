#pragma once
// The start-up warning dialog: shows the usage agreement of the current language. Accepting
// it stores the "do not show again" choice; declining it (Escape or the close box) ends the
// program, which the main window does when it receives declined().

#include <QDialog>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace mirvale {

class CMirvaleApp;

// A QDialog. "Warnning" (in the class, the file name and the dictionary keys "warnning" and
// "notWarnningMore") is the dialog's own spelling and is kept on purpose.
class ECG_Warnning_Dlg : public QDialog {
    Q_OBJECT
public:
    explicit ECG_Warnning_Dlg(CMirvaleApp& app, QWidget* parent = nullptr);

    void accept() override;
    void reject() override;

signals:
    // The user declined the agreement; nothing has been written.
    void declined();

private:
    CMirvaleApp& app_;
    QPlainTextEdit* text_ = nullptr;    // c1142
    QCheckBox* notAgain_ = nullptr;     // c1021
    QPushButton* agree_ = nullptr;      // c1
    QLabel* warning_ = nullptr;         // c1032, kept hidden
};

}  // namespace mirvale
