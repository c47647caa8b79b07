#pragma once
// The remark beside the user name: the stored remark is shown as read-only text; a click on it
// opens an editor in its place and a tick that stores what was typed. Enter stores as the tick
// does, Escape puts the stored remark back. An edit the record could not store whole is refused
// as it is typed. The window places the three controls and hands them over.

#include <QObject>

#include <string>

class QLineEdit;
class QPushButton;

namespace mirvale {

class EcgRecord;

class RemarkEditor : public QObject {
    Q_OBJECT
public:
    // `editor` is the line the user types in, `saved` the stored remark shown as text, `tick`
    // the button that stores. All three stay the caller's widgets.
    RemarkEditor(EcgRecord& record, QLineEdit* editor, QLineEdit* saved, QPushButton* tick, QObject* parent = nullptr);

    // A click on the stored remark: the editor takes its place and the focus.
    void start();
    // A click elsewhere or another record: the stored remark is shown again; what was typed is
    // kept for the tick only while the editor was open.
    void cancel();
    // The tick, or Enter in the editor: what was typed goes into the record.
    void confirm();
    // A record was opened (or failed to open): `remark` is shown everywhere and is what the tick
    // stores until something is typed.
    void showRemark(const std::string& remark);

signals:
    // The editor was closed from the keyboard or by the tick: the focus belongs elsewhere now.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void editorLeft();
    void showStored();

    EcgRecord& record_;
    QLineEdit* editor_;
    QLineEdit* saved_;
    QPushButton* tick_;
    std::string typed_;  // what the tick stores: kept when the editor loses the focus
};

}  // namespace mirvale
