#pragma once
// The records tree: a tree control whose items can carry their own text and background colour,
// that finds a recording's item by its path and shows a recording's remark as its tool tip.

#include <QTreeWidget>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace mirvale {

// A QTreeWidget; the name, the dialog's own for its extended tree control, is kept on purpose.
class CTreeCtrlEx : public QTreeWidget {
public:
    // The colour of the system's window text, for SetItemTextColor.
    static constexpr std::int32_t kSystemColour = -1;

    explicit CTreeCtrlEx(QWidget* parent = nullptr);

    // Colours as 0xRRGGBB; kSystemColour gives back the control's own colour.
    void SetItemTextColor(QTreeWidgetItem* item, std::int32_t colour);
    void SetItemBackColor(QTreeWidgetItem* item, std::int32_t colour);

    // The recording paths the items' 1-based indexes refer to.
    void setRecordPaths(std::vector<std::filesystem::path> paths);
    // The path of a recording item; empty for any other item.
    std::filesystem::path recordPath(const QTreeWidgetItem* item) const;

    // The item below `start` (the whole tree when null) whose recording path is exactly `path`.
    QTreeWidgetItem* FindItemByPath(QTreeWidgetItem* start, const std::filesystem::path& path) const;

    // The tip of a recording's item: its whole text, then the remark on a line of its own.
    static QString recordToolTip(const QString& itemText, const QString& remark);
    static int recordIndex(const QTreeWidgetItem* item);
    static void setRecordIndex(QTreeWidgetItem* item, int index);

protected:
    bool viewportEvent(QEvent* event) override;

private:
    std::vector<std::filesystem::path> paths_;
};

}  // namespace mirvale
