/*
 * Runs the main window: it owns the record, the display model and the control set, and wires the
 * helpers (trees, remark editor, reports, import, exports, overview, chat, device intake, update
 * check) to them through Qt signals. Most user actions first store the current record's path with
 * rememberRecord, then change the model and call showModel. showModel repaints, hands further
 * pages to a background worker, sets the records tree's rhythm level, refreshes the information
 * column and title, and lets the overview follow. Recordings of the EcgFile format open through
 * OpenRecordFile; other formats go to the import, which hands back an in-memory record to
 * showInMemory. An application-wide event filter sends arrow keys to the page slider or the
 * records tree, and the destructor and closeEvent stop background work before the model and record
 * close.
 */
#include "app/mirvale_dlg.h"

#include "app/app_settings.h"
#include "app/batch_run.h"
#include "app/chat_launcher.h"
#include "app/configuration.h"
#include "app/device_intake.h"
#include "app/export_actions.h"
#include "app/file_browser_trees.h"
#include "app/main_window_controls.h"
#include "app/mirvale_app.h"
#include "app/overview_launcher.h"
#include "app/qt_translation.h"
#include "app/recording_import.h"
#include "app/remark_editor.h"
#include "app/report_actions.h"
#include "app/window_widgets.h"
#include "display/screen_widgets.h"
#include "device/ui/update_check_ui.h"
#include "device/recorder_card.h"
#include "record/current_record.h"
#include "record/record_file.h"
#include "ui_thread/ui_thread.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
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

// Dictionary and record texts are UTF-8, so this conversion is used for every caption shown from
// them.
QString qs(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

}  // namespace

// model_ is given displayLayout(layout_, screenHeight), so layout_ has to be ready before it. The
// model's text lookup captures the application by reference, so it sees the dictionary of whatever
// language is current when it is called.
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
    // The chat launcher comes first. It is handed the intake's archive further down, once intake_
    // exists.
    chat_ = std::make_unique<ChatLauncher>(app_, this);
    connect(chat_.get(), &ChatLauncher::refused, this,
            [this](const QString& text) { QMessageBox::information(this, QString(), text); });
    connect(chat_.get(), &ChatLauncher::openRecordRequested, this,
            [this](const QString& path) { openRecordFromChat(std::filesystem::path(path.toStdString())); });
    // The intake's settings are read from the settings file in the program home each time the
    // window is built.
    intake_ = std::make_unique<DeviceIntake>(
        deviceIntakeSettingsFrom(AppSettings(app_.home().file(kSettingsFileName)), app_.home()),
        [this](std::string_view key) { return text(key); }, this);
    connect(intake_.get(), &DeviceIntake::captionChanged, this, [this](const QString& caption) { setWindowTitle(caption); });
    // A downloaded recording is opened through the trees, so it is shown as if it had been chosen
    // in the records tree.
    connect(intake_.get(), &DeviceIntake::recordingDownloaded, this,
            [this](const QString& path) { trees_->OpenRecordFile(std::filesystem::path(path.toStdString())); });
    connect(intake_.get(), &DeviceIntake::informationChanged, this, [this] { refreshInformation(); });
    chat_->setArchive(&intake_->archive());
    // Controls must exist before connectControls wires them and before retext and
    // refreshInformation fill their texts.
    createControls();
    connectControls();
    retext();
    refreshInformation();
    // Installed on the whole application, so key presses to any widget pass through eventFilter
    // first, where the arrows are redirected.
    qApp->installEventFilter(this);
    // Qt's own dialogs follow the start language as well.
    applyQtTranslation(app_.m_language);
    addShortcuts();
}

// Tear-down runs in a fixed order. Background work that could still call into the model stops
// first, then the event filter goes, and the model closes before the record.
CMirvaleDlg::~CMirvaleDlg()
{
    pageAhead_.reset();  // waits for the page it may be computing; nothing reaches the model after
    intake_.reset();  // cancels a running import or download and waits for it
    qApp->removeEventFilter(this);
    model_.closeRecord();
    record_.closeRecord();  // the worst rhythm level goes back into the record
}

std::string CMirvaleDlg::text(std::string_view key) const
{
    return app_.textUtf8(key);
}

// The content widget has the layout's fixed size inside a frameless scroll area. A work area
// smaller than the layout therefore scrolls rather than squeezing the controls.
void CMirvaleDlg::createControls()
{
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Every mouse click on the content widget is handed to contentClicked, with its position in
    // content coordinates.
    content_ = new DialogContent(nullptr, [this](QPoint at, Qt::MouseButton b) { contentClicked(at, b); });
    content_->setFixedSize(layout_.contentWidth, layout_.contentHeight);
    scroll->setWidget(content_);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(scroll);
    // The language box starts on its English entry exactly when the application language is
    // English.
    controls_ = std::make_unique<MainWindowControls>(content_, layout_, model_, app_.m_language == kLanguageEnglish);
    trees_ = new FileBrowserTrees(app_, controls_->explorerTree(), controls_->recordsTree(), this);
    remark_ = new RemarkEditor(record_, controls_->edit(RemarkEdit), controls_->edit(SavedRemark), controls_->button(RemarkTick), this);
    reports_ = new ReportActions(app_, model_, record_, options_.pngScale, this);
    import_ = new RecordingImport(
        this, [this](const char* key) { return text(key); },
        [this](const std::filesystem::path& path, MemoryRecord memory) { showInMemory(path, std::move(memory)); },
        [this](const QString& message) { warn(message); });
    overview_ = new OverviewLauncher(app_, this);
    exports_ = new ExportActions(app_, model_, this);
}

void CMirvaleDlg::connectControls()
{
    // The recorder card holds the stored beat template; extra places to look come from the settings.
    const std::vector<std::filesystem::path> cardRoots = intake_->cardRoots();
    // Nothing is searched here. Each call the model makes looks for the card under the captured
    // roots, and reads the user name from its edit as it is at that moment.
    model_.setTemplateCard({[cardRoots] { return FindRecorderCard(cardRoots); },
                            [this] { return controls_->edit(UserName)->text().toStdString(); }});
    trees_->setCardFinder([cardRoots]() -> std::optional<std::filesystem::path> {
        const std::filesystem::path card = FindRecorderCard(cardRoots);
        // An empty path from FindRecorderCard means no card was found; the trees get nullopt for
        // that.
        return card.empty() ? std::nullopt : std::optional(card);
    });
    connect(trees_, &FileBrowserTrees::recordChosen, this, [this](const QString& path) {
        // The path of the record being left is stored before the new one opens.
        rememberRecord();
        OpenRecordFile(std::filesystem::path(path.toStdString()));
    });
    connect(trees_, &FileBrowserTrees::recordsListed, this, [this](const QString&) {
        // The listing arrives after the start: nothing was chosen in it, so the fallback opens.
        if (!record_.isOpen && !fallbackRecord_.empty()) {
            // std::exchange empties fallbackRecord_, so the fallback opens at most once even if
            // another listing arrives.
            const std::filesystem::path fallback = std::exchange(fallbackRecord_, {});
            trees_->OpenRecordFile(fallback);
        }
    });
    connect(controls_->slider(PageSlider), &QSlider::valueChanged, this, [this](int value) {
        // Skipping values equal to the model's position stops updates that showModel makes to the
        // slider from feeding back into sliderMoved.
        if (model_.hasRecord() && value != model_.sliderPosition()) {
            model_.sliderMoved(value);
            showModel();
        }
    });
    // The offset sliders repaint only the trace area and the zoom panel; they do not run the full
    // showModel.
    const auto offsetSlider = [this](ControlId id, auto apply) {
        connect(controls_->slider(id), &QSlider::valueChanged, this, [this, apply](int v) {
            apply(v);
            controls_->traceArea()->update();
            controls_->zoomPanel()->update();
        });
    };
    offsetSlider(TraceOffset, [this](int v) { model_.setTraceOffset(v); });
    offsetSlider(PanelOffset, [this](int v) { model_.setPanelOffset(v); });
    connect(controls_->button(LoginButton), &QPushButton::clicked, this, [this] { rememberRecord(); chat_->openLogin(); });
    // The login button's enabled state follows the chat launcher from here on.
    connect(chat_.get(), &ChatLauncher::loginEnabledChanged, controls_->button(LoginButton), &QPushButton::setEnabled);
    connect(remark_, &RemarkEditor::closed, this, [this] { controls_->control(RecordsTree)->setFocus(); });
    connect(reports_, &ReportActions::warning, this, &CMirvaleDlg::warn);
    connect(reports_, &ReportActions::finished, this, [this] { controls_->control(RecordsTree)->setFocus(); });

    connect(controls_->button(OpenButton), &QPushButton::clicked, this, [this] { rememberRecord(); chooseRecordFile(); });
    connect(controls_->button(PrintButton), &QPushButton::clicked, this, [this] { rememberRecord(); reports_->printReport(); });
    connect(controls_->button(PngButton), &QPushButton::clicked, this, [this] { rememberRecord(); reports_->savePngReport(); });
    connect(exports_, &ExportActions::warning, this, &CMirvaleDlg::warn);
    connect(exports_, &ExportActions::finished, this, [this] { controls_->control(RecordsTree)->setFocus(); });
    connect(controls_->button(ExportButton), &QPushButton::clicked, this, [this] { rememberRecord(); exports_->exportRecord(); });
    connect(controls_->button(PreviousPage), &QPushButton::clicked, this, [this] { rememberRecord(); model_.previousPage(); pageRead(); });
    connect(controls_->button(NextPage), &QPushButton::clicked, this, [this] { rememberRecord(); model_.nextPage(); pageRead(); });
    connect(controls_->button(PreviousMark), &QPushButton::clicked, this, [this] { rememberRecord(); model_.previousMark(); pageRead(); });
    connect(controls_->button(NextMark), &QPushButton::clicked, this, [this] { rememberRecord(); model_.nextMark(); pageRead(); });
    // currentIndexChanged also fires on programmatic changes, which is why showOpenedRecord blocks
    // this box's signals while it sets the gain.
    connect(controls_->combo(GainBox), &QComboBox::currentIndexChanged, this, [this](int row) {
        rememberRecord();
        model_.applyGain(row);
        showModel();
    });
    connect(controls_->combo(SpeedBox), &QComboBox::currentIndexChanged, this, [this](int row) {
        rememberRecord();
        model_.applySpeed(row);
        showModel();
    });
    connect(controls_->check(Invert), &QCheckBox::clicked, this, [this](bool on) {
        rememberRecord();
        model_.setInvert(on);
        showModel();
    });
    connect(controls_->check(PowerLineFilter), &QCheckBox::clicked, this, [this](bool on) {
        rememberRecord();
        model_.setPowerLineFilter(on);
        showModel();
    });
    connect(controls_->button(MainsButton), &QPushButton::clicked, this, [this] {
        rememberRecord();
        model_.toggleMainsFrequency();
        // The caption is rebuilt from the model after the toggle, so the button shows the
        // frequency now in effect.
        controls_->button(MainsButton)->setText(QString::fromLatin1(mainsCaption(model_.settings().mains50Hz)));
        showModel();
    });
    // Entry 0 is English and any other entry is Chinese; runCommandLineBatch sets the box the same
    // way.
    connect(controls_->combo(LanguageBox), &QComboBox::currentIndexChanged, this, [this](int entry) {
        rememberRecord();
        switchLanguage(entry);
    });
    // Here the tick only stores the record path; the remark editor was handed the same button in
    // createControls.
    connect(controls_->button(RemarkTick), &QPushButton::clicked, this, [this] { rememberRecord(); });
    connect(controls_->button(OverviewButton), &QPushButton::clicked, overview_, &OverviewLauncher::open);
    connect(overview_, &OverviewLauncher::pageChosen, this, [this](qint64 page) {
        if (!model_.hasRecord())
            return;
        rememberRecord();
        // The overview counts pages from 1 and the slider from 0: page 1 becomes slider position
        // 0.
        model_.sliderMoved(page - 1);
        showModel();
    });
}

void CMirvaleDlg::retext()
{
    controls_->retext([this](std::string_view key) { return text(key); });
    // Set after the controls' captions, with the overview shortcut written in the platform's
    // native notation.
    controls_->button(OverviewButton)->setToolTip(
        qs(text("tipOverview")) + QStringLiteral(" (%1)").arg(QKeySequence(kOverviewShortcut).toString(QKeySequence::NativeText)));
    trees_->retext();
    overview_->retext();
    refreshInformation();
}

void CMirvaleDlg::refreshInformation()
{
    controls_->showModel(model_, [this](std::string_view key) { return text(key); });
    // With no record, the title falls back to the program name and the version text.
    setWindowTitle(model_.hasRecord() ? QString::fromStdString(model_.recordTexts().windowTitle)
                                      : QStringLiteral("Mirvale: ") + versionText_);
}

void CMirvaleDlg::showModel()
{
    // The page is painted before computePagesAhead asks the model which pages to prepare next.
    model_.paintPass();
    computePagesAhead();
    // A recording of another format is in no records tree.
    if (model_.hasRecord() && record_.sourceFormat.empty())
        trees_->SetCurrentRecordLevel(model_.worstRhythmLevel());
    refreshInformation();
    controls_->traceArea()->update();
    controls_->zoomPanel()->update();
    overview_->follow(model_, record_.path);
}

void CMirvaleDlg::computePagesAhead()
{
    // With no jobs, nothing is submitted and no worker is created.
    std::vector<PageAheadJob> jobs = model_.pageAheadJobs();
    if (jobs.empty())
        return;
    // The worker is made on the first set of jobs and kept for later ones.
    if (!pageAhead_) {
        pageAhead_ = std::make_unique<PageAheadWorker>([this](PageAhead ahead) {
            // Results arrive off the UI thread. They are wrapped in a shared_ptr and passed to the
            // model only through runOnUiThread, so the model is only touched on the UI thread.
            auto shared = std::make_shared<PageAhead>(std::move(ahead));
            runOnUiThread(this, [this, shared] { model_.takePageAhead(std::move(*shared)); });
        });
    }
    pageAhead_->submit(std::move(jobs));
}

bool CMirvaleDlg::OpenRecordFile(const std::filesystem::path& path)
{
    // Other formats go to the import, which shows its result through showInMemory; the import's
    // result is returned.
    if (recordingFormatOf(path) != RecordingFormat::EcgFile)
        return import_->open(path);
    // A remark edit in progress is cancelled and the model lets go of the old record before the
    // record object reopens.
    remark_->cancel();
    model_.closeRecord();
    setCurrentRecordPath(path);
    // The demo that ships with the program is shown as it is: an install may be writable.
    const RecordWrites writes = path == demoRecord_ ? RecordWrites::None : recordWritesFor(path, false);
    const bool opened = record_.openRecord(path, writes);
    if (opened) {
        showOpenedRecord();
    } else {
        // On failure, the name and remark of the previous record are cleared. showModel still
        // runs, so the window shows the state with no record.
        controls_->edit(UserName)->clear();
        remark_->showRemark({});
    }
    showModel();
    return opened;
}

void CMirvaleDlg::showOpenedRecord()
{
    // Clearing the fallback stops a later records listing from opening the demo over this record.
    fallbackRecord_.clear();
    model_.openRecord(record_);
    {
        // The blocker keeps the gain box's change handler, and with it applyGain, from running
        // while the stored gain is shown.
        const QSignalBlocker quiet(controls_->combo(GainBox));
        controls_->combo(GainBox)->setCurrentIndex(model_.settings().gainIndex);
    }
    controls_->edit(UserName)->setText(qs(model_.recordTexts().userName));
    remark_->showRemark(model_.recordTexts().remark);
}

// Same steps as OpenRecordFile for the EcgFile format, but the data comes from the import and no
// write rule is chosen.
void CMirvaleDlg::showInMemory(const std::filesystem::path& path, MemoryRecord memory)
{
    remark_->cancel();
    model_.closeRecord();
    setCurrentRecordPath(path);
    record_.openInMemory(path, std::move(memory));
    showOpenedRecord();
    showModel();
}

BatchOutcome CMirvaleDlg::runCommandLineBatch(const BatchWriters& writers)
{
    const BatchOutcome outcome = runBatch(options_, app_, record_, model_, writers);
    if (outcome.ran) {
        // Blocked, so the language box's handler does not run. That handler would call
        // switchLanguage and store the batch language as the user's choice.
        const QSignalBlocker quiet(controls_->combo(LanguageBox));
        // Index 0 is English and 1 is Chinese, the same order switchLanguage reads.
        controls_->combo(LanguageBox)->setCurrentIndex(app_.m_language == kLanguageEnglish ? 0 : 1);
        applyQtTranslation(app_.m_language);  // -E or -C names the language of Qt's own dialogs too
        retext();
        if (record_.isOpen) {
            controls_->edit(UserName)->setText(qs(model_.recordTexts().userName));
            remark_->showRemark(model_.recordTexts().remark);
        }
        showModel();
    }
    return outcome;
}

// SwitchLanguage stores the choice. The model is retexted before retext, so refreshInformation
// already shows the model's texts in the new language.
void CMirvaleDlg::switchLanguage(int entry)
{
    app_.SwitchLanguage(entry == 0 ? kLanguageEnglish : kLanguageChinese);
    applyQtTranslation(app_.m_language);
    model_.retext();
    retext();
    update();
    controls_->traceArea()->update();
    controls_->zoomPanel()->update();
}

// Nothing is written when no record path is current, so the stored last record stays as it was.
void CMirvaleDlg::rememberRecord()
{
    const std::filesystem::path current = currentRecordPath();
    if (!current.empty())
        writeLastRecordPath(app_.lastRecordFile(), current.string());
}

void CMirvaleDlg::contentClicked(QPoint at, Qt::MouseButton button)
{
    // A right click leaves single-beat mode anywhere, even with no record open.
    if (button == Qt::RightButton) {
        model_.leaveSingleBeat();
        showModel();
        return;
    }
    if (button != Qt::LeftButton || !model_.hasRecord())
        return;
    const ControlRect& remark = layout_.remarkRect;
    // The remark area is tested first. A click there starts editing only for native recordings;
    // for others it does nothing.
    if (remark.contains(at.x(), at.y())) {
        // A recording of another format is shown read-only: it takes no remark.
        if (record_.sourceFormat.empty())
            remark_->start();
        return;
    }
    // Any other left click ends a remark edit in progress.
    remark_->cancel();

    const ControlRect& trace = layout_.controls.at(TraceArea);
    const ControlRect& panel = layout_.controls.at(ZoomPanel);
    // The bounds are strict, unlike ControlRect::contains: with the trace at x 0 and width 800,
    // clicks at x 0 and x 800 both miss. The point is passed relative to the trace area.
    if (at.x() > trace.x && at.x() < trace.right() && at.y() > trace.y && at.y() < trace.bottom()) {
        model_.clickTrace({at.x() - trace.x, at.y() - trace.y});
        showModel();
        return;
    }
    // In single-beat mode only the exit area reacts; otherwise the selector column and the
    // update-template button do. The panel sizes come from the layout.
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
                             qs(stored.messageKey.empty() ? stored.detail : text(stored.messageKey)));
        showModel();
    }
}

// A record opened from the command line is reopened through the trees, so the tree shows it.
// Otherwise the demo's working copy becomes the fallback, opened once the listing arrives.
void CMirvaleDlg::fillTreesAndReopen(const std::filesystem::path& fallback)
{
    if (record_.isOpen) {
        // Opened on the command line: shown as if chosen in the records tree.
        const std::filesystem::path opened = record_.path;
        trees_->FillExplorerTree();
        trees_->OpenRecordFile(opened);
        return;
    }
    // An empty path keeps a file that failed to open from being treated as current.
    setCurrentRecordPath({});  // a command-line file that did not open is not reopened
    // The demo is shown from a copy in the program home (and read-only), so neither listing
    // its folder nor showing it changes the file that ships with the program.
    fallbackRecord_ = workingCopy(app_.home(), fallback, "Demo");
    demoRecord_ = fallbackRecord_;
    trees_->FillExplorerTree();
}

void CMirvaleDlg::startUpdateCheck()
{
    // Each call reads the settings again and builds a new UpdateCheckUi.
    const UpdateSettings update = updateSettingsFrom(AppSettings(app_.home().file(kSettingsFileName)), app_.home());
    updateCheck_ = new UpdateCheckUi(update, [this](std::string_view key) { return text(key); }, this);
    // A reachable update server is what the telemedicine login needs; a site without an update
    // server but with an XMPP server signs in all the same.
    connect(updateCheck_, &UpdateCheckUi::serverReachable, chat_.get(), &ChatLauncher::serverReached);
    // Set from the chat's present state, because serverReachable may come only later.
    controls_->button(LoginButton)->setEnabled(chat_->loginEnabled());
    connect(updateCheck_, &UpdateCheckUi::versionKnown, this, [this](const QString& version) {
        versionText_ = version;
        refreshInformation();
    });
    // The new installer was handed to the desktop: the program ends so that it can be replaced.
    connect(updateCheck_, &UpdateCheckUi::installerOpened, this, [this] { close(); });
    updateCheck_->start();
}

void CMirvaleDlg::chooseRecordFile()
{
    // The dialog starts in the folder of the open recording.
    const std::filesystem::path current = currentRecordPath();
    // With no record open, the dialog starts with a plain "*.ECG" pattern instead of a folder.
    const QString start = current.empty() ? QStringLiteral("*.ECG")
                                          : qs((current.parent_path() / "*.ECG").string());
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), start, recordingFileFilter([this](const char* key) { return text(key); }));
    if (!path.isEmpty())
        openChosenRecord(std::filesystem::path(path.toStdString()));
}

bool CMirvaleDlg::openChosenRecord(const std::filesystem::path& path)
{
    // Other formats skip the record-file check and go straight to OpenRecordFile, which imports
    // them.
    if (recordingFormatOf(path) != RecordingFormat::EcgFile)
        return OpenRecordFile(path);
    if (!isRecordFile(path)) {
        warn(qs(text("notRecording")) + qs(path.filename().string()));
        return false;
    }
    // The recording is opened through the trees. True means it was handed to them, not that it
    // opened.
    trees_->OpenRecordFile(path);
    return true;
}

void CMirvaleDlg::openRecordFromChat(const std::filesystem::path& path)
{
    // The window is restored and brought forward before the record opens, so a request from the
    // chat is seen.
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
    controls_->control(RecordsTree)->setFocus();
}

void CMirvaleDlg::addShortcuts()
{
    const auto add = [this](QKeySequence keys, Qt::ShortcutContext context, auto action) {
        // Each shortcut is created with this window as its parent.
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(context);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    // F1 works whenever the program runs, also from its other windows.
    add(QKeySequence(Qt::Key_F1), Qt::ApplicationShortcut, [this] { reports_->showHelp(); });
    add(QKeySequence::Open, Qt::WindowShortcut, [this] { rememberRecord(); chooseRecordFile(); });
    add(QKeySequence::Print, Qt::WindowShortcut, [this] { rememberRecord(); reports_->printReport(); });
    add(QKeySequence::Save, Qt::WindowShortcut, [this] { rememberRecord(); reports_->savePngReport(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_E), Qt::WindowShortcut, [this] { rememberRecord(); exports_->exportRecord(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Q), Qt::WindowShortcut, [this] { close(); });
    add(kOverviewShortcut, Qt::WindowShortcut, [this] { overview_->open(); });
    const auto page = [this](auto move) {
        return [this, move] {
            // Paging keys do nothing when no record is open. Home goes to slider position 0 and
            // End to the model's maximum.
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
    // Only key presses to widgets of this window are redirected, and never from a line edit, where
    // arrows still move the cursor.
    if (!widget || widget->window() != this || qobject_cast<QLineEdit*>(widget))
        return QWidget::eventFilter(watched, event);
    // The arrows page and move through the records, whichever control has the focus: the key
    // goes to the page slider or the records tree and never changes a drop-down or a slider.
    QWidget* target = nullptr;
    if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)
        target = controls_->slider(PageSlider);
    else if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)
        target = controls_->control(RecordsTree);
    // A key already aimed at its target is handled normally.
    if (!target || widget == target)
        return QWidget::eventFilter(watched, event);
    if (target->isVisible()) {
        target->setFocus();
        QKeyEvent forwarded(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat());
        QCoreApplication::sendEvent(target, &forwarded);
    }
    // The original key press is consumed even when the target is hidden, so a hidden target
    // swallows it.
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
