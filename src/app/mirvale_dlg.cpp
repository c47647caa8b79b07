#include "app/mirvale_dlg.h"

#include "app/app_settings.h"
#include "app/batch_run.h"
#include "app/chat_launcher.h"
#include "app/configuration.h"
#include "app/device_intake.h"
#include "app/mirvale_app.h"
#include "app/file_browser_trees.h"
#include "app/mou_mse_tree_ctrl.h"
#include "app/qt_translation.h"
#include "app/remark_editor.h"
#include "app/report_actions.h"
#include "app/text_fit.h"
#include "app/tree_ctrl_ex.h"
#include "app/window_widgets.h"
#include "display/beat_panel.h"
#include "display/screen_widgets.h"
#include "device/ui/update_check_ui.h"
#include "device/recorder_card.h"
#include "record/current_record.h"
#include "record/record_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace mirvale {

// The controls by name, throughout the window.
using enum ControlId;

namespace {

QString qs(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

}  // namespace

CMirvaleDlg::CMirvaleDlg(CMirvaleApp& app, BatchOptions options, int workRight, int workBottom, int screenHeight,
                         QString versionText)
    : app_(app),
      options_(std::move(options)),
      versionText_(std::move(versionText)),
      screenHeight_(screenHeight),
      layout_(mainWindowLayout(workRight, workBottom)),
      model_(displayLayout(layout_, screenHeight), [&app](std::string_view key) { return app.textUtf8(key); },
             versionText_.toStdString())
{
    setObjectName(QStringLiteral("c102"));
    setWindowTitle(QStringLiteral("Mirvale: ") + versionText_);
    chat_ = std::make_unique<ChatLauncher>(app_, this);
    connect(chat_.get(), &ChatLauncher::refused, this,
            [this](const QString& text) { QMessageBox::information(this, QString(), text); });
    connect(chat_.get(), &ChatLauncher::openRecordRequested, this,
            [this](const QString& path) { openRecordFromChat(std::filesystem::path(path.toStdString())); });
    // The local archive of recordings lives in the program home; a folder that cannot be made
    // only leaves the archive empty. Cards and the recorder bring recordings into it.
    const AppSettings settings(app_.home().file(kSettingsFileName));
    DeviceIntakeSettings devices;
    devices.archiveDir = app_.home().file(kArchiveFolderName);
    devices.cardRoots = settings.cardRoots();
    devices.cardFirmwareImage = app_.home().file(kCardFirmwareFile);
    devices.update = updateSettings();
    devices.recorderSocket = settings.recorderSocket().toStdString();
    devices.home = app_.home().dir();
    intake_ = std::make_unique<DeviceIntake>(std::move(devices), [this](std::string_view key) { return app_.textUtf8(key); },
                                             this);
    connect(intake_.get(), &DeviceIntake::captionChanged, this, [this](const QString& caption) { setWindowTitle(caption); });
    connect(intake_.get(), &DeviceIntake::recordingDownloaded, this,
            [this](const QString& path) { trees_->OpenRecordFile(std::filesystem::path(path.toStdString())); });
    connect(intake_.get(), &DeviceIntake::informationChanged, this, [this] { refreshInformation(); });
    chat_->setArchive(&intake_->archive());
    createControls();
    retext();
    refreshInformation();
    qApp->installEventFilter(this);
    applyQtTranslation(app_.m_language);
    addShortcuts();
}

CMirvaleDlg::~CMirvaleDlg()
{
    intake_.reset();  // cancels a running import or download and waits for it
    qApp->removeEventFilter(this);
    model_.closeRecord();
    record_.closeRecord();  // the worst rhythm level goes back into the record
}

QPushButton* CMirvaleDlg::button(ControlId id) const { return static_cast<QPushButton*>(controls_.at(id)); }
QLabel* CMirvaleDlg::label(ControlId id) const { return static_cast<QLabel*>(controls_.at(id)); }
QComboBox* CMirvaleDlg::combo(ControlId id) const { return static_cast<QComboBox*>(controls_.at(id)); }
QCheckBox* CMirvaleDlg::check(ControlId id) const { return static_cast<QCheckBox*>(controls_.at(id)); }
QSlider* CMirvaleDlg::slider(ControlId id) const { return static_cast<QSlider*>(controls_.at(id)); }
QLineEdit* CMirvaleDlg::edit(ControlId id) const { return static_cast<QLineEdit*>(controls_.at(id)); }

void CMirvaleDlg::createControls()
{
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    content_ = new DialogContent(nullptr, [this](QPoint at, Qt::MouseButton b) { contentClicked(at, b); });
    content_->setFixedSize(layout_.contentWidth, layout_.contentHeight);
    scroll_->setWidget(content_);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(scroll_);

    const auto place = [this](ControlId id, QWidget* w) {
        w->setObjectName(QStringLiteral("c%1").arg(controlNumber(id)));
        const ControlRect& r = layout_.controls.at(id);
        w->setGeometry(r.x, r.y, r.width, r.height);
        controls_[id] = w;
        return w;
    };
    traceArea_ = new TraceAreaWidget(model_, content_);
    place(TraceArea, traceArea_);
    zoomPanel_ = new ZoomPanelWidget(model_, content_);
    place(ZoomPanel, zoomPanel_);
    auto* explorer = new CMouMseTreeCtrl(content_);
    place(ExplorerTree, explorer);
    const auto rect = [](const ControlRect& r) { return QRect(r.x, r.y, r.width, r.height); };
    explorer->setRectangles(rect(layout_.explorerWide), rect(layout_.explorerNarrow));
    auto* records = new CTreeCtrlEx(content_);
    place(RecordsTree, records);
    trees_ = new FileBrowserTrees(app_, explorer, records, this);
    // The recorder card holds the stored beat template; extra places to look come from the settings.
    const std::vector<std::filesystem::path> cardRoots = intake_->cardRoots();
    model_.setTemplateCard({[cardRoots] { return FindRecorderCard(cardRoots); },
                            [this] { return edit(UserName)->text().toStdString(); }});
    trees_->setCardFinder([cardRoots]() -> std::optional<std::filesystem::path> {
        const std::filesystem::path card = FindRecorderCard(cardRoots);
        return card.empty() ? std::nullopt : std::optional(card);
    });
    connect(trees_, &FileBrowserTrees::recordChosen, this, [this](const QString& path) {
        rememberRecord();
        OpenRecordFile(std::filesystem::path(path.toStdString()));
    });
    connect(trees_, &FileBrowserTrees::recordsListed, this, [this](const QString&) {
        // The listing arrives after the start: nothing was chosen in it, so the fallback opens.
        if (!record_.isOpen && !fallbackRecord_.empty()) {
            const std::filesystem::path fallback = std::exchange(fallbackRecord_, {});
            trees_->OpenRecordFile(fallback);
        }
    });

    auto* pageSlider = static_cast<QSlider*>(place(PageSlider, new QSlider(Qt::Horizontal, content_)));
    pageSlider->setVisible(false);
    connect(pageSlider, &QSlider::valueChanged, this, [this](int value) {
        if (model_.hasRecord() && value != model_.sliderPosition()) {
            model_.sliderMoved(value);
            showModel();
        }
    });
    const auto offsetSlider = [&](ControlId id, int range, int position, auto apply) {
        auto* s = static_cast<QSlider*>(place(id, new QSlider(Qt::Vertical, content_)));
        s->setInvertedAppearance(true);  // position 0 at the top, as the offsets count downward
        s->setRange(0, range);
        s->setValue(position);
        connect(s, &QSlider::valueChanged, this, [this, apply](int v) {
            apply(v);
            traceArea_->update();
            zoomPanel_->update();
        });
    };
    offsetSlider(TraceOffset, model_.layout().traceHeight, model_.settings().traceOffset,
                 [this](int v) { model_.setTraceOffset(v); });
    offsetSlider(PanelOffset, model_.layout().panelHeight, model_.settings().panelOffset,
                 [this](int v) { model_.setPanelOffset(v); });

    for (const ControlId id : {OpenButton, PreviousPage, NextPage, PngButton, PrintButton, PreviousMark, NextMark,
                               SettingsButton, LoginButton, MainsButton, RemarkTick})
        place(id, new QPushButton(content_));
    button(PreviousPage)->setIcon(drawnIcon('<'));
    button(NextPage)->setIcon(drawnIcon('>'));
    button(PrintButton)->setIcon(drawnIcon('p'));
    button(SettingsButton)->setVisible(false);
    button(LoginButton)->setEnabled(false);  // until the update check finds the server
    connect(button(LoginButton), &QPushButton::clicked, this, [this] { rememberRecord(); OnLoginButton(); });
    connect(chat_.get(), &ChatLauncher::loginEnabledChanged, button(LoginButton), &QPushButton::setEnabled);
    button(MainsButton)->setText(QString::fromLatin1(mainsCaption(model_.settings().mains50Hz)));
    for (const ControlId id : {PreviousPage, NextPage, PreviousMark, NextMark})
        button(id)->setEnabled(false);
    pagePosition_ = new QLabel(content_);
    pagePosition_->setObjectName(QStringLiteral("pagePosition"));
    pagePosition_->setGeometry(layout_.pagePosition.x, layout_.pagePosition.y, layout_.pagePosition.width,
                               layout_.pagePosition.height);

    place(LanguageBox, new QComboBox(content_));
    combo(LanguageBox)->addItems({QStringLiteral("English"), QStringLiteral("简体中文")});
    combo(LanguageBox)->setCurrentIndex(app_.m_language == kLanguageEnglish ? 0 : 1);
    place(GainBox, new QComboBox(content_));
    for (const char* row : kGainRowTexts)
        combo(GainBox)->addItem(QString::fromLatin1(row));
    combo(GainBox)->setCurrentIndex(model_.settings().gainIndex);
    place(SpeedBox, new QComboBox(content_));
    for (const char* row : kSpeedRowTexts)
        combo(SpeedBox)->addItem(QString::fromLatin1(row));
    combo(SpeedBox)->setCurrentIndex(model_.settings().speedIndex);

    for (const ControlId id : {GainLabel, SpeedLabel, UserNameLabel, HelpLabel, RecordDateTime, Total, CurrentDisplay,
                               HeartRate, PowerLineLabel, Lead, SampleRate, Mark, FilterBand, Result, TemplateMatch,
                               RhythmVerdict, Advice, ResultWarning, RemarkLabel}) {
        auto* l = new QLabel(content_);
        l->setTextFormat(Qt::PlainText);
        place(id, l);
    }
    label(Advice)->setAutoFillBackground(true);
    label(ResultWarning)->setAutoFillBackground(true);
    label(RemarkLabel)->setWordWrap(true);
    label(RhythmVerdict)->setWordWrap(true);
    label(Advice)->setWordWrap(true);
    place(PowerLineFilter, new QCheckBox(content_));
    place(Invert, new QCheckBox(content_));
    place(UserName, new QLineEdit(content_));
    place(SavedRemark, new QLineEdit(content_));
    place(RemarkEdit, new QLineEdit(content_));
    remark_ = new RemarkEditor(record_, edit(RemarkEdit), edit(SavedRemark), button(RemarkTick), this);
    connect(remark_, &RemarkEditor::closed, this, [this] { controls_.at(RecordsTree)->setFocus(); });
    reports_ = new ReportActions(app_, model_, record_, options_.pngScale, this);
    connect(reports_, &ReportActions::warning, this, &CMirvaleDlg::warn);
    connect(reports_, &ReportActions::finished, this, [this] { controls_.at(RecordsTree)->setFocus(); });

    connect(button(OpenButton), &QPushButton::clicked, this, [this] { rememberRecord(); chooseRecordFile(); });
    connect(button(PrintButton), &QPushButton::clicked, this, [this] { rememberRecord(); reports_->printReport(); });
    connect(button(PngButton), &QPushButton::clicked, this, [this] { rememberRecord(); reports_->savePngReport(); });
    connect(button(PreviousPage), &QPushButton::clicked, this, [this] { rememberRecord(); model_.previousPage(); pageRead(); });
    connect(button(NextPage), &QPushButton::clicked, this, [this] { rememberRecord(); model_.nextPage(); pageRead(); });
    connect(button(PreviousMark), &QPushButton::clicked, this, [this] { rememberRecord(); model_.previousMark(); pageRead(); });
    connect(button(NextMark), &QPushButton::clicked, this, [this] { rememberRecord(); model_.nextMark(); pageRead(); });
    connect(combo(GainBox), &QComboBox::currentIndexChanged, this, [this](int row) {
        rememberRecord();
        model_.applyGain(row);
        showModel();
    });
    connect(combo(SpeedBox), &QComboBox::currentIndexChanged, this, [this](int row) {
        rememberRecord();
        model_.applySpeed(row);
        showModel();
    });
    connect(check(Invert), &QCheckBox::clicked, this, [this](bool on) {
        rememberRecord();
        model_.setInvert(on);
        showModel();
    });
    connect(check(PowerLineFilter), &QCheckBox::clicked, this, [this](bool on) {
        rememberRecord();
        model_.setPowerLineFilter(on);
        showModel();
    });
    connect(button(MainsButton), &QPushButton::clicked, this, [this] {
        rememberRecord();
        model_.toggleMainsFrequency();
        button(MainsButton)->setText(QString::fromLatin1(mainsCaption(model_.settings().mains50Hz)));
        showModel();
    });
    connect(combo(LanguageBox), &QComboBox::currentIndexChanged, this, [this](int entry) {
        rememberRecord();
        switchLanguage(entry);
    });
    connect(button(RemarkTick), &QPushButton::clicked, this, [this] { rememberRecord(); });
}

void CMirvaleDlg::retext()
{
    const auto text = [this](const char* key) { return QString::fromStdString(app_.textUtf8(key)); };
    for (const auto& [id, key] : std::initializer_list<std::pair<ControlId, const char*>>{
             {OpenButton, "open"}, {PngButton, "PNG"}, {SettingsButton, "setting"}, {LoginButton, "link"},
             {PreviousMark, "prevMark"}, {NextMark, "nextMark"}})
        button(id)->setText(text(key));
    for (const auto& [id, key] : std::initializer_list<std::pair<ControlId, const char*>>{
             {UserNameLabel, "userName"}, {RemarkLabel, "mremark"}, {GainLabel, "gain"}, {SpeedLabel, "speed"},
             // "resultWarnning": the dictionaries' own key, spelt as they spell it.
             {ResultWarning, "resultWarnning"},
             {HelpLabel, "help"}, {PowerLineLabel, "PLI"}})
        label(id)->setText(text(key));
    check(Invert)->setText(text("invert"));
    check(PowerLineFilter)->setText(text("removePLI"));
    button(PreviousPage)->setToolTip(text("tipPrevPage"));
    button(NextPage)->setToolTip(text("tipNextPage"));
    button(PrintButton)->setToolTip(text("tipPrint"));
    trees_->retext();
    refreshInformation();
}

void CMirvaleDlg::refreshInformation()
{
    const auto text = [this](const char* key) { return app_.textUtf8(key); };
    const bool open = model_.hasRecord();
    const RecordTexts& r = model_.recordTexts();
    label(RecordDateTime)->setText(qs(text("recordDateTime") + r.recordDateTimeText));
    label(Total)->setText(qs(text("total") + r.totalText));
    label(SampleRate)->setText(qs(text("sampleRate") + r.sampleRateText));
    label(Mark)->setText(qs(text("mark") + (open ? model_.markText() : std::string())));
    label(Lead)->setText(qs(text("lead") + r.leadText));
    label(CurrentDisplay)->setText(qs(text("currentDisplay") + model_.currentDisplayText()));
    const ResultTexts results = model_.resultTexts();
    if (open && model_.paint().ran) {
        label(HeartRate)->setText(qs(results.heartRate));
        label(FilterBand)->setText(qs(results.band));
        label(Result)->setText(qs(results.result));
        label(TemplateMatch)->setText(qs(results.corTmpl));
        label(RhythmVerdict)->setText(qs(results.rhythm));
        label(Advice)->setText(qs(results.advice));
    } else {
        label(HeartRate)->setText(QStringLiteral("HR\uFF1A"));
        label(FilterBand)->setText(qs(text("filterrange")));
        label(Result)->setText(qs(text("result")));
        label(TemplateMatch)->setText(QStringLiteral(" "));
        label(RhythmVerdict)->setText(qs(text("RhythmAnalysis1")));
        label(Advice)->setText(qs(text("UserMes1")));
    }
    applyResultColours();

    setWindowTitle(open ? qs(r.windowTitle) : QStringLiteral("Mirvale: ") + versionText_);
    button(PreviousPage)->setEnabled(model_.previousEnabled());
    button(NextPage)->setEnabled(model_.nextEnabled());
    button(PreviousMark)->setEnabled(model_.previousMarkEnabled());
    button(NextMark)->setEnabled(model_.nextMarkEnabled());
    for (const auto& [id, control] : controls_)
        if (id == RhythmVerdict || id == Advice)
            fitWrappedText(label(id));
        else if (qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control) ||
                 qobject_cast<QComboBox*>(control) || qobject_cast<QPushButton*>(control))
            fitText(control);
    pagePosition_->setText(open ? qs(text("pagePosition"))
                                      .arg(model_.sliderPosition() + 1)
                                      .arg(model_.sliderMaximum() + 1)
                                : QString());
    auto* pageSlider = slider(PageSlider);
    pageSlider->setVisible(open);
    {
        const QSignalBlocker quiet(pageSlider);
        pageSlider->setRange(0, static_cast<int>(model_.sliderMaximum()));
        pageSlider->setValue(static_cast<int>(model_.sliderPosition()));
    }
}

void CMirvaleDlg::applyResultColours()
{
    // The advice and the warning under it take the colours of the rhythm found.
    const auto colours = adviceColours(model_.paint().ran ? model_.analysis().rhythmClass : 0,
                                       model_.paint().clustering.manyClusters);
    for (const ControlId id : {Advice, ResultWarning}) {
        QPalette palette = content_->palette();
        if (colours) {
            palette.setColor(QPalette::Window, colours->first);
            palette.setColor(QPalette::WindowText, colours->second);
        }
        label(id)->setPalette(palette);
    }
}

void CMirvaleDlg::showModel()
{
    model_.paintPass();
    if (model_.hasRecord())
        trees_->SetCurrentRecordLevel(model_.worstRhythmLevel());
    refreshInformation();
    traceArea_->update();
    zoomPanel_->update();
}

bool CMirvaleDlg::OpenRecordFile(const std::filesystem::path& path)
{
    remark_->cancel();
    model_.closeRecord();
    setCurrentRecordPath(path);
    // The demo that ships with the program is shown as it is: an install may be writable.
    const RecordWrites writes = path == demoRecord_ ? RecordWrites::None : recordWritesFor(path, false);
    const bool opened = record_.openRecord(path, writes);
    if (opened) {
        fallbackRecord_.clear();
        model_.openRecord(record_);
        {
            const QSignalBlocker quiet(combo(GainBox));
            combo(GainBox)->setCurrentIndex(model_.settings().gainIndex);
        }
        edit(UserName)->setText(qs(model_.recordTexts().userName));
        remark_->showRemark(model_.recordTexts().remark);
    } else {
        edit(UserName)->clear();
        remark_->showRemark({});
    }
    showModel();
    return opened;
}

BatchOutcome CMirvaleDlg::runCommandLineBatch(const BatchWriters& writers)
{
    const BatchOutcome outcome = runBatch(options_, app_, record_, model_, writers);
    if (outcome.ran) {
        const QSignalBlocker quiet(combo(LanguageBox));
        combo(LanguageBox)->setCurrentIndex(app_.m_language == kLanguageEnglish ? 0 : 1);
        applyQtTranslation(app_.m_language);  // -E or -C names the language of Qt's own dialogs too
        retext();
        if (record_.isOpen) {
            edit(UserName)->setText(qs(model_.recordTexts().userName));
            remark_->showRemark(model_.recordTexts().remark);
        }
        showModel();
    }
    return outcome;
}

void CMirvaleDlg::switchLanguage(int entry)
{
    app_.SwitchLanguage(entry == 0 ? kLanguageEnglish : kLanguageChinese);
    applyQtTranslation(app_.m_language);
    model_.retext();
    retext();
    update();
    traceArea_->update();
    zoomPanel_->update();
}

void CMirvaleDlg::rememberRecord()
{
    const std::filesystem::path current = currentRecordPath();
    if (!current.empty())
        writeLastRecordPath(app_.lastRecordFile(), current.string());
}

void CMirvaleDlg::contentClicked(QPoint at, Qt::MouseButton button)
{
    if (button == Qt::RightButton) {
        model_.leaveSingleBeat();
        showModel();
        return;
    }
    if (button != Qt::LeftButton || !model_.hasRecord())
        return;
    const ControlRect& remark = layout_.remarkRect;
    if (remark.contains(at.x(), at.y())) {
        remark_->start();
        return;
    }
    remark_->cancel();

    const ControlRect& trace = layout_.controls.at(TraceArea);
    const ControlRect& panel = layout_.controls.at(ZoomPanel);
    if (at.x() > trace.x && at.x() < trace.right() && at.y() > trace.y && at.y() < trace.bottom()) {
        model_.clickTrace({at.x() - trace.x, at.y() - trace.y});
        showModel();
        return;
    }
    if (!model_.selection().singleBeatMode && inSelectorColumn({at.x(), at.y()}, panel.height)) {
        if (model_.clickSelector({at.x(), at.y()}))
            showModel();
        return;
    }
    if (model_.selection().singleBeatMode && inSingleBeatExit({at.x(), at.y()}, panel.width, panel.height)) {
        model_.leaveSingleBeat();
        showModel();
        return;
    }
    if (!model_.selection().singleBeatMode && inUpdateTemplateButton({at.x(), at.y()}, panel.height)) {
        const StoreTemplateResult stored = model_.storeTemplate();
        QMessageBox::warning(this, QString(),
                             qs(stored.messageKey.empty() ? stored.detail : app_.textUtf8(stored.messageKey)));
        showModel();
    }
}

void CMirvaleDlg::fillTreesAndReopen(const std::filesystem::path& fallback)
{
    if (record_.isOpen) {
        // Opened on the command line: shown as if chosen in the records tree.
        const std::filesystem::path opened = record_.path;
        trees_->FillExplorerTree();
        trees_->OpenRecordFile(opened);
        return;
    }
    setCurrentRecordPath({});  // a command-line file that did not open is not reopened
    // The demo is shown from a copy in the program home (and read-only), so neither listing
    // its folder nor showing it changes the file that ships with the program.
    fallbackRecord_ = workingCopy(app_.home(), fallback, "Demo");
    demoRecord_ = fallbackRecord_;
    trees_->FillExplorerTree();
}

UpdateSettings CMirvaleDlg::updateSettings() const
{
    const AppSettings settings(app_.home().file(kSettingsFileName));
    UpdateSettings update;
    update.host = settings.updateHost().toStdString();
    update.port = settings.updatePort();
    update.https = settings.updateHttps();
    update.downloadDir = app_.home().dir();
    return update;
}

void CMirvaleDlg::startUpdateCheck()
{
    const UpdateSettings update = updateSettings();
    updateCheck_ = new UpdateCheckUi(update, [this](std::string_view key) { return app_.textUtf8(key); }, this);
    // A reachable update server is what the telemedicine login needs; a site without an update
    // server but with an XMPP server signs in all the same.
    connect(updateCheck_, &UpdateCheckUi::serverReachable, chat_.get(), &ChatLauncher::serverReached);
    button(LoginButton)->setEnabled(chat_->loginEnabled());
    connect(updateCheck_, &UpdateCheckUi::versionKnown, this, [this](const QString& version) {
        versionText_ = version;
        refreshInformation();
    });
    // The new installer was handed to the desktop: the program ends so that it can be replaced.
    connect(updateCheck_, &UpdateCheckUi::installerOpened, this, [this] { close(); });
    updateCheck_->start();
}

ECG_Login* CMirvaleDlg::loginDialog() const
{
    return chat_->loginDialog();
}

void CMirvaleDlg::OnLoginButton()
{
    chat_->openLogin();
}

void CMirvaleDlg::startCardWatch()
{
    intake_->startCardWatch();
}

void CMirvaleDlg::startRecorderWatch()
{
    intake_->startRecorderWatch();
}

RecorderUi* CMirvaleDlg::recorderUi() const
{
    return intake_->recorderUi();
}

void CMirvaleDlg::chooseRecordFile()
{
    // The dialog starts in the folder of the open recording.
    const std::filesystem::path current = currentRecordPath();
    const QString start = current.empty() ? QStringLiteral("*.ECG")
                                          : qs((current.parent_path() / "*.ECG").string());
    const QString path = QFileDialog::getOpenFileName(this, QString(), start,
                                                      QStringLiteral("ECG Files (*.ECG);;All Files (*)"));
    if (!path.isEmpty())
        openChosenRecord(std::filesystem::path(path.toStdString()));
}

bool CMirvaleDlg::openChosenRecord(const std::filesystem::path& path)
{
    if (!isRecordFile(path)) {
        warn(qs(app_.textUtf8("notRecording")) + qs(path.filename().string()));
        return false;
    }
    trees_->OpenRecordFile(path);
    return true;
}

void CMirvaleDlg::openRecordFromChat(const std::filesystem::path& path)
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    openChosenRecord(path);
}

void CMirvaleDlg::warn(const QString& text)
{
    QMessageBox::warning(this, QString(), text);
}

void CMirvaleDlg::pageRead()
{
    showModel();
    // After a page read the arrows page again, whichever control was clicked for it.
    controls_.at(RecordsTree)->setFocus();
}

void CMirvaleDlg::addShortcuts()
{
    const auto add = [this](QKeySequence keys, Qt::ShortcutContext context, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(context);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    // F1 works whenever the program runs, also from its other windows.
    add(QKeySequence(Qt::Key_F1), Qt::ApplicationShortcut, [this] { reports_->showHelp(); });
    add(QKeySequence::Open, Qt::WindowShortcut, [this] { rememberRecord(); chooseRecordFile(); });
    add(QKeySequence::Print, Qt::WindowShortcut, [this] { rememberRecord(); reports_->printReport(); });
    add(QKeySequence::Save, Qt::WindowShortcut, [this] { rememberRecord(); reports_->savePngReport(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Q), Qt::WindowShortcut, [this] { close(); });
    const auto page = [this](auto move) {
        return [this, move] {
            if (!model_.hasRecord())
                return;
            rememberRecord();
            move();
            pageRead();
        };
    };
    add(QKeySequence(Qt::Key_PageUp), Qt::WindowShortcut, page([this] { model_.previousPage(); }));
    add(QKeySequence(Qt::Key_PageDown), Qt::WindowShortcut, page([this] { model_.nextPage(); }));
    add(QKeySequence(Qt::Key_Home), Qt::WindowShortcut, page([this] { model_.sliderMoved(0); }));
    add(QKeySequence(Qt::Key_End), Qt::WindowShortcut, page([this] { model_.sliderMoved(model_.sliderMaximum()); }));
}

bool CMirvaleDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this || qobject_cast<QLineEdit*>(widget))
        return QWidget::eventFilter(watched, event);
    // The arrows page and move through the records, whichever control has the focus: the key
    // goes to the page slider or the records tree and never changes a drop-down or a slider.
    QWidget* target = nullptr;
    if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)
        target = slider(PageSlider);
    else if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)
        target = controls_.at(RecordsTree);
    if (!target || widget == target)
        return QWidget::eventFilter(watched, event);
    if (target->isVisible()) {
        target->setFocus();
        QKeyEvent forwarded(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat());
        QCoreApplication::sendEvent(target, &forwarded);
    }
    return true;
}

void CMirvaleDlg::closeEvent(QCloseEvent* event)
{
    // Every transfer ends now, whatever the network does, so the program can end at once.
    intake_->close();
    if (updateCheck_)
        updateCheck_->cancel();
    rememberRecord();
    // A session still running ends before the history store closes.
    chat_->endSession();
    model_.closeRecord();
    record_.closeRecord();
    event->accept();
}

}  // namespace mirvale
