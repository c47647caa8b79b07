#pragma once
// The main window: the two drawing areas, the command buttons, the information column, the
// file trees and the remark row. It owns the open record and the display model, forwards every
// control and key to the model and shows what the model holds. The controls themselves, the
// remark editor, the report commands, the chat login and the devices are objects of their own,
// wired to it by signals. A window smaller than its layout scrolls its whole content.

#include "app/command_line.h"
#include "app/main_window_layout.h"
#include "display/display_model.h"
#include "record/ecg_record.h"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace mirvale {

class CMirvaleApp;
class ChatLauncher;
class FileBrowserTrees;
class DeviceIntake;
class MainWindowControls;
class OverviewLauncher;
class UpdateCheckUi;
class RemarkEditor;
class ReportActions;
class ExportActions;
class RecordingImport;
struct MemoryRecord;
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
    // recording chosen in them. An EDF or WFDB file is read on a worker and shown when it
    // arrives: true when its reading started.
    bool OpenRecordFile(const std::filesystem::path& path);
    // The rest of the start: the explorer tree is filled and, when no record is open, the last
    // one is listed and opened again; without any, `fallback` (the demo recording) is opened.
    void fillTreesAndReopen(const std::filesystem::path& fallback);
    // Opens a file the user chose by name (the Open dialog): a file that is not a recording is
    // refused with a message, and the trees and the open record stay as they were. An EDF or
    // WFDB file is read as OpenRecordFile reads it.
    bool openChosenRecord(const std::filesystem::path& path);
    // Opens a recording whose link was followed in a chat transcript: the records tree goes to
    // it as for a chosen file, and this window comes in front of the chat window.
    void openRecordFromChat(const std::filesystem::path& path);
    // The file trees (the open button, a recording handed over by a second start).
    FileBrowserTrees& trees() { return *trees_; }
    // Asks the update server, on a thread of its own, for a newer program; when the server
    // answers, the telemedicine login is offered.
    void startUpdateCheck();
    // The cards and the recorder: their watches, imports, downloads and firmware questions.
    DeviceIntake& deviceIntake() { return *intake_; }
    // The telemedicine login and the chat window.
    ChatLauncher& chatLauncher() { return *chat_; }
    // The record overview and the summary report.
    OverviewLauncher& overview() { return *overview_; }

    DisplayModel& model() { return model_; }
    const EcgRecord& record() const { return record_; }
    const MainWindowLayout& layout() const { return layout_; }
    QWidget* content() const { return content_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void connectControls();
    void retext();
    void showModel();          // a model operation happened: analyse, re-text, repaint
    void computePagesAhead();  // the pages beside the one shown, on the worker
    void refreshInformation();
    void rememberRecord();
    void contentClicked(QPoint at, Qt::MouseButton button);
    void warn(const QString& text);
    void pageRead();
    void addShortcuts();
    void chooseRecordFile();
    void switchLanguage(int entry);
    std::string text(std::string_view key) const;
    // The open record is shown: first page, gain box, user name and remark.
    void showOpenedRecord();
    // A recording of another format arrived from its worker: shown read-only from memory.
    void showInMemory(const std::filesystem::path& path, MemoryRecord memory);

    CMirvaleApp& app_;
    BatchOptions options_;
    QString versionText_;
    int screenHeight_;
    MainWindowLayout layout_;
    EcgRecord record_;
    DisplayModel model_;

    QWidget* content_ = nullptr;
    std::unique_ptr<MainWindowControls> controls_;
    FileBrowserTrees* trees_ = nullptr;
    std::unique_ptr<DeviceIntake> intake_;
    UpdateCheckUi* updateCheck_ = nullptr;
    std::unique_ptr<ChatLauncher> chat_;
    RemarkEditor* remark_ = nullptr;
    ReportActions* reports_ = nullptr;
    ExportActions* exports_ = nullptr;
    RecordingImport* import_ = nullptr;
    OverviewLauncher* overview_ = nullptr;
    std::unique_ptr<PageAheadWorker> pageAhead_;  // made when first needed
    std::filesystem::path fallbackRecord_;
    std::filesystem::path demoRecord_;  // opened read-only, whoever opens it
};

}  // namespace mirvale
