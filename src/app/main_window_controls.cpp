/*
 * Creates every control of the main window as a child of the content widget. Each is placed at the
 * rectangle the layout gives its ControlId and stored in controls_ for the typed accessors. retext
 * sets the language-dependent texts and tooltips through a lookup. showModel copies the display
 * model's state into labels, buttons and the page slider, fits texts to their boxes, and calls
 * applyResultColours for the advice and warning colours. The accessors cast without checking, so
 * each id must be asked for as the type it was made with.
 */
#include "app/main_window_controls.h"

#include "app/mou_mse_tree_ctrl.h"
#include "app/text_fit.h"
#include "app/tree_ctrl_ex.h"
#include "app/window_widgets.h"
#include "display/display_model.h"
#include "display/screen_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <initializer_list>
#include <utility>

namespace mirvale {

using enum ControlId;

namespace {

QString qs(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

}  // namespace

MainWindowControls::MainWindowControls(QWidget* content, const MainWindowLayout& layout, DisplayModel& model,
                                       bool english)
    : content_(content)
{
    // Made in the order the window stacks them: a later control lies above an earlier one.
    const auto place = [&](ControlId id, QWidget* w) {
        // Object names are "c" followed by the control's number, e.g. c7 for control number 7.
        w->setObjectName(QStringLiteral("c%1").arg(controlNumber(id)));
        // at() throws std::out_of_range when the layout has no rectangle for the id, so every
        // placed id needs one.
        const ControlRect& r = layout.controls.at(id);
        w->setGeometry(r.x, r.y, r.width, r.height);
        controls_[id] = w;
        return w;
    };
    traceArea_ = new TraceAreaWidget(model, content);
    place(TraceArea, traceArea_);
    zoomPanel_ = new ZoomPanelWidget(model, content);
    place(ZoomPanel, zoomPanel_);
    explorer_ = new CMouMseTreeCtrl(content);
    place(ExplorerTree, explorer_);
    const auto rect = [](const ControlRect& r) { return QRect(r.x, r.y, r.width, r.height); };
    // The explorer gets both a wide and a narrow rectangle besides its placed geometry.
    explorer_->setRectangles(rect(layout.explorerWide), rect(layout.explorerNarrow));
    records_ = new CTreeCtrlEx(content);
    place(RecordsTree, records_);

    // Hidden until showModel finds an open recording.
    place(PageSlider, new QSlider(Qt::Horizontal, content))->setVisible(false);
    const auto offsetSlider = [&](ControlId id, int range, int position) {
        auto* s = static_cast<QSlider*>(place(id, new QSlider(Qt::Vertical, content)));
        s->setInvertedAppearance(true);  // position 0 at the top, as the offsets count downward
        // The slider ranges over the trace or panel height and starts at the offset stored in the
        // settings.
        s->setRange(0, range);
        s->setValue(position);
    };
    offsetSlider(TraceOffset, model.layout().traceHeight, model.settings().traceOffset);
    offsetSlider(PanelOffset, model.layout().panelHeight, model.settings().panelOffset);

    for (const ControlId id : {OpenButton, PreviousPage, NextPage, PngButton, PrintButton, PreviousMark, NextMark,
                               SettingsButton, LoginButton, MainsButton, RemarkTick, ExportButton, OverviewButton})
        place(id, new QPushButton(content));
    // Previous page, Next page and Print show drawn icons; retext gives them tooltips only, no
    // text.
    button(PreviousPage)->setIcon(drawnIcon('<'));
    button(NextPage)->setIcon(drawnIcon('>'));
    button(PrintButton)->setIcon(drawnIcon('p'));
    button(SettingsButton)->setVisible(false);
    // The Mains button's caption comes from the settings here, not from retext.
    button(LoginButton)->setEnabled(false);  // until the update check finds the server
    button(MainsButton)->setText(QString::fromLatin1(mainsCaption(model.settings().mains50Hz)));
    // The page and mark buttons stay disabled until showModel enables them from the model.
    for (const ControlId id : {PreviousPage, NextPage, PreviousMark, NextMark})
        button(id)->setEnabled(false);
    // The page-position label is not placed through place, so it is not in controls_: the
    // accessors and the fitting loop in showModel never reach it.
    pagePosition_ = new QLabel(content);
    pagePosition_->setObjectName(QStringLiteral("pagePosition"));
    pagePosition_->setGeometry(layout.pagePosition.x, layout.pagePosition.y, layout.pagePosition.width,
                               layout.pagePosition.height);

    place(LanguageBox, new QComboBox(content));
    // Index 0 is English and index 1 is Chinese, matching the english flag below.
    combo(LanguageBox)->addItems({QStringLiteral("English"), QStringLiteral("简体中文")});
    combo(LanguageBox)->setCurrentIndex(english ? 0 : 1);
    place(GainBox, new QComboBox(content));
    for (const char* row : kGainRowTexts)
        combo(GainBox)->addItem(QString::fromLatin1(row));
    // The stored indices select rows of kGainRowTexts and kSpeedRowTexts, so they must lie within
    // those tables.
    combo(GainBox)->setCurrentIndex(model.settings().gainIndex);
    place(SpeedBox, new QComboBox(content));
    for (const char* row : kSpeedRowTexts)
        combo(SpeedBox)->addItem(QString::fromLatin1(row));
    combo(SpeedBox)->setCurrentIndex(model.settings().speedIndex);

    for (const ControlId id : {GainLabel, SpeedLabel, UserNameLabel, HelpLabel, RecordDateTime, Total, CurrentDisplay,
                               HeartRate, PowerLineLabel, Lead, SampleRate, Mark, FilterBand, Result, TemplateMatch,
                               RhythmVerdict, Advice, ResultWarning, RemarkLabel}) {
        auto* l = new QLabel(content);
        // Plain text keeps dictionary or record text from being read as rich text.
        l->setTextFormat(Qt::PlainText);
        place(id, l);
    }
    // Auto-fill lets the palette's Window colour set in applyResultColours paint the label's
    // background.
    label(Advice)->setAutoFillBackground(true);
    label(ResultWarning)->setAutoFillBackground(true);
    label(RemarkLabel)->setWordWrap(true);
    label(RhythmVerdict)->setWordWrap(true);
    label(Advice)->setWordWrap(true);
    place(PowerLineFilter, new QCheckBox(content));
    place(Invert, new QCheckBox(content));
    place(UserName, new QLineEdit(content));
    place(SavedRemark, new QLineEdit(content));
    place(RemarkEdit, new QLineEdit(content));
}

// static_cast does no type check, and at() throws for an id that was never placed.
QPushButton* MainWindowControls::button(ControlId id) const { return static_cast<QPushButton*>(controls_.at(id)); }
QLabel* MainWindowControls::label(ControlId id) const { return static_cast<QLabel*>(controls_.at(id)); }
QComboBox* MainWindowControls::combo(ControlId id) const { return static_cast<QComboBox*>(controls_.at(id)); }
QCheckBox* MainWindowControls::check(ControlId id) const { return static_cast<QCheckBox*>(controls_.at(id)); }
QSlider* MainWindowControls::slider(ControlId id) const { return static_cast<QSlider*>(controls_.at(id)); }
QLineEdit* MainWindowControls::edit(ControlId id) const { return static_cast<QLineEdit*>(controls_.at(id)); }

void MainWindowControls::retext(const TextLookup& lookup)
{
    // The lookup returns UTF-8, converted to QString for each control.
    const auto text = [&lookup](const char* key) { return qs(lookup(key)); };
    for (const auto& [id, key] : std::initializer_list<std::pair<ControlId, const char*>>{
             {OpenButton, "open"}, {PngButton, "PNG"}, {SettingsButton, "setting"}, {LoginButton, "link"},
             {PreviousMark, "prevMark"}, {NextMark, "nextMark"}, {ExportButton, "export"},
             {OverviewButton, "overview"}})
        button(id)->setText(text(key));
    for (const auto& [id, key] : std::initializer_list<std::pair<ControlId, const char*>>{
             {UserNameLabel, "userName"}, {RemarkLabel, "mremark"}, {GainLabel, "gain"}, {SpeedLabel, "speed"},
             // "resultWarnning": the dictionaries' own key, spelt as they spell it.
             {ResultWarning, "resultWarnning"},
             {HelpLabel, "help"}, {PowerLineLabel, "PLI"}})
        label(id)->setText(text(key));
    button(ExportButton)->setToolTip(text("exportTitle"));
    check(Invert)->setText(text("invert"));
    check(PowerLineFilter)->setText(text("removePLI"));
    button(PreviousPage)->setToolTip(text("tipPrevPage"));
    button(NextPage)->setToolTip(text("tipNextPage"));
    button(PrintButton)->setToolTip(text("tipPrint"));
}

void MainWindowControls::showModel(const DisplayModel& model, const TextLookup& text)
{
    const bool open = model.hasRecord();
    const RecordTexts& r = model.recordTexts();
    label(RecordDateTime)->setText(qs(text("recordDateTime") + r.recordDateTimeText));
    label(Total)->setText(qs(text("total") + r.totalText));
    label(SampleRate)->setText(qs(text("sampleRate") + r.sampleRateText));
    // The mark part is added only while a recording is open; otherwise only the caption shows.
    label(Mark)->setText(qs(text("mark") + (open ? model.markText() : std::string())));
    label(Lead)->setText(qs(text("lead") + r.leadText));
    label(CurrentDisplay)->setText(qs(text("currentDisplay") + model.currentDisplayText()));
    const ResultTexts results = model.resultTexts();
    // Analysis results show only after the analysis ran on an open record; otherwise the captions
    // show with no values.
    if (open && model.paint().ran) {
        label(HeartRate)->setText(qs(results.heartRate));
        label(FilterBand)->setText(qs(results.band));
        label(Result)->setText(qs(results.result));
        label(TemplateMatch)->setText(qs(results.corTmpl));
        label(RhythmVerdict)->setText(qs(results.rhythm));
        label(Advice)->setText(qs(results.advice));
    } else {
        // "HR" followed by the full-width colon U+FF1A.
        label(HeartRate)->setText(QStringLiteral("HR\uFF1A"));
        label(FilterBand)->setText(qs(text("filterrange")));
        label(Result)->setText(qs(text("result")));
        label(TemplateMatch)->setText(QStringLiteral(" "));
        label(RhythmVerdict)->setText(qs(text("RhythmAnalysis1")));
        label(Advice)->setText(qs(text("UserMes1")));
    }
    applyResultColours(model);

    button(PreviousPage)->setEnabled(model.previousEnabled());
    button(NextPage)->setEnabled(model.nextEnabled());
    button(PreviousMark)->setEnabled(model.previousMarkEnabled());
    button(NextMark)->setEnabled(model.nextMarkEnabled());
    // The two wrapped labels are fitted as wrapped text. Other labels, check boxes, combo boxes
    // and buttons are fitted on one line; sliders, edits and trees are left as they are.
    for (const auto& [id, control] : controls_)
        if (id == RhythmVerdict || id == Advice)
            fitWrappedText(label(id));
        else if (qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control) ||
                 qobject_cast<QComboBox*>(control) || qobject_cast<QPushButton*>(control))
            fitText(control);
    // Shown one-based: position 0 of maximum 9 fills the text's placeholders with 1 and 10.
    pagePosition_->setText(open ? qs(text("pagePosition"))
                                      .arg(model.sliderPosition() + 1)
                                      .arg(model.sliderMaximum() + 1)
                                : QString());
    auto* pageSlider = slider(PageSlider);
    pageSlider->setVisible(open);
    // Blocks the slider's signals while its range and value change, so these programmatic changes
    // do not reach handlers connected to valueChanged.
    const QSignalBlocker quiet(pageSlider);
    // The model's maximum and position are cast to int for the slider.
    pageSlider->setRange(0, static_cast<int>(model.sliderMaximum()));
    pageSlider->setValue(static_cast<int>(model.sliderPosition()));
}

void MainWindowControls::applyResultColours(const DisplayModel& model)
{
    // The advice and the warning under it take the colours of the rhythm found.
    const auto colours = adviceColours(model.paint().ran ? model.analysis().rhythmClass : 0,
                                       model.paint().clustering.manyClusters);
    for (const ControlId id : {Advice, ResultWarning}) {
        // Each label starts from the content's palette, so colours from an earlier result are
        // dropped when no colours apply now.
        QPalette palette = content_->palette();
        if (colours) {
            palette.setColor(QPalette::Window, colours->first);
            palette.setColor(QPalette::WindowText, colours->second);
        }
        label(id)->setPalette(palette);
    }
}

}  // namespace mirvale
