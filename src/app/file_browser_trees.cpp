/*
 * Ties the explorer tree of folders to the records tree of recordings. Folder items carry their
 * path in kFolderPathRole. Each loads its subfolders once, marked by kLoadedRole, when it is
 * created at top level, expanded or selected, and selecting it lists its recordings. Each listing
 * runs listRecords on a worker thread under a fresh cancel flag and generation number.
 * startListing first cancels and joins the previous worker. showListing, queued back to the UI
 * thread, builds the records tree only if its generation is still the newest. Selecting an item
 * with a recording path emits recordChosen.
 */
#include "app/file_browser_trees.h"

#include "app/explorer_folders.h"
#include "app/mirvale_app.h"
#include "app/mou_mse_tree_ctrl.h"
#include "app/records_listing.h"
#include "app/tree_ctrl_ex.h"
#include "app/configuration.h"
#include "device/recorder_card.h"
#include "record/current_record.h"
#include "ui_thread/ui_thread.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <system_error>

namespace mirvale {

namespace fs = std::filesystem;

namespace {

// The folder's path as a string; the explorer's root item has none, which marks it as not a
// folder.
constexpr int kFolderPathRole = Qt::UserRole;
// True once a folder's subfolders have been read, so they are never added twice.
constexpr int kLoadedRole = Qt::UserRole + 1;

QString toQString(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

fs::path toPath(const QString& text)
{
    return fs::path(text.toStdString());
}

QString dictionaryText(const CMirvaleApp& app, const char* key)
{
    return QString::fromStdU16String(app.text(key));
}

void addRecordsNode(QTreeWidgetItem* parent, const RecordsNode& node)
{
    for (const RecordsNode& child : node.children) {
        auto* item = new QTreeWidgetItem(parent, QStringList(QString::fromStdString(child.text)));
        // Only items with a record index above zero get an index and rhythm colours; the others
        // carry text only.
        if (child.recordIndex > 0) {
            CTreeCtrlEx::setRecordIndex(item, child.recordIndex);
            const ItemColours colours = rhythmLevelColours(child.rhythmLevel);
            item->setForeground(0, QColor::fromRgb(colours.text));
            item->setBackground(0, QColor::fromRgb(colours.background));
        }
        // Recurses through the whole node tree, one tree item per node.
        addRecordsNode(item, child);
    }
}

}  // namespace

FileBrowserTrees::FileBrowserTrees(CMirvaleApp& app, CMouMseTreeCtrl* explorer, CTreeCtrlEx* records, QObject* parent)
    : QObject(parent),
      app_(app),
      explorer_(explorer),
      records_(records),
      desktop_(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString()),
      homeFolder_(QDir::homePath().toStdString())
{
    connect(explorer_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { explorerItemSelected(item); });
    connect(explorer_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { loadChildren(item); });
    connect(records_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { recordItemSelected(item); });
}

FileBrowserTrees::~FileBrowserTrees()
{
    stopListing();
}

QTreeWidgetItem* FileBrowserTrees::addFolderItem(QTreeWidgetItem* parent, const QString& text, const fs::path& path)
{
    auto* item = new QTreeWidgetItem(parent, QStringList(text));
    item->setData(0, kFolderPathRole, toQString(path));
    // Children are read when the folder is first opened; until then it may have some.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void FileBrowserTrees::loadChildren(QTreeWidgetItem* item)
{
    // Ignores a null item, an item already loaded, and the root item, which has no path.
    if (!item || item->data(0, kLoadedRole).toBool() || item->data(0, kFolderPathRole).isNull())
        return;
    // Marked before reading, so a folder with no readable subfolders is not read again on the next
    // expand.
    item->setData(0, kLoadedRole, true);
    for (const fs::path& folder : listSubfolders(toPath(item->data(0, kFolderPathRole).toString())))
        addFolderItem(item, QString::fromStdString(folder.filename().string()), folder);
    // Once loaded, a folder without subfolders loses its expand arrow.
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void FileBrowserTrees::FillExplorerTree()
{
    // Clearing deletes the old items, so the tree is rebuilt from scratch each call.
    explorer_->clear();
    auto* root = new QTreeWidgetItem(explorer_, QStringList(dictionaryText(app_, "explorerTree.root")));
    // An empty desktop or home path leaves that entry out.
    if (!desktop_.empty())
        loadChildren(addFolderItem(root, dictionaryText(app_, "desktop"), desktop_));
    if (!homeFolder_.empty())
        loadChildren(addFolderItem(root, toQString(homeFolder_), homeFolder_));
    // Recordings anywhere else (/srv, /data) are reached from the root folder.
    loadChildren(addFolderItem(root, QStringLiteral("/"), fs::path("/")));
    for (const fs::path& volume : mountedVolumes(readMountTable(), homeFolder_))
        loadChildren(addFolderItem(root, toQString(volume), volume));
    root->setExpanded(true);
    // An already open recording keeps the records tree as it is; otherwise the start-up choice
    // runs.
    if (currentRecordPath().empty())
        ReopenLastRecord();
}

QTreeWidgetItem* FileBrowserTrees::desktopItem() const
{
    // The root is always the first top-level item that FillExplorerTree creates.
    QTreeWidgetItem* root = explorer_->topLevelItem(0);
    if (!root || desktop_.empty())
        return nullptr;
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->data(0, kFolderPathRole).toString() == toQString(desktop_))
            return root->child(i);
    return nullptr;
}

void FileBrowserTrees::retext()
{
    if (QTreeWidgetItem* root = explorer_->topLevelItem(0))
        root->setText(0, dictionaryText(app_, "explorerTree.root"));
    if (QTreeWidgetItem* desktop = desktopItem())
        desktop->setText(0, dictionaryText(app_, "desktop"));
}

void FileBrowserTrees::explorerItemSelected(QTreeWidgetItem* item)
{
    if (!item || item->data(0, kFolderPathRole).isNull())
        return;
    loadChildren(item);
    item->setExpanded(true);
    FillRecordsTree(toPath(item->data(0, kFolderPathRole).toString()));
}

void FileBrowserTrees::FillRecordsTree(const fs::path& folder)
{
    startListing(folder, {});
}

void FileBrowserTrees::OpenRecordFile(const fs::path& path)
{
    // A call from another thread is queued to this object's thread and returns at once.
    if (QThread::currentThread() != thread()) {
        runOnUiThread(this, [this, path] { OpenRecordFile(path); });
        return;
    }
    std::error_code ec;
    // A relative path resolves against the current directory: "rec/a.dat" lists cwd/rec and then
    // selects cwd/rec/a.dat.
    const fs::path absolute = fs::absolute(path, ec);
    startListing(absolute.parent_path(), absolute);
}

void FileBrowserTrees::ReopenLastRecord()
{
    const fs::path last = readLastRecordPath(app_.lastRecordFile());
    std::error_code ec;
    // The error-code overloads return false instead of throwing, so a path that cannot be read
    // falls through to the next choice.
    if (!last.empty() && fs::is_regular_file(last, ec)) {
        OpenRecordFile(last);
        return;
    }
    if (!last.empty() && last.has_parent_path() && fs::is_directory(last.parent_path(), ec)) {
        FillRecordsTree(last.parent_path());
        return;
    }
    // The card finder may be unset, or may find no card; either way the program home is used.
    if (cardFinder_)
        if (const auto card = cardFinder_()) {
            FillRecordsTree(*card);
            return;
        }
    FillRecordsTree(app_.home().dir());
}

void FileBrowserTrees::SetCurrentRecordLevel(int level)
{
    const ItemColours colours = rhythmLevelColours(level);
    // currentRecordItem_ is reset to null by each new listing and set again only when a recording
    // is selected.
    records_->SetItemTextColor(currentRecordItem_, static_cast<std::int32_t>(colours.text));
    records_->SetItemBackColor(currentRecordItem_, static_cast<std::int32_t>(colours.background));
}

void FileBrowserTrees::recordItemSelected(QTreeWidgetItem* item)
{
    if (!item)
        return;
    item->setExpanded(true);
    // Items without a recording path, such as grouping nodes, only expand; they neither change the
    // current item nor emit anything.
    const fs::path path = records_->recordPath(item);
    if (path.empty())
        return;
    currentRecordItem_ = item;
    emit recordChosen(toQString(path));
}

void FileBrowserTrees::stopListing()
{
    // The flag asks listRecords to stop early; the join then waits for the worker, which returns
    // without posting when cancelled.
    if (cancel_)
        cancel_->store(true);
    if (worker_.joinable())
        worker_.join();
    listingRunning_ = false;
}

void FileBrowserTrees::startListing(const fs::path& folder, fs::path selectAfter)
{
    stopListing();
    // Each listing gets a new number; a result posted under an older number is dropped in the
    // queued lambda.
    const std::uint64_t generation = ++generation_;
    selectAfter_ = std::move(selectAfter);
    currentRecordItem_ = nullptr;
    records_->clear();
    records_->setRecordPaths({});
    // A placeholder root stays in the tree while the listing runs.
    new QTreeWidgetItem(records_, QStringList(kRecordsRootText));
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    listingRunning_ = true;
    // The worker holds its own shared_ptr to the cancel flag, so the flag stays alive after
    // cancel_ is replaced.
    worker_ = std::thread([this, folder, generation, cancel = cancel_] {
        // Held in a shared_ptr so the queued lambda can carry the listing by copy cheaply.
        auto listing = std::make_shared<RecordsListing>(listRecords(folder, cancel.get()));
        if (listing->cancelled)
            return;
        // Queued to this object's thread; dropped if a newer listing has started meanwhile.
        runOnUiThread(this, [this, folder, generation, listing] {
            if (generation == generation_)
                showListing(*listing, folder);
        });
    });
}

void FileBrowserTrees::showListing(const RecordsListing& listing, const fs::path& folder)
{
    // The worker's last step posted this call, so joining here only waits for its thread to
    // return.
    if (worker_.joinable())
        worker_.join();
    listingRunning_ = false;
    // Repaints are held off while many items are added, then allowed again at the end.
    records_->setUpdatesEnabled(false);
    records_->clear();
    auto* root = new QTreeWidgetItem(records_, QStringList(QString::fromStdString(listing.root.text)));
    addRecordsNode(root, listing.root);
    records_->setRecordPaths(listing.paths);
    root->setExpanded(true);
    records_->resizeColumnToContents(0);
    records_->setUpdatesEnabled(true);
    if (!selectAfter_.empty()) {
        // A recording that is not listed (gone, or no recording) leaves the selection as it is.
        if (QTreeWidgetItem* item = records_->FindItemByPath(nullptr, selectAfter_))
            records_->setCurrentItem(item);
        selectAfter_.clear();
    }
    emit recordsListed(toQString(folder));
}

}  // namespace mirvale
