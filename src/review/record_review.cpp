#include "review/record_review.h"

#include "review/edge_beats.h"

#include <optional>

#include <sys/resource.h>

namespace mirvale {

ReviewOutcome reviewRecord(const std::filesystem::path& file, const ScanOptions& options,
                           const std::function<void(std::int64_t, std::int64_t)>& progress, std::stop_token stop)
{
    ReviewOutcome outcome;
    RecordReview& review = outcome.review;
    review.options = options;

    // The edge-free beats are detected from the same filtered samples the pages are analysed
    // from, page by page as they come, on threads of their own beside the pages' workers.
    std::optional<EdgeFreeBeats> edgeFree;
    ScanHooks hooks;
    hooks.opened = [&](const ScannedRecording& recording) {
        edgeFree.emplace(recording.sampleRate, recording.unitSamples, recording.samples, workersForCores());
    };
    hooks.filtered = [&](std::int64_t, std::span<const std::int32_t> samples) { edgeFree->add(samples); };
    hooks.progress = progress;
    hooks.stop = stop;
    const ScanOutcome scan =
        scanRecord(file, options, [&](const PageReport& page) { review.pages.push_back(page); }, hooks);
    outcome.status = scan.status;
    outcome.message = scan.message;
    review.recording = scan.recording;
    if (scan.status != ScanStatus::Ok)
        return outcome;

    edgeFree->finish();
    const ScannedRecording& recording = review.recording;
    review.beats = flagAbnormalBeats(edgeFree->beats(), review.pages, edgeFree->sameBeat());
    const AnalysablePages analysable(review.pages, recording.pageSamples);
    review.trend = heartRateTrend(review.beats, recording, analysable);
    review.summary = summariseRecord(review.pages, review.beats, review.trend, recording, analysable);
    review.events = findEvents(review.pages, review.trend, review.summary.marks, recording);
    return outcome;
}

ReviewJob::ReviewJob(std::filesystem::path file, ScanOptions options, Progress progress, Done done)
    : worker_([file = std::move(file), options, progress = std::move(progress),
               done = std::move(done)](std::stop_token stop) {
          // A background job: the window's own thread comes first when the cores are busy. The
          // workers this thread starts inherit the lower priority.
          ::setpriority(PRIO_PROCESS, 0, kReviewJobNice);
          ReviewOutcome outcome;
          try {
              outcome = reviewRecord(file, options, progress, stop);
          } catch (const std::exception& error) {
              outcome.status = ScanStatus::CannotOpen;
              outcome.message = "cannot review '" + file.string() + "': " + error.what();
          }
          if (done)
              done(std::move(outcome));
      })
{
}

ReviewJob::~ReviewJob()
{
    worker_.request_stop();
}

}  // namespace mirvale
