/*
 * Recording items carry a 1-based index in their item data, and that index points into the path
 * list given by setRecordPaths; every other item carries none and reads as 0. The path lookup, the
 * search by path and the tool tip all go through that index, so the list must match the items'
 * indexes.
 */
#include "app/tree_ctrl_ex.h"

#include "app/records_listing.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>

namespace mirvale {

namespace {

constexpr int kRecordIndexRole = Qt::UserRole;

}  // namespace

CTreeCtrlEx::CTreeCtrlEx(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    // Long item texts scroll sideways rather than end in "...": two recordings of the same
    // time differ only in their file names.
    header()->setStretchLastSection(false);
    setTextElideMode(Qt::ElideNone);
    // Because the last section is not stretched, the single column is sized to its widest visible
    // text each time a branch opens or closes, and a horizontal scroll bar appears when that is
    // wider than the view.
    const auto fitColumn = [this] { resizeColumnToContents(0); };
    connect(this, &QTreeWidget::itemExpanded, this, fitColumn);
    connect(this, &QTreeWidget::itemCollapsed, this, fitColumn);
}

void CTreeCtrlEx::SetItemTextColor(QTreeWidgetItem* item, std::int32_t colour)
{
    if (!item)
        return;
    // Clearing the role lets the view's palette colour apply again instead of a fixed one.
    if (colour == kSystemColour)
        item->setData(0, Qt::ForegroundRole, QVariant());
    else
        item->setForeground(0, QColor::fromRgb(static_cast<QRgb>(colour)));
}

void CTreeCtrlEx::SetItemBackColor(QTreeWidgetItem* item, std::int32_t colour)
{
    if (!item)
        return;
    if (colour == kSystemColour)
        item->setData(0, Qt::BackgroundRole, QVariant());
    else
        item->setBackground(0, QColor::fromRgb(static_cast<QRgb>(colour)));
}

void CTreeCtrlEx::setRecordPaths(std::vector<std::filesystem::path> paths)
{
    paths_ = std::move(paths);
}

std::filesystem::path CTreeCtrlEx::recordPath(const QTreeWidgetItem* item) const
{
    const int index = recordIndex(item);
    // Index 0, or an index past the end of the list, gives an empty path: with two paths, index 2
    // gives paths_[1] and index 3 gives none.
    return index >= 1 && static_cast<std::size_t>(index) <= paths_.size() ? paths_[static_cast<std::size_t>(index - 1)]
                                                                          : std::filesystem::path();
}

QTreeWidgetItem* CTreeCtrlEx::FindItemByPath(QTreeWidgetItem* start, const std::filesystem::path& path) const
{
    if (!start) {
        // A null start searches each top-level item in order, and the first depth-first match
        // wins.
        for (int i = 0; i < topLevelItemCount(); ++i)
            if (QTreeWidgetItem* found = FindItemByPath(topLevelItem(i), path))
                return found;
        return nullptr;
    }
    if (recordIndex(start) > 0 && recordPath(start) == path)
        return start;
    for (int i = 0; i < start->childCount(); ++i)
        if (QTreeWidgetItem* found = FindItemByPath(start->child(i), path))
            return found;
    return nullptr;
}

QString CTreeCtrlEx::recordToolTip(const QString& itemText, const QString& remark)
{
    return remark.isEmpty() ? itemText : itemText + QLatin1Char('\n') + remark;
}

int CTreeCtrlEx::recordIndex(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kRecordIndexRole).toInt() : 0;
}

void CTreeCtrlEx::setRecordIndex(QTreeWidgetItem* item, int index)
{
    item->setData(0, kRecordIndexRole, index);
}

bool CTreeCtrlEx::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QTreeWidget::viewportEvent(event);
    // The whole item text and the remark, read when the tip is asked for, so it is never stale
    // after an edit.
    auto* help = static_cast<QHelpEvent*>(event);
    const QTreeWidgetItem* item = itemAt(help->pos());
    const std::filesystem::path path = recordPath(item);
    // When there is no item under the cursor, or the item is not a recording, the tip is empty,
    // and an empty tip hides any tip already shown.
    const QString tip = path.empty() ? QString() : recordToolTip(item->text(0), QString::fromStdString(recordRemarkTip(path)));
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), tip, viewport());
    // The event counts as handled either way, so the base class shows no tip of its own.
    return true;
}

}  // namespace mirvale
