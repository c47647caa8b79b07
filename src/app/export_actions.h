#pragma once
// The window's export of the open recording to EDF+ or BDF+: a save dialog with the format and
// whether the rhythm verdicts become annotations, the export on a worker thread behind a
// progress dialog that can stop it, and a message at the end.

#include "app/worker_progress.h"
#include "export/record_export.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

class QWidget;

namespace mirvale {

class CMirvaleApp;
class DisplayModel;

// What the save dialog asks.
struct ExportChoice {
    QString path;
    ExportFormat format = ExportFormat::Bdf;
    bool annotateVerdicts = false;
};

// The output proposed for a recording: its name with the extension of the format.
std::filesystem::path suggestedExport(const std::filesystem::path& record, ExportFormat format);

// The save dialog: EDF+ or BDF+ as the file type, and a check box for the verdict annotations.
std::optional<ExportChoice> chooseExport(QWidget* window, const CMirvaleApp& app, const QString& suggested);

class ExportActions : public QObject {
    Q_OBJECT
public:
    using ChooseExport = std::function<std::optional<ExportChoice>(const QString& suggested)>;

    // Without `choose` the save dialog above asks.
    ExportActions(CMirvaleApp& app, const DisplayModel& model, QWidget* window, ChooseExport choose = {});
    // A running export is stopped (it leaves nothing behind) and waited for.
    ~ExportActions() override;

    // Asks where the open recording goes and starts its export; one export at a time.
    void exportRecord();
    bool running() const { return worker_.joinable(); }

signals:
    void warning(const QString& text);
    // The export ended: written (the text says where and what it changed) or not.
    void finished(bool written, const QString& text);

private:
    void start(const std::filesystem::path& recording, const ExportChoice& choice);
    void end(const ExportOutcome& outcome, const QString& path);
    QString text(const char* key) const;

    CMirvaleApp& app_;
    const DisplayModel& model_;
    QWidget* window_;
    ChooseExport choose_;
    WorkerProgress progress_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace mirvale
