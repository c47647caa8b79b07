/*
 * Shows recording transfers as rows of a tree widget used as a list. Column 0 of each row holds,
 * as item data, the transfer's id, its last percentage and a failed flag; rowOf finds a row by id,
 * and setPercent and setFailed change it through that. ProgressDelegate paints column 1 from
 * column 0's percentage, so both columns are kept in step. Header and direction texts come from
 * the dictionary callback.
 */
#include "chat/ui/transfer_list.h"

#include "chat/contact.h"
#include "chat/recording_transfer.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionProgressBar>

namespace mirvale {

namespace {

// Roles above Qt::UserRole do not clash with Qt's own; all three sit on column 0.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kPercentRole = Qt::UserRole + 2;
constexpr int kFailedRole = Qt::UserRole + 3;

}  // namespace

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The bar paints column 1 but reads column 0, where the percentage lives; a missing value
    // gives 0.
    const int percent = index.siblingAtColumn(0).data(kPercentRole).toInt();
    QStyleOptionProgressBar bar;
    // Insets the bar 2 pixels left and right and 1 above and below the cell.
    bar.rect = option.rect.adjusted(2, 1, -2, -1);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = percent;
    // Keeps the cell's selection state, so a selected row's bar looks selected.
    bar.state = option.state | QStyle::State_Horizontal;
    bar.palette = option.palette;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

CListCtrlEx::CListCtrlEx(const std::function<std::string(std::string_view)>& text, QWidget* parent)
    : QTreeWidget(parent), text_(text)
{
    setObjectName(QStringLiteral("c1203"));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Until the own role is known the peers are taken for doctors, as most users are patients.
    setHeaderLabels({this->text("percent"), this->text("progress"), this->text("doctor"), this->text("wave"),
                     this->text("length"), this->text("transferType")});
    // One width per header label, six in all.
    const int widths[] = {50, 100, 50, 100, 50, 100};
    for (int column = 0; column < 6; ++column)
        setColumnWidth(column, widths[column]);
    setItemDelegateForColumn(kProgressColumn, new ProgressDelegate(this));
}

void CListCtrlEx::addTransfer(int id, const std::string& contact, const std::string& fileName, std::uint64_t size,
                              bool receiving)
{
    // Column 1 has no text, because the delegate draws it.
    auto* item = new QTreeWidgetItem({QStringLiteral("0%"), QString(), QString::fromStdString(contact),
                                      QString::fromStdString(fileName), QString::fromStdString(sizeInKilobytes(size)),
                                      text(receiving ? "receive" : "send")});
    item->setData(0, kIdRole, id);
    item->setData(0, kPercentRole, 0);
    // Inserting at the top moves every older row down, which is why transfers are found by id
    // rather than by row.
    insertTopLevelItem(0, item);
}

QString CListCtrlEx::text(const char* key) const
{
    // Without a dictionary the key itself is shown.
    return text_ ? QString::fromStdString(text_(key)) : QString::fromLatin1(key);
}

void CListCtrlEx::showOwnRole(int userType)
{
    // Only a doctor's peers are patients; any other value, including an unknown role, names the
    // column for doctors.
    headerItem()->setText(kPeerColumn, text(userType == kDoctor ? "patient" : "doctor"));
}

int CListCtrlEx::rowOf(int id) const
{
    // A linear scan from the top; with duplicate ids the newest row wins.
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (topLevelItem(row)->data(0, kIdRole).toInt() == id)
            return row;
    return -1;
}

void CListCtrlEx::setPercent(int id, int percent)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    QTreeWidgetItem* item = topLevelItem(row);
    if (item->data(0, kFailedRole).toBool())
        return;  // progress that was on its way when it failed
    // The percentage is not clamped; the bar's range is 0 to 100.
    item->setData(0, kPercentRole, percent);
    item->setText(0, QStringLiteral("%1%").arg(percent));
    // The change repaints column 0 only; the bar beside it is drawn from it and must follow.
    update(indexFromItem(item, kProgressColumn));
}

void CListCtrlEx::setFailed(int id, const QString& status)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    QTreeWidgetItem* item = topLevelItem(row);
    // kPercentRole is left alone, so the bar keeps the last percentage; the tooltip shows a status
    // too long for the 50-pixel column.
    item->setData(0, kFailedRole, true);
    item->setText(0, status);
    item->setToolTip(0, status);
}

}  // namespace mirvale
