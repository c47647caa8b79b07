#pragma once
// The record overview beside the main window. It reviews the open recording on a worker as
// soon as the window shows it, under the window's paging (speed, rows, mains filter), and
// starts again when any of these change, cancelling the review that runs; the main window
// never waits for it. The overview window shows the progress and then the review, marks the
// page the main window shows, and hands back the pages the user chooses there. The summary
// report is written on a worker too.

#include "display/text_lookup.h"
#include "review/record_review.h"

#include <QKeyCombination>
#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

class QWidget;

namespace mirvale {

class CMirvaleApp;
class DisplayModel;
class OverviewWindow;

// The main window's shortcut to the overview.
inline constexpr QKeyCombination kOverviewShortcut(Qt::CTRL | Qt::SHIFT, Qt::Key_O);

class OverviewLauncher : public QObject {
    Q_OBJECT
public:
    // Asks where the summary report goes, starting from `suggested`; empty when the user gives up.
    using ChooseSavePath = std::function<QString(const QString& suggested)>;

    // `window` is the main window, the overview's parent. Without `chooseSavePath` the usual
    // file dialog asks.
    OverviewLauncher(CMirvaleApp& app, QWidget* window, ChooseSavePath chooseSavePath = {});
    ~OverviewLauncher() override;  // cancels what runs and waits for it

    // The main window shows `model` (a recording from `record`, or none): another recording or
    // paging starts a new review; the page shown is marked in any case.
    void follow(const DisplayModel& model, const std::filesystem::path& record);
    // Shows the overview window and brings it to the front.
    void open();
    // The language changed.
    void retext();
    // Asks for a file and writes the summary report of the review shown there, on a worker.
    void writeSummary();

    OverviewWindow* window() const { return window_; }
    void setChooseSavePath(ChooseSavePath choose) { chooseSavePath_ = std::move(choose); }
    // Reviews whose end has not arrived yet (a cancelled one until it has stopped).
    std::size_t reviewsRunning() const { return jobs_.size(); }
    // Reviews started, and those whose result was never shown because another took their place.
    std::uint64_t reviewsStarted() const { return started_; }
    std::uint64_t reviewsSuperseded() const { return superseded_; }

signals:
    // The user chose a page in the overview (from 1).
    void pageChosen(qint64 page);
    // A complete review is shown.
    void reviewShown();
    // The summary report was written to `path`, or could not be (`error`).
    void summaryWritten(const QString& path);
    void summaryFailed(const QString& error);

private:
    void start();
    std::string text(std::string_view key) const;

    CMirvaleApp& app_;
    QWidget* mainWindow_;
    ChooseSavePath chooseSavePath_;
    OverviewWindow* window_ = nullptr;
    std::filesystem::path record_;
    ScanOptions options_;
    bool hasRecord_ = false;
    std::uint64_t generation_ = 0;      // of the review whose result is wanted
    std::map<std::uint64_t, std::unique_ptr<ReviewJob>> jobs_;  // until each one's end arrives
    std::uint64_t started_ = 0;
    std::uint64_t superseded_ = 0;
    std::jthread summaryWriter_;
};

}  // namespace mirvale
