/*
 * Tests PendingFile and replaceFileContents. Contents go somewhere other than the target until
 * commit, and dropping a PendingFile without a commit leaves only what was there before. A failure
 * reports the step that failed and its errno. entries counts the folder's direct entries, so a
 * count of 1 shows that no extra file was left behind.
 */
#include "record/replace_file.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace mirvale {
namespace {

using test::readFileBytes;
using test::TempDir;

// Not recursive: only entries directly in the folder count.
std::size_t entries(const std::filesystem::path& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(PendingFile, TheTargetChangesOnlyOnCommitAndNoTemporaryIsLeft)
{
    TempDir dir;
    const auto target = dir / "a.txt";
    ASSERT_TRUE(replaceFileContents(target, "old"));
    {
        PendingFile file(target);
        ASSERT_TRUE(file.write("new contents"));
        // Writing alone does not touch the target; it still holds the old bytes.
        EXPECT_EQ(readFileBytes(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        // Dropped without a commit: the old file stays, the temporary goes.
    }
    EXPECT_EQ(readFileBytes(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(entries(dir.path()), 1u);

    // Empty contents replace the file with an empty one instead of removing it.
    ASSERT_TRUE(replaceFileContents(target, ""));
    EXPECT_TRUE(readFileBytes(target).empty());
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(PendingFile, ContentsWrittenInPiecesAppearWholeOnCommit)
{
    TempDir dir;
    const auto target = dir / "a.txt";
    {
        PendingFile file(target);
        ASSERT_TRUE(file.create());
        ASSERT_TRUE(file.append("one "));
        ASSERT_TRUE(file.append("two"));
        EXPECT_FALSE(std::filesystem::exists(target));
        // Commit is refused until finish has been called, so the order is create, append, finish,
        // then commit.
        EXPECT_FALSE(file.commit()) << "not before it is finished";
        ASSERT_TRUE(file.finish());
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(readFileBytes(target), (std::vector<std::uint8_t>{'o', 'n', 'e', ' ', 't', 'w', 'o'}));
    {
        PendingFile dropped(dir / "b.txt");
        ASSERT_TRUE(dropped.create());
        ASSERT_TRUE(dropped.append("partial"));
    }
    EXPECT_EQ(entries(dir.path()), 1u) << "a file dropped half-written leaves nothing";
}

TEST(PendingFile, FailuresNameTheStepAndItsError)
{
    TempDir dir;
    PendingFile::Step step = PendingFile::Step::None;
    int error = 0;
    // The missing parent folder makes the Create step fail with ENOENT, reported through the step
    // and error out-parameters.
    EXPECT_FALSE(replaceFileContents(dir / "missing" / "a.txt", "x", &step, &error));
    EXPECT_EQ(step, PendingFile::Step::Create);
    EXPECT_EQ(error, ENOENT);

    // A folder in the target's place cannot be replaced by a file.
    std::filesystem::create_directory(dir / "folder");
    EXPECT_FALSE(replaceFileContents(dir / "folder", "x", &step, &error));
    EXPECT_EQ(step, PendingFile::Step::Replace);
    EXPECT_EQ(error, EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    // The folder is untouched, and no other entry was left beside it.
    EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace mirvale
