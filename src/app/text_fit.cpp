/*
 * Shrinks a control's font in half-point steps, starting from the parent widget's font (or its own
 * font when it has no parent), until its text fits the control's fixed size.
 */
#include "app/text_fit.h"

#include <QFontMetrics>
#include <QLabel>

namespace mirvale {

namespace {

QFont windowFont(const QWidget* control)
{
    return control->parentWidget() ? control->parentWidget()->font() : control->font();
}

}  // namespace

void fitText(QWidget* control)
{
    QFont font = windowFont(control);
    // The font is reset to full size first, so a text that has become shorter grows back instead
    // of keeping an earlier shrink.
    control->setFont(font);
    while (control->sizeHint().width() > control->width() && font.pointSizeF() > 7.0) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        control->setFont(font);
    }
}

void fitWrappedText(QLabel* label)
{
    QFont font = windowFont(label);
    const auto fits = [label](const QFont& f) {
        const QRect needed =
            QFontMetrics(f).boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, label->text());
        return needed.width() <= label->width() && needed.height() <= label->height();
    };
    while (!fits(font) && font.pointSizeF() > 6.0)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
}

}  // namespace mirvale
