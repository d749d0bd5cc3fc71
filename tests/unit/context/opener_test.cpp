#include "context/opener.hpp"
#include "support/fake_opener.hpp"

#include <gtest/gtest.h>

using tests::FakeOpener;

TEST_F(FakeOpener, OpensAnExistingFolderAsOneArgument) {
    const auto folder = dir.path() / "with space; $(rm -rf x)";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(shell::open_dir(folder));
    EXPECT_EQ(recorded(), (std::vector<std::string>{folder.string()}));
}

TEST_F(FakeOpener, UnsuccessfulOpenerIsReportedWithItsCommandLineAndStatus) {
    const auto missing = dir.path() / "missing";
    auto r = shell::open_dir(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "系统未能交给默认处理器（Launcher \"" + script.string() + "\" \"" +
                             missing.string() + "\" failed with exit status: 4）");
}

TEST_F(FakeOpener, AnOpenerThatCannotStart) {
    shell::set_opener({(dir.path() / "no-such-opener").string()});
    auto r = shell::open_url("https://example.invalid/");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("系统未能交给默认处理器（")) << r.error();
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
}

TEST_F(FakeOpener, TargetsThatLookLikeOptionsNeverReachTheOpener) {
    // A relative path beginning with a hyphen is made absolute; an address beginning with one is
    // refused.
    std::filesystem::create_directories(dir.path() / "-h");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto r = shell::open_dir("-h");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(recorded(), (std::vector<std::string>{(dir.path() / "-h").string()}));
    auto u = shell::open_url("--help");
    ASSERT_FALSE(u);
    EXPECT_TRUE(u.error().starts_with("系统未能交给默认处理器（")) << u.error();
    EXPECT_EQ(recorded().size(), 1u);
}
