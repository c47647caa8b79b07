#pragma once
// The window's report commands: print (or a PDF file), the PNG report, and the help file. Each
// hands what it made to the desktop where that applies; what goes wrong is reported as a text
// for the window to show.

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>

class QWidget;

namespace mirvale {

class CMirvaleApp;
class DisplayModel;
class EcgRecord;

// The PNG report proposed for a record: its name with the four-character extension replaced.
std::filesystem::path suggestedPngReport(const std::filesystem::path& record);

class ReportActions : public QObject {
    Q_OBJECT
public:
    // Asks where the PNG report goes, starting from `suggested`; empty when the user gives up.
    using ChooseSavePath = std::function<QString(const QString& suggested)>;

    // `window` is the parent of the dialogs; `pngScale` the pixels per millimetre of the PNG
    // report. Without `chooseSavePath` the usual file dialog asks.
    ReportActions(CMirvaleApp& app, DisplayModel& model, const EcgRecord& record, int pngScale, QWidget* window,
                  ChooseSavePath chooseSavePath = {});

    void printReport();
    void savePngReport();
    // The help file in the language shown.
    void showHelp();
    // Hands `path` to the desktop; a desktop that cannot open it is reported.
    void openInDesktop(const QString& path);

signals:
    void warning(const QString& text);
    // A report command ended (done, refused or given up): the focus goes back to the records.
    void finished();

private:
    CMirvaleApp& app_;
    DisplayModel& model_;
    const EcgRecord& record_;
    int pngScale_;
    QWidget* window_;
    ChooseSavePath chooseSavePath_;
};

}  // namespace mirvale
