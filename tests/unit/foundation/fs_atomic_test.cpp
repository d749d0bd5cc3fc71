// Atomic whole-file writes: failures injected at every step leave the old file and no temporary
// file behind; private writes are owner-only from the first byte; stale temporaries are swept.
#include "foundation/fs_atomic.hpp"

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace {

using fs_atomic::Step;
using tests::slurp;
using tests::spit;
using tests::TempDir;

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class AtomicWrite : public testing::Test {
  protected:
    void SetUp() override { fs_atomic::set_timing({std::chrono::milliseconds(0)}); }
    void TearDown() override {
        fs_atomic::set_fault_hook({});
        fs_atomic::set_timing({});
    }
    TempDir dir;
};

TEST_F(AtomicWrite, CreatesParentsAndWritesExactBytes) {
    auto target = dir / "a/b/c.json";
    ASSERT_TRUE(fs_atomic::write_atomic(target, "hello", false).has_value());
    EXPECT_EQ(slurp(target), "hello");
    EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"c.json"});
}

// The reported text is the operating system's for the folder that could not be made.
TEST_F(AtomicWrite, ParentFolderErrorsAreThoseOfTheFailedMkdir) {
    spit(dir / "plain", "a file");
    struct Case {
        std::string target;
        int err;
    };
    const Case cases[] = {
        {"plain/x.json", EEXIST},       // the parent itself is a file
        {"plain/sub/x.json", ENOTDIR},  // an ancestor is a file
    };
    for (const auto& c : cases) {
        auto r = fs_atomic::write_atomic(dir / c.target, "x", true);
        ASSERT_FALSE(r.has_value()) << c.target;
        EXPECT_EQ(r.error(), fs_atomic::os_error_text(c.err)) << c.target;
    }
    EXPECT_EQ(slurp(dir / "plain"), "a file");
    // Folders that exist already are fine, also when reached through a relative path.
    std::filesystem::create_directories(dir / "d/e");
    EXPECT_TRUE(fs_atomic::write_atomic(dir / "d/e/../e/f.json", "y", false).has_value());
    EXPECT_EQ(slurp(dir / "d/e/f.json"), "y");
}

struct FaultCase {
    const char* name;
    Step step;
    int err;
};

class AtomicFault : public AtomicWrite, public testing::WithParamInterface<FaultCase> {};

TEST_P(AtomicFault, FailureKeepsOldContentAndLeavesNoTemporary) {
    auto target = dir / "config.json";
    spit(target, "old");
    const Step failing = GetParam().step;
    const int err = GetParam().err;
    fs_atomic::set_fault_hook([=](Step s, const std::filesystem::path&) -> std::optional<int> {
        if (s == failing) return err;
        return std::nullopt;
    });
    auto r = fs_atomic::write_atomic(target, "new", true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fs_atomic::os_error_text(err));
    if (failing == Step::SyncDir || failing == Step::SetPermissions) {
        EXPECT_EQ(slurp(target), "new");  // content already in place
    } else {
        EXPECT_EQ(slurp(target), "old");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
}

INSTANTIATE_TEST_SUITE_P(Steps, AtomicFault,
                         testing::Values(FaultCase{"create_dir", Step::CreateDir, EACCES},
                                         FaultCase{"create_temp", Step::CreateTemp, EROFS},
                                         FaultCase{"write", Step::Write, ENOSPC},
                                         FaultCase{"sync", Step::Sync, EIO},
                                         FaultCase{"rename", Step::Rename, EBUSY},
                                         FaultCase{"sync_dir", Step::SyncDir, EIO},
                                         FaultCase{"set_permissions", Step::SetPermissions, EPERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtomicWrite, RenameIsTriedThreeTimes) {
    auto target = dir / "f";
    int attempts = 0;
    fs_atomic::set_fault_hook([&](Step s, const std::filesystem::path&) -> std::optional<int> {
        if (s != Step::Rename) return std::nullopt;
        ++attempts;
        return attempts < 3 ? std::optional<int>(EBUSY) : std::nullopt;
    });
    ASSERT_TRUE(fs_atomic::write_atomic(target, "x", false).has_value());
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(slurp(target), "x");

    attempts = 0;
    fs_atomic::set_fault_hook([&](Step s, const std::filesystem::path&) -> std::optional<int> {
        if (s != Step::Rename) return std::nullopt;
        ++attempts;
        return EBUSY;
    });
    EXPECT_FALSE(fs_atomic::write_atomic(target, "y", false).has_value());
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

// The content is synced while only the temporary file holds it and the folder after the rename
// put it in place: a sync of the folder before the rename would leave the new entry unsynced.
TEST_F(AtomicWrite, SyncsTheContentBeforeTheRenameAndTheFolderAfterIt) {
    auto target = dir / "sub/c.json";
    std::vector<Step> steps;
    std::optional<std::string> at_folder_sync;
    std::filesystem::path synced_folder;
    fs_atomic::set_fault_hook([&](Step s, const std::filesystem::path& p) -> std::optional<int> {
        steps.push_back(s);
        if (s == Step::SyncDir) {
            at_folder_sync = slurp(target);
            synced_folder = p;
        }
        return std::nullopt;
    });
    ASSERT_TRUE(fs_atomic::write_atomic(target, "new", true).has_value());
    EXPECT_EQ(steps, (std::vector<Step>{Step::CreateDir, Step::CreateTemp, Step::Write, Step::Sync,
                                        Step::Rename, Step::SyncDir, Step::SetPermissions}));
    EXPECT_EQ(at_folder_sync, std::optional<std::string>("new"));
    EXPECT_EQ(synced_folder, dir / "sub");

    // A bare file name lives in the working folder, which is the one synced.
    steps.clear();
    std::error_code ec;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto r = fs_atomic::write_atomic("bare.json", "b", false);
    std::filesystem::current_path(cwd, ec);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(slurp(dir / "bare.json"), "b");
    EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::SyncDir), 1);
}

TEST_F(AtomicWrite, PrivateWriteIsOwnerOnlyFromTheStart) {
    auto target = dir / "sub/secret.json";
    mode_t old = ::umask(0);
    std::optional<unsigned> temp_mode;
    fs_atomic::set_fault_hook([&](Step s, const std::filesystem::path& p) -> std::optional<int> {
        if (s == Step::Write) temp_mode = tests::mode_of(p);  // the temporary file exists now
        return std::nullopt;
    });
    auto r = fs_atomic::write_atomic(target, "s", true);
    ::umask(old);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(temp_mode.has_value());
    EXPECT_EQ(*temp_mode, 0600u);
    EXPECT_EQ(tests::mode_of(target), 0600u);
    EXPECT_EQ(tests::mode_of(dir / "sub"), 0700u);
}

TEST_F(AtomicWrite, ExistingTemporaryIsNeverReused) {
    // Occupy the exact name the next write will use by making its directory entry exist.
    auto target = dir / "t.json";
    fs_atomic::set_fault_hook([&](Step s, const std::filesystem::path& p) -> std::optional<int> {
        if (s == Step::CreateTemp) spit(p, "squatter");
        return std::nullopt;
    });
    auto r = fs_atomic::write_atomic(target, "x", false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fs_atomic::os_error_text(EEXIST));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(AtomicNames, TemporaryNamesAreUniqueAndWellFormed) {
    EXPECT_EQ(fs_atomic::temp_path("/d/config.json", 12, 345, 6),
              std::filesystem::path("/d/config.json.12-345-6.tmp"));
    EXPECT_EQ(fs_atomic::temp_path("/d/", 1, 2, 3), std::filesystem::path("/d/file.1-2-3.tmp"));
    std::set<std::filesystem::path> seen;
    std::vector<std::filesystem::path> names;
    TempDir dir;
    fs_atomic::set_fault_hook([&](Step s, const std::filesystem::path& p) -> std::optional<int> {
        if (s == Step::CreateTemp) {
            names.push_back(p);
            return EROFS;
        }
        return std::nullopt;
    });
    for (int k = 0; k < 20; ++k) (void)fs_atomic::write_atomic(dir / "x", "", false);
    fs_atomic::set_fault_hook({});
    for (const auto& n : names) seen.insert(n);
    EXPECT_EQ(seen.size(), names.size());
    EXPECT_GE(names.size(), 20u);
}

TEST(AtomicCleanup, SweepsOnlyLeftoversOfTheNamedFile) {
    TempDir dir;
    for (const char* n : {"config.json", "config.json.123-456-0.tmp", "config.json..tmp",
                          "config.json.bak", "xconfig.json.1.tmp", "orvo-local.json.1-2-3.tmp"})
        spit(dir / n, "x");
    fs_atomic::cleanup_stale(dir.path(), "config.json");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"config.json", "config.json.bak",
                                        "orvo-local.json.1-2-3.tmp", "xconfig.json.1.tmp"}));
    fs_atomic::cleanup_stale(dir / "missing",
                             "config.json");  // nothing to list: no effect, no failure
}

}  // namespace
