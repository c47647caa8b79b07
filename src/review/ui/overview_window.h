#pragma once
// The record overview: the heart-rate trend of the whole recording with its rhythm band and
// marks, the events (sortable by time, duration and level) and the summary beside them, and a
// progress bar while the review runs. It only shows what it is given and forwards the user's
// choices: a page to show, the summary report.

#include "display/text_lookup.h"
#include "review/record_review.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QTreeWidget;

namespace mirvale {

class TrendView;

class OverviewWindow : public QWidget {
    Q_OBJECT
public:
    // The event table's columns.
    enum Column { TimeColumn, DurationColumn, LevelColumn, VerdictColumn, HeartRateColumn, ColumnCount };

    OverviewWindow(TextLookup text, std::function<QColor(int level)> levelColour, QWidget* parent = nullptr);

    // A review started: the old one is cleared and the progress shown from 0.
    void started();
    void showProgress(std::int64_t done, std::int64_t total);
    void showReview(std::shared_ptr<const RecordReview> review);
    // The review could not be made (the message names the file); or no recording is open.
    void showMessage(const QString& text);
    // Long work of its own (the summary report) is running: a busy bar and `text`; empty ends it.
    void showBusy(const QString& text);
    // A line in the status bar, the review staying as it is.
    void showNote(const QString& text);
    // The samples the main window shows.
    void showCurrentSpan(std::int64_t first, std::int64_t count);
    // The language changed.
    void retext();

    const RecordReview* review() const { return review_.get(); }
    TrendView* trend() const { return trend_; }
    QTreeWidget* events() const { return events_; }
    QTreeWidget* summary() const { return summary_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* pdfButton() const { return pdf_; }

signals:
    void pageChosen(qint64 page);
    void summaryPdfRequested();

private:
    void fillEvents();
    void fillSummary();
    void syncScrollBar();

    TextLookup text_;
    std::shared_ptr<const RecordReview> review_;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* zoomIn_ = nullptr;
    QPushButton* zoomOut_ = nullptr;
    QPushButton* zoomAll_ = nullptr;
    QPushButton* pdf_ = nullptr;
    TrendView* trend_ = nullptr;
    QScrollBar* scroll_ = nullptr;
    QTreeWidget* events_ = nullptr;
    QTreeWidget* summary_ = nullptr;
    QString message_;
};

}  // namespace mirvale
