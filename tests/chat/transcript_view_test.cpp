/*
 * Checks transcriptNavigation against a temporary home that holds transcript pages, an archive
 * folder of recordings, a folder outside both, and a link from the archive to a file outside it.
 * As the cases show, a page is followed only when it exists directly in the home. A recording
 * opens only under the archive, with an upper-case .ECG ending, once .. and links are resolved.
 * Web addresses, scripts and any other files are cancelled.
 */
#include "chat/ui/my_html.h"

#include "common/test_support.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

namespace mirvale::test {
namespace {

TEST(TranscriptNavigationRules, OnlyTranscriptPagesAndArchivedRecordingsAreFollowed)
{
    TempDir home;
    const auto archive = home / "Corvana";
    std::filesystem::create_directories(archive / "2026" / "12");
    std::filesystem::create_directories(home / "elsewhere");
    for (const auto& file : {home / "bob.html", home / "elsewhere" / "page.html", archive / "2026" / "12" / "a.ECG",
                             archive / "2026" / "12" / "b.ecg", home / "elsewhere" / "c.ECG"})
        std::ofstream(file) << "x";
    // The link sits inside the archive but points outside it, so only resolving the link reveals
    // that it leaves.
    std::filesystem::create_symlink(home / "elsewhere" / "c.ECG", archive / "link.ECG");

    const auto local = [](const std::filesystem::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); };
    const struct {
        QUrl target;
        TranscriptNavigation expected;
        const char* why;
    } cases[] = {
        {local(home / "bob.html"), TranscriptNavigation::Follow, "a transcript page"},
        {local(home / "missing.html"), TranscriptNavigation::Cancel, "no such page"},
        {local(home / "elsewhere" / "page.html"), TranscriptNavigation::Cancel, "a page outside the home"},
        {local(home / "elsewhere" / ".." / "bob.html"), TranscriptNavigation::Follow, "the same page by a detour"},
        {local(archive / "2026" / "12" / "a.ECG"), TranscriptNavigation::OpenRecord, "an archived recording"},
        {local(archive / "2026" / "12" / "b.ecg"), TranscriptNavigation::Cancel, "lower-case ending"},
        {local(home / "elsewhere" / "c.ECG"), TranscriptNavigation::Cancel, "a recording outside the archive"},
        {local(archive / ".." / "elsewhere" / "c.ECG"), TranscriptNavigation::Cancel, "out of the archive by .."},
        {local(archive / "link.ECG"), TranscriptNavigation::Cancel, "out of the archive by a link"},
        {QUrl(QStringLiteral("http://example.org/x.html")), TranscriptNavigation::Cancel, "the web"},
        {QUrl(QStringLiteral("javascript:alert(1)")), TranscriptNavigation::Cancel, "a script"},
        {local("/etc/passwd"), TranscriptNavigation::Cancel, "any other file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transcriptNavigation(c.target, home.path(), archive), c.expected) << c.why;
}

}  // namespace
}  // namespace mirvale::test
