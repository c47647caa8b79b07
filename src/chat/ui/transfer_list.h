#pragma once
// The transfer list: one row per recording sent or received, newest on top, with its
// percentage (or why it failed), a progress bar drawn by a delegate from that percentage, the contact, the file
// name, its size and the direction. The contact's column is named for the peer's role: a
// patient's peers are doctors, a doctor's are patients.

#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mirvale {

// Draws column 1 of a row as a progress bar at the row's percentage (kept on column 0).
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A QTreeWidget used as a list; the name, the dialog's own for its list control, is kept on purpose.
class CListCtrlEx : public QTreeWidget {
public:
    static constexpr int kProgressColumn = 1;
    static constexpr int kPeerColumn = 2;

    CListCtrlEx(const std::function<std::string(std::string_view)>& text, QWidget* parent);

    // Names the contact's column for the peers of a user of this role (UserType).
    void showOwnRole(int userType);

    // A new row at the top for transfer `id`, at 0%.
    void addTransfer(int id, const std::string& contact, const std::string& fileName, std::uint64_t size,
                     bool receiving);
    void setPercent(int id, int percent);
    // Transfer `id` has failed: its percentage gives way to `status`, its bar stays where it
    // stopped, and later progress is not shown.
    void setFailed(int id, const QString& status);
    // The row of transfer `id`, -1 when there is none.
    int rowOf(int id) const;

private:
    QString text(const char* key) const;

    std::function<std::string(std::string_view)> text_;
};

}  // namespace mirvale
