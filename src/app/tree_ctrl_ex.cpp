#include "app/tree_ctrl_ex.h"

#include "app/records_listing.h"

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
}

void CTreeCtrlEx::SetItemTextColor(QTreeWidgetItem* item, std::int32_t colour)
{
    if (!item)
        return;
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
    return index >= 1 && static_cast<std::size_t>(index) <= paths_.size() ? paths_[static_cast<std::size_t>(index - 1)]
                                                                          : std::filesystem::path();
}

QTreeWidgetItem* CTreeCtrlEx::FindItemByPath(QTreeWidgetItem* start, const std::filesystem::path& path) const
{
    if (!start) {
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
    // The remark is read when the tip is asked for, so it is never stale after an edit.
    auto* help = static_cast<QHelpEvent*>(event);
    const std::filesystem::path path = recordPath(itemAt(help->pos()));
    const QString tip = path.empty() ? QString() : QString::fromStdString(recordRemarkTip(path));
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), tip, viewport());
    return true;
}

}  // namespace mirvale
