#include "install/tree.hpp"

#include "archive_maker.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class Tree : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(outside / "inner");
        tests::spit(outside / "keep.txt", "keep");
        tests::spit(outside / "inner" / "deep.txt", "keep");
    }
    tests::TempDir dir{"tree"};
    fs::path outside = dir.path() / "outside";
    fs::path doomed = dir.path() / "doomed";
};

TEST_F(Tree, RemovalTakesLinksAsLinksAtEveryDepth) {
    fs::create_directories(doomed / "a" / "b");
    tests::spit(doomed / "a" / "b" / "f", "x");
    fs::create_symlink(outside, doomed / "dir-link");
    fs::create_symlink(outside / "keep.txt", doomed / "a" / "file-link");
    fs::create_symlink(outside, doomed / "a" / "b" / "deep-link");
    const auto before = tests::snapshot(outside);

    ASSERT_TRUE(download::remove_tree(doomed));
    EXPECT_FALSE(fs::exists(fs::symlink_status(doomed)));
    EXPECT_EQ(tests::snapshot(outside), before);

    // A link given as the tree itself goes as a link.
    fs::create_symlink(outside, doomed);
    ASSERT_TRUE(download::remove_tree(doomed));
    EXPECT_FALSE(fs::exists(fs::symlink_status(doomed)));
    EXPECT_EQ(tests::snapshot(outside), before);
}

TEST_F(Tree, FoldersWithoutOwnerPermissionsAreStillRemoved) {
    // Modes an archive may carry; the owner's bits are restored before the walk goes in.
    for (mode_t mode : {0000, 0500, 0300, 0100}) {
        SCOPED_TRACE(mode);
        fs::create_directories(doomed / "locked" / "sub");
        tests::spit(doomed / "locked" / "sub" / "f", "x");
        ASSERT_EQ(::chmod((doomed / "locked" / "sub").c_str(), mode), 0);
        ASSERT_EQ(::chmod((doomed / "locked").c_str(), mode), 0);
        ASSERT_TRUE(download::remove_tree(doomed));
        EXPECT_FALSE(fs::exists(doomed));
    }
}

TEST_F(Tree, MissingIsNoErrorAndTheQuietFormNeverFails) {
    EXPECT_TRUE(download::remove_tree(doomed));
    download::remove_dir_quietly(doomed);
    tests::spit(doomed, "a plain file goes too");
    EXPECT_TRUE(download::remove_tree(doomed));
    EXPECT_FALSE(fs::exists(doomed));
    fs::create_directories(doomed / "x");
    EXPECT_TRUE(download::remove_tree(dir.path() / "doomed/"));
    EXPECT_FALSE(fs::exists(doomed));
}

TEST_F(Tree, SyncWalksTheTreeWithoutFollowingLinks) {
    fs::create_directories(doomed / "a");
    tests::spit(doomed / "a" / "f", "x");
    tests::spit(doomed / "unreadable", "x");
    ASSERT_EQ(::chmod((doomed / "unreadable").c_str(), 0), 0);
    fs::create_symlink(dir.path() / "nowhere", doomed / "dangling");
    fs::create_symlink(outside, doomed / "out");
    fs::create_directories(doomed / "odd" / "inner");
    ASSERT_EQ(::chmod((doomed / "odd").c_str(), 0311), 0);
    EXPECT_TRUE(download::sync_tree(doomed));
    EXPECT_EQ(tests::mode_of(doomed / "odd"), 0311u);
    EXPECT_TRUE(download::sync_dir(doomed));
    auto missing = download::sync_tree(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing"), std::string::npos) << missing.error();
    fs::create_symlink(doomed, dir.path() / "root-link");
    EXPECT_FALSE(download::sync_tree(dir.path() / "root-link"));
}

}  // namespace
