#pragma once
// The main window: the two drawing areas, the command buttons, the information column, the
// file trees and the remark row. It owns the open record and the display model, forwards every
// control and key to the model and shows what the model holds; the remark editor, the report
// commands and the chat login are objects of their own, wired to it by signals. A window
// smaller than its layout scrolls its whole content.

#include "app/command_line.h"
#include "app/control_id.h"
#include "app/main_window_layout.h"
#include "device/update_client.h"
#include "display/display_model.h"
#include "record/ecg_record.h"

#include <QWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QTreeWidget;

namespace mirvale {

class CMirvaleApp;
class ChatLauncher;
class ECG_Login;
class FileBrowserTrees;
class DeviceIntake;
class UpdateCheckUi;
class RecorderUi;
class RemarkEditor;
class ReportActions;
class TraceAreaWidget;
class ZoomPanelWidget;
struct BatchOutcome;
struct BatchWriters;

class CMirvaleDlg : public QWidget {
public:
    // `workArea`: the desktop's work area (right and bottom edges); `screenHeight` decides the
    // number of trace rows.
    CMirvaleDlg(CMirvaleApp& app, BatchOptions options, int workRight, int workBottom, int screenHeight,
                QString versionText);
    ~CMirvaleDlg() override;

    // The batch run asked for on the command line, once, after the controls are set up.
    BatchOutcome runCommandLineBatch(const BatchWriters& writers);
    // Opens a record: the previous one is closed (its worst rhythm level stored), the new one
    // shown from its first page. False when it is not a record. The file trees call it for the
    // recording chosen in them.
    bool OpenRecordFile(const std::filesystem::path& path);
    // The rest of the start: the explorer tree is filled and, when no record is open, the last
    // one is listed and opened again; without any, `fallback` (the demo recording) is opened.
    void fillTreesAndReopen(const std::filesystem::path& fallback);
    // Opens a file the user chose by name (the Open dialog): a file that is not a recording is
    // refused with a message, and the trees and the open record stay as they were.
    bool openChosenRecord(const std::filesystem::path& path);
    // Opens a recording whose link was followed in a chat transcript: the records tree goes to
    // it as for a chosen file, and this window comes in front of the chat window.
    void openRecordFromChat(const std::filesystem::path& path);
    // The file trees (the open button, a recording handed over by a second start).
    FileBrowserTrees& trees() { return *trees_; }
    // Asks the update server, on a thread of its own, for a newer program; when the server
    // answers, the telemedicine login is offered.
    void startUpdateCheck();
    // Starts watching for recorder cards: a card that appears has its new recordings copied
    // into the archive on a thread of its own.
    void startCardWatch();
    // The cards and the recorder: their watches, imports, downloads and firmware questions.
    DeviceIntake& deviceIntake() { return *intake_; }
    // The login button: refused while a session runs, else the login dialog.
    void OnLoginButton();
    ECG_Login* loginDialog() const;
    // Looks for the USB recorder now and whenever one is plugged in: its firmware is checked
    // and its new recordings are downloaded into the archive, on threads of their own.
    void startRecorderWatch();
    RecorderUi* recorderUi() const;

    DisplayModel& model() { return model_; }
    const EcgRecord& record() const { return record_; }
    const MainWindowLayout& layout() const { return layout_; }
    QWidget* content() const { return content_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void retext();
    void showModel();          // a model operation happened: analyse, re-text, repaint
    void refreshInformation();
    void applyResultColours();
    void rememberRecord();
    void contentClicked(QPoint at, Qt::MouseButton button);
    void warn(const QString& text);
    void pageRead();
    void addShortcuts();
    UpdateSettings updateSettings() const;
    void chooseRecordFile();
    void switchLanguage(int entry);

    CMirvaleApp& app_;
    BatchOptions options_;
    QString versionText_;
    int screenHeight_;
    MainWindowLayout layout_;
    EcgRecord record_;
    DisplayModel model_;

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    TraceAreaWidget* traceArea_ = nullptr;
    ZoomPanelWidget* zoomPanel_ = nullptr;
    QLabel* pagePosition_ = nullptr;
    FileBrowserTrees* trees_ = nullptr;
    std::unique_ptr<DeviceIntake> intake_;
    UpdateCheckUi* updateCheck_ = nullptr;
    std::unique_ptr<ChatLauncher> chat_;
    RemarkEditor* remark_ = nullptr;
    ReportActions* reports_ = nullptr;
    std::filesystem::path fallbackRecord_;
    std::filesystem::path demoRecord_;  // opened read-only, whoever opens it
    std::map<ControlId, QWidget*> controls_;
    QPushButton* button(ControlId id) const;
    QLabel* label(ControlId id) const;
    QComboBox* combo(ControlId id) const;
    QCheckBox* check(ControlId id) const;
    QSlider* slider(ControlId id) const;
    QLineEdit* edit(ControlId id) const;
};

}  // namespace mirvale
