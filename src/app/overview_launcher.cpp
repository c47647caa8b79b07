/*
 * Keeps the overview window in step with the open record and writes its summary PDF. follow starts
 * a fresh background review whenever the record or its scan options change. Each review is
 * numbered by generation_, and results from older generations are counted and dropped. Progress
 * and results cross to the UI thread through runOnUiThread. writeSummary writes the PDF on one
 * jthread at a time, using copies of the review and of the current texts.
 */
#include "app/overview_launcher.h"

#include "app/mirvale_app.h"
#include "app/records_listing.h"
#include "display/display_model.h"
#include "report/summary_report.h"
#include "review/ui/overview_window.h"
#include "ui_thread/ui_thread.h"

#include <QFileDialog>
#include <QWidget>

#include <utility>

namespace mirvale {

namespace {

QString qs(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

QColor levelColour(int level)
{
    return QColor::fromRgb(rhythmLevelColours(level).background);
}

}  // namespace

OverviewLauncher::OverviewLauncher(CMirvaleApp& app, QWidget* window, ChooseSavePath chooseSavePath)
    : QObject(window), app_(app), mainWindow_(window), chooseSavePath_(std::move(chooseSavePath))
{
    // The default chooser opens a PDF save dialog over the overview window; window_ is set below,
    // before any request can call it.
    if (!chooseSavePath_)
        chooseSavePath_ = [this](const QString& suggested) {
            return QFileDialog::getSaveFileName(window_, QString(), suggested, QStringLiteral("PDF Files (*.pdf)"));
        };
    // The window outlives this object by a moment (both are the main window's): it reads the
    // dictionary through the application, not through this.
    window_ = new OverviewWindow([&app](std::string_view key) { return app.textUtf8(key); }, levelColour, window);
    connect(window_, &OverviewWindow::pageChosen, this, &OverviewLauncher::pageChosen);
    connect(window_, &OverviewWindow::summaryPdfRequested, this, &OverviewLauncher::writeSummary);
}

OverviewLauncher::~OverviewLauncher()
{
    // Each running review is told to stop before the map destroys its job.
    for (auto& [generation, job] : jobs_)
        job->cancel();
    jobs_.clear();
}

std::string OverviewLauncher::text(std::string_view key) const
{
    return app_.textUtf8(key);
}

void OverviewLauncher::follow(const DisplayModel& model, const std::filesystem::path& record)
{
    // The guard makes this happen once per loss. Raising the generation makes late results from
    // the cancelled jobs count as superseded.
    if (!model.hasRecord()) {
        if (hasRecord_) {
            hasRecord_ = false;
            record_.clear();
            ++generation_;
            for (auto& [generation, job] : jobs_)
                job->cancel();
            window_->showMessage(qs(text("openWave")));
        }
        return;
    }
    const ScanOptions options = scanOptionsOf(model);
    // Only the record path, speed row, rows per page and mains frequency restart the review; any
    // other model change only moves the highlighted span.
    if (!hasRecord_ || record != record_ || options.speedRow != options_.speedRow ||
        options.rowsPerPage != options_.rowsPerPage || options.mainsHz != options_.mainsHz) {
        hasRecord_ = true;
        record_ = record;
        options_ = options;
        start();
    }
    window_->showCurrentSpan(model.cursor().firstSample(), model.cursor().pageSamples());
}

void OverviewLauncher::start()
{
    // The review that runs is told to stop; its job goes when its end arrives here, so the
    // main window never waits for a worker to finish.
    for (auto& [generation, job] : jobs_)
        job->cancel();
    // Each callback captures this number, and only results matching the newest generation_ reach
    // the window.
    const std::uint64_t generation = ++generation_;
    ++started_;
    window_->started();
    // Progress goes across once per per cent, not once per page.
    auto progress = [this, generation, shown = std::int64_t{-1}](std::int64_t done, std::int64_t total) mutable {
        // For example, 37 of 200 pages give 18 per cent, and further calls at 18 post nothing; a
        // total of 0 reports 0.
        const std::int64_t percent = total > 0 ? done * 100 / total : 0;
        if (percent == shown)
            return;
        shown = percent;
        runOnUiThread(this, [this, generation, done, total] {
            if (generation == generation_)
                window_->showProgress(done, total);
        });
    };
    auto done = [this, generation](ReviewOutcome outcome) {
        // Wrapped in a shared_ptr so the copyable UI-thread lambda can carry the outcome, which is
        // moved in and out.
        auto shared = std::make_shared<ReviewOutcome>(std::move(outcome));
        runOnUiThread(this, [this, generation, shared] {
            jobs_.erase(generation);  // its worker has ended: the join is immediate
            if (generation != generation_) {
                ++superseded_;
                return;
            }
            if (shared->status != ScanStatus::Ok) {
                window_->showMessage(qs(shared->message));
                return;
            }
            window_->showReview(std::make_shared<const RecordReview>(std::move(shared->review)));
            emit reviewShown();
        });
    };
    // Keyed by generation, so each finished job erases exactly its own entry.
    jobs_[generation] = std::make_unique<ReviewJob>(record_, options_, std::move(progress), std::move(done));
}

void OverviewLauncher::open()
{
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void OverviewLauncher::retext()
{
    window_->retext();
}

void OverviewLauncher::writeSummary()
{
    const RecordReview* shown = window_->review();
    // Nothing is written without a review on screen, and only one summary is written at a time.
    if (!shown || summaryWriter_.joinable())
        return;
    std::filesystem::path suggested = record_;
    // "/data/x.ecg" suggests "/data/x_summary.pdf".
    suggested.replace_extension();
    const QString path = chooseSavePath_(qs(suggested.string() + "_summary.pdf"));
    if (path.isEmpty())
        return;
    // The worker gets its own copies: the review, and the texts of the language shown now.
    auto review = std::make_shared<const RecordReview>(*shown);
    auto texts = std::make_shared<std::map<std::string, std::string, std::less<>>>();
    for (const std::string& key : summaryReportKeys())
        (*texts)[key] = text(key);
    window_->showBusy(qs(text("ovWriting")));
    summaryWriter_ = std::jthread([this, review, texts, record = record_, out = path.toStdString()] {
        SummaryReportStyle style;
        // A key missing from the copied texts is printed as the key itself.
        style.text = [texts](std::string_view key) {
            const auto found = texts->find(key);
            return found == texts->end() ? std::string(key) : found->second;
        };
        style.levelColour = levelColour;
        std::string error;
        const bool written = writeSummaryPdf(*review, record, out, style, &error);
        runOnUiThread(this, [this, written, error, out] {
            // The worker posts this as its last step, so the join waits at most for it to return;
            // afterwards summaryWriter_ is no longer joinable, and the next summary is allowed.
            summaryWriter_.join();
            window_->showBusy({});
            if (written) {
                window_->showNote(qs(text("ovWritten")) + qs(out));
                emit summaryWritten(qs(out));
            } else {
                window_->showNote(qs(error));
                emit summaryFailed(qs(error));
            }
        });
    });
}

}  // namespace mirvale
