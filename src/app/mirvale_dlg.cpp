#include "app/mirvale_dlg.h"

#include "app/app_settings.h"
#include "app/batch_run.h"
#include "app/configuration.h"
#include "app/desktop_open.h"
#include "app/device_intake.h"
#include "app/mirvale_app.h"
#include "app/file_browser_trees.h"
#include "app/mou_mse_tree_ctrl.h"
#include "app/qt_translation.h"
#include "app/text_fit.h"
#include "app/tree_ctrl_ex.h"
#include "chat/chat_log_store.h"
#include "chat/ui/account_dialogs.h"
#include "chat/ui/chat_dlg.h"
#include "chat/ui/ecg_login.h"
#include "chat/xmpp_connection.h"
#include "display/beat_panel.h"
#include "display/screen_widgets.h"
#include "device/ui/update_check_ui.h"
#include "device/recorder_card.h"
#include "report/print_report.h"
#include "report/png_report.h"
#include "record/codepage.h"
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
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QTreeWidget>
#include <QValidator>
#include <QVBoxLayout>

#include <chrono>
#include <optional>
#include <cstdio>
#include <utility>

namespace mirvale {

namespace {

// Receives the clicks that land on the window itself: its background, its labels, disabled
// controls and the drawing areas (which pass their clicks on).
class DialogContent : public QWidget {
public:
    using ClickHandler = std::function<void(QPoint, Qt::MouseButton)>;
    DialogContent(QWidget* parent, ClickHandler onClick) : QWidget(parent), onClick_(std::move(onClick)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        onClick_(event->position().toPoint(), event->button());
    }

private:
    ClickHandler onClick_;
};

// Small drawn icons for the page and print buttons.
QIcon drawnIcon(char kind)
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(60, 110, 200));
    if (kind == '<') {
        const QPointF arrow[] = {{5, 12}, {15, 4}, {15, 9}, {20, 9}, {20, 15}, {15, 15}, {15, 20}};
        p.drawPolygon(arrow, 7);
    } else if (kind == '>') {
        const QPointF arrow[] = {{19, 12}, {9, 4}, {9, 9}, {4, 9}, {4, 15}, {9, 15}, {9, 20}};
        p.drawPolygon(arrow, 7);
    } else {
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 3, 10, 7));
        p.setBrush(QColor(150, 150, 150));
        p.drawRoundedRect(QRectF(3, 9, 18, 9), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 15, 10, 6));
    }
    return QIcon(pixmap);
}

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
    // The chat history: a file that cannot be opened leaves the history empty, never the start.
    chatStore_ = std::make_unique<ChatLogStore>();
    if (!chatStore_->Open(app_.home().file("mirvale.db").string()) || !chatStore_->EnsureTable())
        std::fprintf(stderr, "mirvale: chat history: %s\n", chatStore_->lastError().c_str());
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

QPushButton* CMirvaleDlg::button(int id) const { return static_cast<QPushButton*>(controls_.at(id)); }
QLabel* CMirvaleDlg::label(int id) const { return static_cast<QLabel*>(controls_.at(id)); }
QComboBox* CMirvaleDlg::combo(int id) const { return static_cast<QComboBox*>(controls_.at(id)); }
QCheckBox* CMirvaleDlg::check(int id) const { return static_cast<QCheckBox*>(controls_.at(id)); }
QSlider* CMirvaleDlg::slider(int id) const { return static_cast<QSlider*>(controls_.at(id)); }
QLineEdit* CMirvaleDlg::edit(int id) const { return static_cast<QLineEdit*>(controls_.at(id)); }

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

    const auto place = [this](int id, QWidget* w) {
        w->setObjectName(QStringLiteral("c%1").arg(id));
        const ControlRect& r = layout_.controls.at(id);
        w->setGeometry(r.x, r.y, r.width, r.height);
        controls_[id] = w;
        return w;
    };
    traceArea_ = new TraceAreaWidget(model_, content_);
    place(1002, traceArea_);
    zoomPanel_ = new ZoomPanelWidget(model_, content_);
    place(1001, zoomPanel_);
    auto* explorer = new CMouMseTreeCtrl(content_);
    place(1025, explorer);
    const auto rect = [](const ControlRect& r) { return QRect(r.x, r.y, r.width, r.height); };
    explorer->setRectangles(rect(layout_.explorerWide), rect(layout_.explorerNarrow));
    auto* records = new CTreeCtrlEx(content_);
    place(1022, records);
    trees_ = new FileBrowserTrees(app_, explorer, records, this);
    // The recorder card holds the stored beat template; extra places to look come from the settings.
    const std::vector<std::filesystem::path> cardRoots = intake_->cardRoots();
    model_.setTemplateCard({[cardRoots] { return FindRecorderCard(cardRoots); },
                            [this] { return edit(1018)->text().toStdString(); }});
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

    auto* pageSlider = static_cast<QSlider*>(place(1030, new QSlider(Qt::Horizontal, content_)));
    pageSlider->setVisible(false);
    connect(pageSlider, &QSlider::valueChanged, this, [this](int value) {
        if (model_.hasRecord() && value != model_.sliderPosition()) {
            model_.sliderMoved(value);
            showModel();
        }
    });
    const auto offsetSlider = [&](int id, int range, int position, auto apply) {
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
    offsetSlider(1017, model_.layout().traceHeight, model_.settings().traceOffset, [this](int v) { model_.setTraceOffset(v); });
    offsetSlider(1049, model_.layout().panelHeight, model_.settings().panelOffset, [this](int v) { model_.setPanelOffset(v); });

    for (const int id : {1027, 1013, 1007, 1181, 1009, 1028, 1029, 1166, 1054, 1165, 1187})
        place(id, new QPushButton(content_));
    button(1013)->setIcon(drawnIcon('<'));
    button(1007)->setIcon(drawnIcon('>'));
    button(1009)->setIcon(drawnIcon('p'));
    button(1166)->setVisible(false);
    button(1054)->setEnabled(false);  // until the update check finds the server
    connect(button(1054), &QPushButton::clicked, this, [this] { rememberRecord(); OnLoginButton(); });
    button(1165)->setText(QString::fromLatin1(mainsCaption(model_.settings().mains50Hz)));
    button(1187)->setText(QStringLiteral("\u221A"));
    button(1187)->setVisible(false);
    for (const int id : {1013, 1007, 1028, 1029})
        button(id)->setEnabled(false);
    pagePosition_ = new QLabel(content_);
    pagePosition_->setObjectName(QStringLiteral("pagePosition"));
    pagePosition_->setGeometry(layout_.pagePosition.x, layout_.pagePosition.y, layout_.pagePosition.width,
                               layout_.pagePosition.height);

    place(1034, new QComboBox(content_));
    combo(1034)->addItems({QStringLiteral("English"), QStringLiteral("简体中文")});
    combo(1034)->setCurrentIndex(app_.m_language == kLanguageEnglish ? 0 : 1);
    place(1014, new QComboBox(content_));
    for (const char* row : kGainRowTexts)
        combo(1014)->addItem(QString::fromLatin1(row));
    combo(1014)->setCurrentIndex(model_.settings().gainIndex);
    place(1015, new QComboBox(content_));
    for (const char* row : kSpeedRowTexts)
        combo(1015)->addItem(QString::fromLatin1(row));
    combo(1015)->setCurrentIndex(model_.settings().speedIndex);

    for (const int id : {1010, 1011, 1019, 1053, 1036, 1037, 1044, 1042, 1167, 1041, 1039, 1040, 1048, 1047, 1184, 1168,
                         1183, 1052, 1185}) {
        auto* l = new QLabel(content_);
        l->setTextFormat(Qt::PlainText);
        place(id, l);
    }
    label(1183)->setAutoFillBackground(true);
    label(1052)->setAutoFillBackground(true);
    label(1185)->setWordWrap(true);
    label(1168)->setWordWrap(true);
    label(1183)->setWordWrap(true);
    place(1045, new QCheckBox(content_));
    place(1021, new QCheckBox(content_));
    place(1018, new QLineEdit(content_));
    // The saved remark is shown as text, in the text colour; a click on it goes to the window,
    // which opens the editor.
    place(1186, new QLineEdit(content_));
    edit(1186)->setReadOnly(true);
    edit(1186)->setFocusPolicy(Qt::NoFocus);
    edit(1186)->setAttribute(Qt::WA_TransparentForMouseEvents);
    place(1142, new QLineEdit(content_));
    edit(1142)->setVisible(false);
    edit(1142)->setValidator(new RemarkValidator(
        [this] { return remarkCapacity(record_.isOpen && hasPatientId(record_.header)); }, edit(1142)));

    connect(button(1027), &QPushButton::clicked, this, [this] { rememberRecord(); chooseRecordFile(); });
    connect(button(1009), &QPushButton::clicked, this, [this] { printReport(); });
    connect(button(1181), &QPushButton::clicked, this, [this] { rememberRecord(); savePngReport(); });
    connect(button(1013), &QPushButton::clicked, this, [this] { rememberRecord(); model_.previousPage(); pageRead(); });
    connect(button(1007), &QPushButton::clicked, this, [this] { rememberRecord(); model_.nextPage(); pageRead(); });
    connect(button(1028), &QPushButton::clicked, this, [this] { rememberRecord(); model_.previousMark(); pageRead(); });
    connect(button(1029), &QPushButton::clicked, this, [this] { rememberRecord(); model_.nextMark(); pageRead(); });
    connect(combo(1014), &QComboBox::currentIndexChanged, this, [this](int row) { rememberRecord(); model_.applyGain(row); showModel(); });
    connect(combo(1015), &QComboBox::currentIndexChanged, this, [this](int row) { rememberRecord(); model_.applySpeed(row); showModel(); });
    connect(check(1021), &QCheckBox::clicked, this, [this](bool on) { rememberRecord(); model_.setInvert(on); showModel(); });
    connect(check(1045), &QCheckBox::clicked, this, [this](bool on) { rememberRecord(); model_.setPowerLineFilter(on); showModel(); });
    connect(button(1165), &QPushButton::clicked, this, [this] {
        rememberRecord();
        model_.toggleMainsFrequency();
        button(1165)->setText(QString::fromLatin1(mainsCaption(model_.settings().mains50Hz)));
        showModel();
    });
    connect(combo(1034), &QComboBox::currentIndexChanged, this, [this](int entry) { rememberRecord(); switchLanguage(entry); });
    connect(button(1187), &QPushButton::clicked, this, [this] { rememberRecord(); confirmRemark(); });
    connect(edit(1142), &QLineEdit::editingFinished, this, [this] {
        if (!edit(1142)->isHidden() && !edit(1142)->hasFocus())
            remarkEditorLeft();
    });
}

void CMirvaleDlg::retext()
{
    const auto text = [this](const char* key) { return QString::fromStdString(app_.textUtf8(key)); };
    for (const auto& [id, key] : std::initializer_list<std::pair<int, const char*>>{
             {1027, "open"}, {1181, "PNG"}, {1166, "setting"}, {1054, "link"}, {1028, "prevMark"}, {1029, "nextMark"}})
        button(id)->setText(text(key));
    for (const auto& [id, key] : std::initializer_list<std::pair<int, const char*>>{
             {1019, "userName"}, {1185, "mremark"}, {1010, "gain"}, {1011, "speed"}, {1052, "resultWarnning"},
             {1053, "help"}, {1167, "PLI"}})
        label(id)->setText(text(key));
    check(1021)->setText(text("invert"));
    check(1045)->setText(text("removePLI"));
    button(1013)->setToolTip(text("tipPrevPage"));
    button(1007)->setToolTip(text("tipNextPage"));
    button(1009)->setToolTip(text("tipPrint"));
    trees_->retext();
    refreshInformation();
}

void CMirvaleDlg::refreshInformation()
{
    const auto text = [this](const char* key) { return app_.textUtf8(key); };
    const bool open = model_.hasRecord();
    const RecordTexts& r = model_.recordTexts();
    label(1036)->setText(qs(text("recordDateTime") + r.recordDateTimeText));
    label(1037)->setText(qs(text("total") + r.totalText));
    label(1039)->setText(qs(text("sampleRate") + r.sampleRateText));
    label(1040)->setText(qs(text("mark") + (open ? model_.markText() : std::string())));
    label(1041)->setText(qs(text("lead") + r.leadText));
    label(1044)->setText(qs(text("currentDisplay") + model_.currentDisplayText()));
    const ResultTexts results = model_.resultTexts();
    if (open && model_.paint().ran) {
        label(1042)->setText(qs(results.heartRate));
        label(1048)->setText(qs(results.band));
        label(1047)->setText(qs(results.result));
        label(1184)->setText(qs(results.corTmpl));
        label(1168)->setText(qs(results.rhythm));
        label(1183)->setText(qs(results.advice));
    } else {
        label(1042)->setText(QStringLiteral("HR\uFF1A"));
        label(1048)->setText(qs(text("filterrange")));
        label(1047)->setText(qs(text("result")));
        label(1184)->setText(QStringLiteral(" "));
        label(1168)->setText(qs(text("RhythmAnalysis1")));
        label(1183)->setText(qs(text("UserMes1")));
    }
    applyResultColours();

    setWindowTitle(open ? qs(r.windowTitle) : QStringLiteral("Mirvale: ") + versionText_);
    button(1013)->setEnabled(model_.previousEnabled());
    button(1007)->setEnabled(model_.nextEnabled());
    button(1028)->setEnabled(model_.previousMarkEnabled());
    button(1029)->setEnabled(model_.nextMarkEnabled());
    for (const auto& [id, control] : controls_)
        if (id == 1168 || id == 1183)
            fitWrappedText(label(id));
        else if (qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control) ||
                 qobject_cast<QComboBox*>(control) || qobject_cast<QPushButton*>(control))
            fitText(control);
    pagePosition_->setText(open ? qs(text("pagePosition"))
                                      .arg(model_.sliderPosition() + 1)
                                      .arg(model_.sliderMaximum() + 1)
                                : QString());
    auto* pageSlider = slider(1030);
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
    std::optional<std::pair<QColor, QColor>> colours;  // background, text
    const bool many = model_.paint().clustering.manyClusters;
    switch (model_.paint().ran ? model_.analysis().rhythmClass : 0) {
    case 2:
        colours = {{QColor(0, 255, 0), QColor(255, 0, 255)}};
        break;
    case 3:
    case 5:
    case 7:
        colours = {{QColor(255, 255, 0), QColor(0, 0, 255)}};
        break;
    case 4:
        colours = many ? std::pair{QColor(255, 255, 0), QColor(0, 0, 255)} : std::pair{QColor(255, 0, 0), QColor(0, 255, 255)};
        break;
    case 6:
        colours = {{QColor(0, 0, 0), QColor(255, 255, 255)}};
        break;
    case 8:
        colours = {{QColor(255, 0, 0), QColor(0, 255, 255)}};
        break;
    default:
        break;
    }
    for (const int id : {1183, 1052}) {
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
    cancelRemarkEditing();
    model_.closeRecord();
    setCurrentRecordPath(path);
    // The demo that ships with the program is shown as it is: an install may be writable.
    const RecordWrites writes = path == demoRecord_ ? RecordWrites::None : recordWritesFor(path, false);
    const bool opened = record_.openRecord(path, writes);
    if (opened) {
        fallbackRecord_.clear();
        model_.openRecord(record_);
        {
            const QSignalBlocker quiet(combo(1014));
            combo(1014)->setCurrentIndex(model_.settings().gainIndex);
        }
        edit(1018)->setText(qs(model_.recordTexts().userName));
        edit(1186)->setText(qs(model_.recordTexts().remark));
        edit(1142)->setText(qs(model_.recordTexts().remark));
        typedRemark_ = model_.recordTexts().remark;
    } else {
        edit(1018)->clear();
        edit(1186)->clear();
        edit(1142)->clear();
    }
    showModel();
    return opened;
}

BatchOutcome CMirvaleDlg::runCommandLineBatch(const BatchWriters& writers)
{
    const BatchOutcome outcome = runBatch(options_, app_, record_, model_, writers);
    if (outcome.ran) {
        const QSignalBlocker quiet(combo(1034));
        combo(1034)->setCurrentIndex(app_.m_language == kLanguageEnglish ? 0 : 1);
        applyQtTranslation(app_.m_language);  // -E or -C names the language of Qt's own dialogs too
        retext();
        if (record_.isOpen) {
            edit(1018)->setText(qs(model_.recordTexts().userName));
            edit(1186)->setText(qs(model_.recordTexts().remark));
            edit(1142)->setText(qs(model_.recordTexts().remark));
            typedRemark_ = model_.recordTexts().remark;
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
        startRemarkEditing();
        return;
    }
    cancelRemarkEditing();

    const ControlRect& trace = layout_.controls.at(1002);
    const ControlRect& panel = layout_.controls.at(1001);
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

void CMirvaleDlg::startRemarkEditing()
{
    edit(1142)->setVisible(true);
    edit(1186)->setVisible(false);
    button(1187)->setVisible(true);
    edit(1142)->setFocus();
}

void CMirvaleDlg::cancelRemarkEditing()
{
    if (edit(1142)->isHidden() && button(1187)->isHidden())
        return;
    if (!edit(1142)->isHidden())
        typedRemark_ = edit(1142)->text().toStdString();
    edit(1142)->setVisible(false);
    edit(1142)->setText(qs(record_.isOpen ? record_.remark : std::string()));
    edit(1186)->setText(qs(record_.isOpen ? record_.remark : std::string()));
    edit(1186)->setVisible(true);
    button(1187)->setVisible(false);
}

void CMirvaleDlg::remarkEditorLeft()
{
    // The tick stays, so a click on it still saves what was typed.
    typedRemark_ = edit(1142)->text().toStdString();
    edit(1142)->setVisible(false);
    edit(1142)->setText(qs(record_.isOpen ? record_.remark : std::string()));
    edit(1186)->setText(qs(record_.isOpen ? record_.remark : std::string()));
    edit(1186)->setVisible(true);
}

void CMirvaleDlg::confirmRemark()
{
    // The editor may have lost the focus on the way to this button: its text was kept then.
    if (!edit(1142)->isHidden())
        typedRemark_ = edit(1142)->text().toStdString();
    if (record_.isOpen && record_.setRemark(typedRemark_)) {
        edit(1186)->setText(qs(record_.remark));
        edit(1142)->setText(qs(record_.remark));
    }
    edit(1142)->setVisible(false);
    edit(1186)->setVisible(true);
    button(1187)->setVisible(false);
    controls_.at(1022)->setFocus();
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
    connect(updateCheck_, &UpdateCheckUi::serverReachable, this, [this] {
        serverReachable_ = true;
        enableLogin();
    });
    enableLogin();
    connect(updateCheck_, &UpdateCheckUi::versionKnown, this, [this](const QString& version) {
        versionText_ = version;
        refreshInformation();
    });
    // The new installer was handed to the desktop: the program ends so that it can be replaced.
    connect(updateCheck_, &UpdateCheckUi::installerOpened, this, [this] { close(); });
    updateCheck_->start();
}

void CMirvaleDlg::enableLogin()
{
    const AppSettings settings(app_.home().file(kSettingsFileName));
    button(1054)->setEnabled(serverReachable_ || (settings.updateHost().isEmpty() && !settings.xmppServer().isEmpty()));
}

void CMirvaleDlg::OnLoginButton()
{
    if (GetConnection().busy()) {
        QMessageBox::information(this, QString(), qs(app_.textUtf8("alreadyLoggedIn")));
        return;
    }
    // A dialog built before a language switch is built again in the new language, unless it
    // still holds the window of an ended session (which it closes at the next login).
    if (login_ && loginLanguage_ != app_.m_language && !login_->chatWindow() && !login_->isVisible()) {
        delete login_;
        login_ = nullptr;
    }
    if (!login_) {
        loginLanguage_ = app_.m_language;
        const AppSettings settings(app_.home().file(kSettingsFileName));
        ChatContext context;
        context.home = app_.home().dir();
        context.picturesDir = app_.home().resource("pictures/contacts.bmp").parent_path();
        context.archiveDir = app_.home().file(kArchiveFolderName);
        context.settings.server = settings.xmppServer().toStdString();
        context.settings.port = settings.xmppPort();
        context.settings.caFile = settings.xmppCaFile().toStdString();
        context.accountPort = settings.accountPort();
        context.mail.login = settings.mailLogin().toStdString();
        context.mail.password = settings.mailPassword().toStdString();
        context.mail.sender = settings.mailSender().toStdString();
        context.mail.recipient = settings.mailRecipient().toStdString();
        context.mail.yahooHost = settings.mailYahooHost().toStdString();
        context.mail.smtp.port = settings.mailPort();
        context.mail.smtp.requireTls = settings.mailRequireTls();
        context.mail.smtp.caFile = context.settings.caFile;  // the site's CA serves its mail server too
        context.store = chatStore_.get();
        context.text = [this](std::string_view key) { return app_.textUtf8(key); };
        context.openRecord = [this](const std::filesystem::path& path) { openRecordFromChat(path); };
        context.archive = &intake_->archive();
        context.currentRecord = [] { return currentRecordPath(); };
        context.maxReceiveBytes = settings.transferMaxReceiveBytes();
        context.transferStallTimeout = std::chrono::seconds(settings.transferStallSeconds());
        context.maxMessageBytes = settings.chatMaxMessageBytes();
        // The personal-information dialog's password button opens the password change.
        context.changePassword = [passwordContext = context](QWidget* parent) { openUpdatePwd(passwordContext, parent); };
        login_ = new ECG_Login(std::move(context), this);
    }
    login_->open();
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

void CMirvaleDlg::openInDesktop(const QString& path)
{
    openWithDesktop(path, this, [this](const QString& file) {
        warn(qs(app_.textUtf8("cannotOpenFile")) + file);
    });
}

void CMirvaleDlg::pageRead()
{
    showModel();
    // After a page read the arrows page again, whichever control was clicked for it.
    controls_.at(1022)->setFocus();
}

void CMirvaleDlg::printReport()
{
    rememberRecord();
    // Printing into a PDF file proposes the recording's name, as the PNG report does.
    std::filesystem::path suggestedPdf = record_.path;
    suggestedPdf.replace_extension(".pdf");
    std::string error;
    switch (PrintReport(this, model_, {}, &error, record_.isOpen ? suggestedPdf : std::filesystem::path())) {
    case PrintResult::NoRecord:
        warn(qs(app_.textUtf8("openWave")));
        break;
    case PrintResult::Failed:
        warn(qs(error));
        break;
    default:
        break;
    }
    controls_.at(1022)->setFocus();
}

void CMirvaleDlg::addShortcuts()
{
    const auto add = [this](QKeySequence keys, Qt::ShortcutContext context, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(context);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    // F1 works whenever the program runs, also from its other windows.
    add(QKeySequence(Qt::Key_F1), Qt::ApplicationShortcut, [this] { showHelp(); });
    add(QKeySequence::Open, Qt::WindowShortcut, [this] { rememberRecord(); chooseRecordFile(); });
    add(QKeySequence::Print, Qt::WindowShortcut, [this] { printReport(); });
    add(QKeySequence::Save, Qt::WindowShortcut, [this] { rememberRecord(); savePngReport(); });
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

void CMirvaleDlg::savePngReport()
{
    if (!model_.hasRecord()) {
        QMessageBox::warning(this, QString(), qs(app_.textUtf8("openWave")));
        controls_.at(1022)->setFocus();
        return;
    }
    // The record's name with its four-character extension replaced.
    std::string suggested = record_.path.string();
    suggested = suggested.substr(0, suggested.size() >= 4 ? suggested.size() - 4 : 0) + ".png";
    const QString path = QFileDialog::getSaveFileName(this, QString(), qs(suggested), QStringLiteral("PNG Files (*.png)"));
    if (!path.isEmpty()) {
        PngReportOptions options;
        options.scale = options_.pngScale;
        if (const auto fontDir = app_.home().resourceDirFor("MSYH.TTF"))
            options.fontFile = QString::fromStdString((*fontDir / "MSYH.TTF").string());
        std::string error;
        if (RenderPngReport(model_, path.toStdString(), options, &error))
            openInDesktop(path);
        else
            warn(qs(error));
    }
    controls_.at(1022)->setFocus();
}

void CMirvaleDlg::showHelp()
{
    const char* name = app_.m_language == kLanguageEnglish ? "Mirvale_EN.pdf" : "Mirvale_CN.pdf";
    const std::filesystem::path file = app_.home().resource(name);
    if (file.empty() || !std::filesystem::exists(file)) {
        warn(qs(app_.textUtf8("helpLost")));
        return;
    }
    openInDesktop(qs(file.string()));
}

bool CMirvaleDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == edit(1142)) {
        // Enter stores the remark as the tick does; Escape puts the stored one back.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            confirmRemark();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            cancelRemarkEditing();
            controls_.at(1022)->setFocus();
            return true;
        }
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this || qobject_cast<QLineEdit*>(widget))
        return QWidget::eventFilter(watched, event);
    // The arrows page and move through the records, whichever control has the focus: the key
    // goes to the page slider or the records tree and never changes a drop-down or a slider.
    QWidget* target = nullptr;
    if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)
        target = slider(1030);
    else if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)
        target = controls_.at(1022);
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
    if (login_ && login_->chatWindow())
        login_->chatWindow()->logout();
    model_.closeRecord();
    record_.closeRecord();
    event->accept();
}

}  // namespace mirvale
