/*
 * Decides where the transcript view may navigate and drives the view. transcriptNavigation
 * resolves a file URL to its canonical path and compares it with the canonical home and archive
 * folders. TranscriptPage asks it on every navigation request: .html pages directly in home load,
 * and .ECG files below the archive go to the openRecord callback instead of loading. MyHtml
 * installs that page, drops the context menu, scrolls to the end after each load, and reloads when
 * asked for the page it already shows.
 */
#include "chat/ui/my_html.h"

#include <QWebEngineScript>
#include <QWebEngineSettings>

namespace mirvale {

namespace {

// The canonical form of an existing path, or empty.
std::filesystem::path existingCanonical(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path result = std::filesystem::canonical(path, ec);
    // canonical needs the file to exist, so a missing file or a broken link sets ec and yields an
    // empty path, which callers treat as never matching.
    return ec ? std::filesystem::path() : result;
}

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    // Empty means resolution failed; an empty folder would have no components and would otherwise
    // match every path.
    if (path.empty() || folder.empty())
        return false;
    auto p = path.begin();
    // Walks the folder's components in step with the path's; each must match at the same position,
    // e.g. folder /a/b and path /a/b/c.ECG agree on /, a and b.
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f)
            return false;
    // The path needs at least one component past the folder, so /a/b is not inside /a/b.
    return p != path.end();
}

}  // namespace

TranscriptNavigation transcriptNavigation(const QUrl& target, const std::filesystem::path& home,
                                          const std::filesystem::path& archive)
{
    if (!target.isLocalFile())
        return TranscriptNavigation::Cancel;
    const QString local = target.toLocalFile();
    const std::filesystem::path path = existingCanonical(local.toStdString());
    // The suffix test is case-sensitive on the URL's text, so ".HTML" ends in Cancel. The parent
    // must equal home exactly, so pages in subfolders of home are cancelled; canonical paths
    // resolve ".." and links before the comparison.
    if (local.endsWith(QStringLiteral(".html")))
        return !path.empty() && path.parent_path() == existingCanonical(home) ? TranscriptNavigation::Follow
                                                                      : TranscriptNavigation::Cancel;
    // Unlike pages, records may sit at any depth below the archive.
    if (local.endsWith(QStringLiteral(".ECG")))
        return isInside(path, existingCanonical(archive)) ? TranscriptNavigation::OpenRecord : TranscriptNavigation::Cancel;
    return TranscriptNavigation::Cancel;
}

TranscriptPage::TranscriptPage(std::filesystem::path home, std::filesystem::path archive,
                               std::function<void(const std::filesystem::path&)> openRecord, QObject* parent)
    : QWebEnginePage(parent), home_(std::move(home)), archive_(std::move(archive)), openRecord_(std::move(openRecord))
{
    // Only page scripts are off; MyHtml's scroll script still runs in its own world.
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

bool TranscriptPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool)
{
    switch (transcriptNavigation(url, home_, archive_)) {
    case TranscriptNavigation::Follow:
        return true;
    case TranscriptNavigation::OpenRecord:
        // Returning false keeps the current page; the callback gets the path as the URL gives it,
        // not the canonical one.
        if (openRecord_)
            openRecord_(std::filesystem::path(url.toLocalFile().toStdString()));
        return false;
    case TranscriptNavigation::Cancel:
        break;
    }
    return false;
}

MyHtml::MyHtml(std::filesystem::path home, std::filesystem::path archive,
               std::function<void(const std::filesystem::path&)> openRecord, QWidget* parent)
    : QWebEngineView(parent), page_(new TranscriptPage(std::move(home), std::move(archive), std::move(openRecord), this))
{
    setPage(page_);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The page's own scripts are off; this one runs apart from them and shows the newest bubbles.
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool) {
        // Without a body, e.g. on an empty or failed load, the scroll goes to 0.
        page_->runJavaScript(QStringLiteral("window.scrollTo(0, document.body ? document.body.scrollHeight : 0);"),
                             QWebEngineScript::ApplicationWorld);
    });
}

void MyHtml::showTranscript(const std::filesystem::path& page)
{
    ++timesShown_;
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.string()));
    // A load of the URL already shown would not pick up a rewritten file, so the same page is
    // reloaded instead.
    if (page_->url() == url)
        page_->triggerAction(QWebEnginePage::Reload);
    else
        page_->load(url);
}

}  // namespace mirvale
