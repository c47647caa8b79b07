#pragma once
// Texts in the main window's fixed places: the layout gives each control a fixed size made for
// compact system fonts, and a text that does not fit is set in a smaller size rather than cut.

class QLabel;
class QWidget;

namespace mirvale {

// One line: the window's font, made smaller (down to 7 points) until the text fits the width.
void fitText(QWidget* control);

// A word-wrapping label whose text must be read whole (the rhythm verdict, the advice): the
// window's font, made smaller (down to 6 points) until the wrapped lines fit the label.
void fitWrappedText(QLabel* label);

}  // namespace mirvale
