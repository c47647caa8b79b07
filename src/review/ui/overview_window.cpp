/*
 * Shows a reviewed recording in its own window: a heart-rate trend view with zoom buttons and a
 * horizontal scroll bar, a sortable event table, and a summary list followed by the rhythm
 * classes. Its public calls move it between states. started() clears everything and shows
 * progress, showProgress() advances the bar, showReview() takes a shared read-only review and
 * fills the view and lists, and showMessage() drops the review and shows text instead. retext()
 * reapplies every dictionary text and refills both lists. Clicking an event or a trend page emits
 * pageChosen, and the scroll bar and the trend's span follow each other in the recording's paging
 * units.
 */
#include "review/ui/overview_window.h"

#include "review/review_texts.h"
#include "review/ui/trend_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace mirvale {

namespace {

// kSortRole holds the number a column sorts by; kPageRole holds the event's first page, on the
// time column only.
constexpr int kSortRole = Qt::UserRole;
constexpr int kPageRole = Qt::UserRole + 1;

QString qs(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// Sorted by the number kept beside each cell's text, not by the text.
class EventItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // When both cells of the sorting column hold a sort number, they compare as doubles. Heart
    // rates "62-75" and "110" thus sort by 75 against 110, where text would put "110" first. Cells
    // without one, such as verdicts, fall back to comparing text.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(column, kSortRole);
        const QVariant b = other.data(column, kSortRole);
        if (a.isValid() && b.isValid())
            return a.toDouble() < b.toDouble();
        return QTreeWidgetItem::operator<(other);
    }
};

}  // namespace

// Qt::Window makes this a top-level window even with a parent. Every widget is created as its
// child, so Qt deletes it with the window.
OverviewWindow::OverviewWindow(TextLookup text, std::function<QColor(int level)> levelColour, QWidget* parent)
    : QWidget(parent, Qt::Window), text_(std::move(text))
{
    setObjectName(QStringLiteral("overviewWindow"));
    status_ = new QLabel(this);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("overviewProgress"));
    progress_->setTextVisible(true);
    progress_->setMaximumWidth(260);
    zoomIn_ = new QPushButton(QStringLiteral("+"), this);
    zoomOut_ = new QPushButton(QStringLiteral("\u2212"), this);
    zoomAll_ = new QPushButton(this);
    pdf_ = new QPushButton(this);
    pdf_->setObjectName(QStringLiteral("overviewPdf"));
    for (QPushButton* b : {zoomIn_, zoomOut_})
        b->setFixedWidth(32);
    trend_ = new TrendView(text_, std::move(levelColour), this);
    scroll_ = new QScrollBar(Qt::Horizontal, this);
    events_ = new QTreeWidget(this);
    events_->setObjectName(QStringLiteral("overviewEvents"));
    events_->setRootIsDecorated(false);
    events_->setColumnCount(ColumnCount);
    events_->setSortingEnabled(true);
    events_->sortByColumn(TimeColumn, Qt::AscendingOrder);
    events_->setAlternatingRowColors(true);
    summary_ = new QTreeWidget(this);
    summary_->setObjectName(QStringLiteral("overviewSummary"));
    summary_->setRootIsDecorated(false);
    summary_->setColumnCount(2);
    summary_->setSelectionMode(QAbstractItemView::NoSelection);

    auto* top = new QHBoxLayout;
    top->addWidget(status_, 1);
    top->addWidget(progress_);
    top->addSpacing(12);
    top->addWidget(zoomIn_);
    top->addWidget(zoomOut_);
    top->addWidget(zoomAll_);
    top->addSpacing(12);
    top->addWidget(pdf_);
    auto* lists = new QSplitter(Qt::Horizontal, this);
    lists->addWidget(events_);
    lists->addWidget(summary_);
    lists->setStretchFactor(0, 3);
    lists->setStretchFactor(1, 2);
    auto* box = new QVBoxLayout(this);
    box->addLayout(top);
    box->addWidget(trend_, 3);
    box->addWidget(scroll_);
    box->addWidget(lists, 2);

    connect(zoomIn_, &QPushButton::clicked, trend_, &TrendView::zoomIn);
    connect(zoomOut_, &QPushButton::clicked, trend_, &TrendView::zoomOut);
    connect(zoomAll_, &QPushButton::clicked, trend_, &TrendView::showAll);
    connect(pdf_, &QPushButton::clicked, this, &OverviewWindow::summaryPdfRequested);
    connect(trend_, &TrendView::pageClicked, this, &OverviewWindow::pageChosen);
    connect(trend_, &TrendView::spanChanged, this, &OverviewWindow::syncScrollBar);
    // The scroll value counts paging units. Value 30 with 1000 samples per unit shows from sample
    // 30000, keeping the current width.
    connect(scroll_, &QScrollBar::valueChanged, this, [this](int value) {
        const TrendSpan span = trend_->span();
        // The unit is kept at least 1, so a missing review or a zero unit cannot collapse every
        // position to sample 0.
        const std::int64_t unit = review_ ? std::max<std::int64_t>(review_->recording.unitSamples, 1) : 1;
        trend_->showSpan(std::int64_t{value} * unit, span.end - span.first);
    });
    // Activation and a single click both jump to the event's first page.
    connect(events_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        emit pageChosen(item->data(TimeColumn, kPageRole).toLongLong());
    });
    connect(events_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        emit pageChosen(item->data(TimeColumn, kPageRole).toLongLong());
    });
    // started() sets the computing state, then showMessage() replaces it with the opening text and
    // hides the progress bar.
    retext();
    started();
    showMessage(qs(text_("openWave")));
    resize(1100, 640);
}

void OverviewWindow::retext()
{
    setWindowTitle(qs(text_("ovTitle")));
    zoomAll_->setText(qs(text_("ovZoomAll")));
    pdf_->setText(qs(text_("ovSummaryPdf")));
    events_->setHeaderLabels({qs(text_("ovColTime")), qs(text_("ovColDuration")), qs(text_("ovColLevel")),
                              qs(text_("ovColVerdict")), qs(text_("ovColHr"))});
    summary_->setHeaderLabels({qs(text_("ovSummary")), QString()});
    fillEvents();
    fillSummary();
    // With neither a review nor a message, the status text is left as it was.
    if (review_)
        status_->setText(qs(text_("ovReady")));
    else if (!message_.isEmpty())
        status_->setText(message_);
    trend_->update();
}

void OverviewWindow::started()
{
    review_.reset();
    message_.clear();
    trend_->setReview(nullptr);
    events_->clear();
    summary_->clear();
    // A range of 0 to 1 at value 0 shows an empty bar rather than a busy indicator.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setVisible(true);
    pdf_->setEnabled(false);
    status_->setText(qs(text_("ovComputing")));
}

void OverviewWindow::showProgress(std::int64_t done, std::int64_t total)
{
    progress_->setVisible(true);
    // The total is kept at least 1 because a 0-to-0 range turns QProgressBar into a busy
    // indicator. done is capped at total so the bar never overflows.
    progress_->setRange(0, static_cast<int>(std::max<std::int64_t>(total, 1)));
    progress_->setValue(static_cast<int>(std::min(done, total)));
}

void OverviewWindow::showReview(std::shared_ptr<const RecordReview> review)
{
    review_ = std::move(review);
    message_.clear();
    progress_->setRange(0, 1);
    progress_->setValue(1);
    progress_->setVisible(false);
    // A null review is accepted: the PDF button stays off and the lists stay empty.
    pdf_->setEnabled(review_ != nullptr);
    trend_->setReview(review_);
    status_->setText(qs(text_("ovReady")));
    fillEvents();
    fillSummary();
}

void OverviewWindow::showMessage(const QString& text)
{
    review_.reset();
    message_ = text;
    trend_->setReview(nullptr);
    events_->clear();
    summary_->clear();
    progress_->setVisible(false);
    pdf_->setEnabled(false);
    status_->setText(text);
}

void OverviewWindow::showBusy(const QString& text)
{
    const bool busy = !text.isEmpty();
    // A 0-to-0 range shows the busy indicator. Empty text ends busy mode, turns PDF back on only
    // with a review, and leaves the status text unchanged.
    progress_->setRange(0, busy ? 0 : 1);
    progress_->setVisible(busy);
    pdf_->setEnabled(!busy && review_);
    if (busy)
        status_->setText(text);
}

void OverviewWindow::showNote(const QString& text)
{
    status_->setText(text);
}

void OverviewWindow::showCurrentSpan(std::int64_t first, std::int64_t count)
{
    trend_->setCurrentSpan(first, count);
}

void OverviewWindow::fillEvents()
{
    // Signals are blocked while the list is rebuilt. Sorting is off during insertion so items are
    // not re-sorted one by one; turning it back on sorts once by the current column.
    const QSignalBlocker quiet(events_);
    events_->setSortingEnabled(false);
    events_->clear();
    if (review_) {
        for (const ReviewEvent& e : review_->events) {
            auto* item = new EventItem(events_);
            const bool mark = e.kind == EventKind::Mark;
            item->setText(TimeColumn, qs(dateTimeText(e.start)));
            item->setData(TimeColumn, kSortRole, static_cast<double>(e.firstSample));
            item->setData(TimeColumn, kPageRole, static_cast<qlonglong>(e.firstPage));
            item->setText(DurationColumn, mark ? QString() : qs(durationText(e.durationSeconds)));
            item->setData(DurationColumn, kSortRole, e.durationSeconds);
            item->setText(LevelColumn, mark ? QString() : QString::number(e.level));
            // Marks sort as level 0 and have empty duration and level texts.
            item->setData(LevelColumn, kSortRole, mark ? 0 : e.level);
            item->setText(VerdictColumn, qs(eventVerdictText(e, text_)));
            item->setText(HeartRateColumn, qs(eventHeartRateText(e)));
            item->setData(HeartRateColumn, kSortRole, e.maxHeartRate);
        }
    }
    events_->setSortingEnabled(true);
    for (int c = 0; c < ColumnCount; ++c)
        events_->resizeColumnToContents(c);
}

void OverviewWindow::fillSummary()
{
    summary_->clear();
    if (!review_)
        return;
    for (const SummaryRow& row : summaryRows(*review_, text_))
        new QTreeWidgetItem(summary_, {qs(row.label), qs(row.value)});
    // The bold heading row comes after the summary rows, and the class rows follow as its
    // siblings.
    auto* classes = new QTreeWidgetItem(summary_, {qs(text_("ovClasses")), QString()});
    QFont bold = classes->font(0);
    bold.setBold(true);
    classes->setFont(0, bold);
    for (const ClassRow& row : classRows(*review_, text_))
        new QTreeWidgetItem(summary_, {qs(row.name), qs(row.pages + "  " + row.duration + "  " + row.first)});
    summary_->resizeColumnToContents(0);
}

void OverviewWindow::syncScrollBar()
{
    // Blocking the scroll bar's signals stops setValue from calling showSpan, which would change
    // the span and call back here.
    const QSignalBlocker quiet(scroll_);
    const TrendSpan span = trend_->span();
    const std::int64_t unit = review_ ? std::max<std::int64_t>(review_->recording.unitSamples, 1) : 1;
    const std::int64_t total = review_ ? review_->recording.samples : 0;
    const std::int64_t shown = span.end - span.first;
    // With 360000 samples, 36000 shown and 1000 per unit, the range is 0 to 324 and the page step
    // is 36. The bar is disabled when the whole record is shown.
    scroll_->setRange(0, static_cast<int>(std::max<std::int64_t>((total - shown) / unit, 0)));
    scroll_->setPageStep(static_cast<int>(std::max<std::int64_t>(shown / unit, 1)));
    scroll_->setValue(static_cast<int>(span.first / unit));
    scroll_->setEnabled(shown < total);
}

}  // namespace mirvale
