#pragma once
// The two file browser trees of the main window and what ties them together: selecting a folder
// in the explorer tree lists its recordings in the records tree; selecting a recording there
// asks the main window to open it (recordChosen). Folders are read one level at a time when
// first selected or expanded; recordings are listed on a worker thread, so a folder with
// thousands of them never freezes the window.

#include <QObject>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QTreeWidgetItem;

namespace mirvale {

class CMirvaleApp;
class CMouMseTreeCtrl;
class CTreeCtrlEx;
struct RecordsListing;

class FileBrowserTrees : public QObject {
    Q_OBJECT
public:
    // Finds a plugged-in recorder card; the card import provides it. None when not set.
    using CardFinder = std::function<std::optional<std::filesystem::path>()>;

    FileBrowserTrees(CMirvaleApp& app, CMouMseTreeCtrl* explorer, CTreeCtrlEx* records, QObject* parent = nullptr);
    ~FileBrowserTrees() override;

    void setCardFinder(CardFinder finder) { cardFinder_ = std::move(finder); }
    // The desktop folder (QStandardPaths' unless replaced, for tests).
    void setDesktopFolder(std::filesystem::path folder) { desktop_ = std::move(folder); }
    void setHomeFolder(std::filesystem::path folder) { homeFolder_ = std::move(folder); }

    // Builds the explorer tree under a root item: the desktop, the home folder, the root folder
    // "/" and the mounted volumes, each with its subfolders; then, when no record is open, ReopenLastRecord.
    void FillExplorerTree();

    // Gives the root and the desktop item the texts of the current language.
    void retext();

    // Lists the recordings of `folder` in the records tree (asynchronously; recordsListed()
    // follows).
    void FillRecordsTree(const std::filesystem::path& folder);

    // Lists the folder of `path` and selects the recording's item, which opens it. Callable
    // from any thread: a call from another thread is carried out on the user-interface thread.
    void OpenRecordFile(const std::filesystem::path& path);

    // The start-up choice of the records tree: the last recording (listed and opened) when it
    // still exists, else its folder, else the recorder card, else the program home.
    void ReopenLastRecord();

    // Colours the current recording's item by the worst rhythm level the analysis reached.
    void SetCurrentRecordLevel(int level);

    // Whether a listing is still running.
    bool isListing() const { return listingRunning_; }

signals:
    // The user (or OpenRecordFile) selected a recording: the main window opens it.
    void recordChosen(const QString& path);
    // The records tree now shows the listing of `folder`.
    void recordsListed(const QString& folder);

private:
    void explorerItemSelected(QTreeWidgetItem* item);
    void loadChildren(QTreeWidgetItem* item);
    QTreeWidgetItem* desktopItem() const;
    QTreeWidgetItem* addFolderItem(QTreeWidgetItem* parent, const QString& text, const std::filesystem::path& path);
    void recordItemSelected(QTreeWidgetItem* item);
    void startListing(const std::filesystem::path& folder, std::filesystem::path selectAfter);
    void stopListing();
    void showListing(const RecordsListing& listing, const std::filesystem::path& folder);

    CMirvaleApp& app_;
    CMouMseTreeCtrl* explorer_;
    CTreeCtrlEx* records_;
    CardFinder cardFinder_;
    std::filesystem::path desktop_;
    std::filesystem::path homeFolder_;

    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::uint64_t generation_ = 0;      // listings of an older generation are dropped
    std::filesystem::path selectAfter_;  // the recording to select when the listing arrives
    bool listingRunning_ = false;
    QTreeWidgetItem* currentRecordItem_ = nullptr;
};

}  // namespace mirvale
