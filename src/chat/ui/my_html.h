#pragma once
// The transcript view: a web view without JavaScript that follows only links to transcript
// pages of the program home and hands links to archived recordings to the main window;
// everything else is cancelled. After every load the page shows its end.

#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <functional>

namespace mirvale {

// The decision for one navigation target, apart from the view so that it can be tested alone.
enum class TranscriptNavigation { Follow, OpenRecord, Cancel };
TranscriptNavigation transcriptNavigation(const QUrl& target, const std::filesystem::path& home,
                                          const std::filesystem::path& archive);

class TranscriptPage : public QWebEnginePage {
public:
    TranscriptPage(std::filesystem::path home, std::filesystem::path archive,
                   std::function<void(const std::filesystem::path&)> openRecord, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    std::filesystem::path home_;
    std::filesystem::path archive_;
    std::function<void(const std::filesystem::path&)> openRecord_;
};

// A QWebEngineView; the name is the chat window's own for its transcript view and is kept on purpose.
class MyHtml : public QWebEngineView {
public:
    MyHtml(std::filesystem::path home, std::filesystem::path archive,
           std::function<void(const std::filesystem::path&)> openRecord, QWidget* parent);

    // Loads (or reloads) the transcript page.
    void showTranscript(const std::filesystem::path& page);
    // How often the page was loaded: each load costs the view a whole page.
    int timesShown() const { return timesShown_; }

private:
    TranscriptPage* page_;
    int timesShown_ = 0;
};

}  // namespace mirvale
