#include "app/remark_editor.h"

#include "record/codepage.h"
#include "record/ecg_record.h"
#include "record/record_file.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include <functional>
#include <utility>

namespace mirvale {

namespace {

QString qs(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// Refuses an edit of the remark that would not be stored whole: the record keeps at most
// `capacity()` bytes of the text in code page 936 (a Chinese character takes two).
class RemarkValidator : public QValidator {
public:
    RemarkValidator(std::function<std::size_t()> capacity, QObject* parent)
        : QValidator(parent), capacity_(std::move(capacity))
    {
    }
    State validate(QString& input, int&) const override
    {
        return encodeCodePage(input.toStdString(), "CP936").size() <= capacity_() ? Acceptable : Invalid;
    }

private:
    std::function<std::size_t()> capacity_;
};

}  // namespace

RemarkEditor::RemarkEditor(EcgRecord& record, QLineEdit* editor, QLineEdit* saved, QPushButton* tick, QObject* parent)
    : QObject(parent), record_(record), editor_(editor), saved_(saved), tick_(tick)
{
    // The saved remark is shown as text, in the text colour; a click on it goes to the window,
    // which opens the editor.
    saved_->setReadOnly(true);
    saved_->setFocusPolicy(Qt::NoFocus);
    saved_->setAttribute(Qt::WA_TransparentForMouseEvents);
    editor_->setVisible(false);
    tick_->setText(QStringLiteral("\u221A"));
    tick_->setVisible(false);
    editor_->setValidator(new RemarkValidator(
        [this] { return remarkCapacity(record_.isOpen && hasPatientId(record_.header)); }, editor_));
    editor_->installEventFilter(this);
    connect(tick_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(editor_, &QLineEdit::editingFinished, this, [this] {
        if (!editor_->isHidden() && !editor_->hasFocus())
            editorLeft();
    });
}

void RemarkEditor::start()
{
    editor_->setVisible(true);
    saved_->setVisible(false);
    tick_->setVisible(true);
    editor_->setFocus();
}

void RemarkEditor::showStored()
{
    editor_->setVisible(false);
    editor_->setText(qs(record_.isOpen ? record_.remark : std::string()));
    saved_->setText(qs(record_.isOpen ? record_.remark : std::string()));
    saved_->setVisible(true);
}

void RemarkEditor::cancel()
{
    if (editor_->isHidden() && tick_->isHidden())
        return;
    if (!editor_->isHidden())
        typed_ = editor_->text().toStdString();
    showStored();
    tick_->setVisible(false);
}

void RemarkEditor::editorLeft()
{
    // The tick stays, so a click on it still saves what was typed.
    typed_ = editor_->text().toStdString();
    showStored();
}

void RemarkEditor::confirm()
{
    // The editor may have lost the focus on the way to the tick: its text was kept then.
    if (!editor_->isHidden())
        typed_ = editor_->text().toStdString();
    if (record_.isOpen && record_.setRemark(typed_)) {
        saved_->setText(qs(record_.remark));
        editor_->setText(qs(record_.remark));
    }
    editor_->setVisible(false);
    saved_->setVisible(true);
    tick_->setVisible(false);
    emit closed();
}

void RemarkEditor::showRemark(const std::string& remark)
{
    saved_->setText(qs(remark));
    editor_->setText(qs(remark));
    typed_ = remark;
}

bool RemarkEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != editor_ || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    // Enter stores the remark as the tick does; Escape puts the stored one back.
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        confirm();
        return true;
    }
    if (key == Qt::Key_Escape) {
        cancel();
        emit closed();
        return true;
    }
    return false;
}

}  // namespace mirvale
