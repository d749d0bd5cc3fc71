// Capture files: exclusive owner-only creation under a fresh name, the hand-over path, capped
// reads and quiet removal.
#include "runtime/capture.hpp"

#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kPid = std::to_string(::getpid());

// A clock the test sets: each call answers the next value of a list, then repeats the last.
std::vector<unsigned __int128> g_ticks;
std::atomic<std::size_t> g_tick{0};
unsigned __int128 listed_clock() {
    const std::size_t k = g_tick++;
    return g_ticks[std::min(k, g_ticks.size() - 1)];
}

class Capture : public ::testing::Test {
  protected:
    void SetUp() override { g_tick = 0; }
    runtime::CaptureNaming naming(std::vector<unsigned __int128> ticks) {
        g_ticks = std::move(ticks);
        return {"tool-{}.out", "tool-{}.err", dir_.path(), listed_clock};
    }
    std::string name(const char* pattern, int tick) const {
        std::string n = runtime::capture_stem(static_cast<std::uint32_t>(::getpid()), tick);
        std::string p(pattern);
        return p.replace(p.find("{}"), 2, n);
    }
    tests::TempDir dir_{"capture"};
};

TEST_F(Capture, MakesBothFilesOwnerOnlyUnderOneStemAndRemovesThem) {
    auto files = runtime::create_capture_files(naming({42}));
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(files->out.path(), dir_ / ("tool-" + kPid + "-42.out"));
    EXPECT_EQ(files->err.path(), dir_ / ("tool-" + kPid + "-42.err"));
    EXPECT_EQ(tests::mode_of(files->out.path()), 0600u);
    EXPECT_EQ(tests::mode_of(files->err.path()), 0600u);

    // What a child writes through the hand-over path is what the file created here holds.
    const fs::path handed = files->out.child_path();
    if (fs::exists("/dev/fd")) {
        EXPECT_EQ(handed, fs::path("/dev/fd") / std::to_string(files->out.fd()));
    }
    std::ofstream(handed, std::ios::binary) << "List of apps:\n";
    EXPECT_EQ(files->out.read(1024), "List of apps:\n");
    EXPECT_EQ(files->err.read(1024), "");

    files->discard();
    EXPECT_TRUE(entries(dir_.path()).empty());
    EXPECT_EQ(files->out.read(1024), std::nullopt);
    files->discard();  // a second time is harmless

    {
        auto scoped = runtime::create_capture_files(naming({43}));
        ASSERT_TRUE(scoped) << scoped.error();
        EXPECT_EQ(entries(dir_.path()).size(), 2u);
        runtime::CaptureFiles moved = std::move(*scoped);  // the moved-from pair owns nothing
    }
    EXPECT_TRUE(entries(dir_.path()).empty()) << "the destructor removes the files";
}

TEST_F(Capture, PlantedNamesAreNeverWrittenThroughAndTakeAFreshStem) {
    struct Case {
        const char* name;
        const char* planted_pattern;  // planted under the first stem
    } cases[] = {{"out_name", "tool-{}.out"}, {"err_name", "tool-{}.err"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path victim = dir_ / "victim";
        std::ofstream(victim) << "keep";
        const fs::path planted = dir_ / name(c.planted_pattern, 1);
        fs::create_symlink(victim, planted);

        g_tick = 0;
        auto files = runtime::create_capture_files(naming({1, 2}));
        ASSERT_TRUE(files) << files.error();
        EXPECT_EQ(files->out.path().filename(), name("tool-{}.out", 2));
        EXPECT_EQ(files->err.path().filename(), name("tool-{}.err", 2));
        files->discard();
        EXPECT_EQ(tests::slurp(victim), "keep");
        // Only what was created is removed: the planted link is not ours to delete, and the
        // half-made pair of the first stem is gone.
        EXPECT_EQ(entries(dir_.path()),
                  (std::vector<std::string>{planted.filename().string(), "victim"}));
        fs::remove(planted);
        fs::remove(victim);
    }
}

TEST_F(Capture, GivesUpAfterTheAttemptsWithTheOsCause) {
    std::ofstream(dir_ / name("tool-{}.out", 7)) << "taken";
    auto files = runtime::create_capture_files(naming({7}));  // the clock never moves on
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), "File exists");
    EXPECT_EQ(g_tick.load(), static_cast<std::size_t>(runtime::kCaptureAttempts));
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{name("tool-{}.out", 7)});
}

TEST_F(Capture, MissingFolderFailsWithTheOsCause) {
    auto n = naming({1});
    n.dir = dir_ / "missing";
    auto files = runtime::create_capture_files(n);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), "No such file or directory");
}

TEST_F(Capture, EmptyFolderMeansTheTemporaryFolder) {
    tests::ScopedEnv env("TMPDIR", dir_.path().c_str());
    auto n = naming({5});
    n.dir.clear();
    auto files = runtime::create_capture_files(n);
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(files->out.path().parent_path(), dir_.path());

    tests::ScopedEnv bad("TMPDIR", (dir_ / name("tool-{}.out", 5)).c_str());  // a file, no folder
    auto failed = runtime::create_capture_files(n);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
}

TEST(CaptureNames, StemAndPattern) {
    EXPECT_EQ(runtime::capture_stem(4242, 0), "4242-0");
    EXPECT_EQ(runtime::capture_stem(4294967295u, 1766092800123456789ull),
              "4294967295-1766092800123456789");
    unsigned __int128 big = static_cast<unsigned __int128>(1) << 64;  // past 64 bits
    EXPECT_EQ(runtime::capture_stem(1, big), "1-18446744073709551616");
    EXPECT_EQ(runtime::capture_path("/tmp", "x-{}.out", "1-2"), fs::path("/tmp/x-1-2.out"));
    EXPECT_EQ(runtime::capture_path("/tmp", "{}", "1-2"), fs::path("/tmp/1-2"));
}

class ReadCapped : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        auto p = dir_ / name;
        tests::spit(p, bytes);
        return p;
    }
    tests::TempDir dir_{"read-capped"};
};

TEST_F(ReadCapped, ReadsWholeFilesAsTheyAre) {
    EXPECT_EQ(runtime::read_file_capped(write("plain", "List of apps:\n"), 100), "List of apps:\n");
    // Bytes as written: making them text is the caller's.
    EXPECT_EQ(runtime::read_file_capped(write("bad",
                                              "a\xFF"
                                              "b\xC3"),
                                        100),
              "a\xFF"
              "b\xC3");
    EXPECT_EQ(runtime::read_file_capped(write("empty", ""), 100), "");
    EXPECT_EQ(runtime::read_file_capped(dir_ / "missing", 100), std::nullopt);
    EXPECT_EQ(runtime::read_file_capped(dir_.path(), 100), std::nullopt);  // a folder is no file
}

TEST_F(ReadCapped, StopsAtTheCapEvenInsideACharacter) {
    // Past one read buffer (64 KiB), so the cap holds across several reads.
    const std::string filler(150'000 - 1, 'x');
    auto cut = runtime::read_file_capped(write("cut", filler + "\xE4\xB8\xAD"
                                                               "after"),
                                         150'000);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, filler + "\xE4");

    auto exact =
        runtime::read_file_capped(write("exact", std::string(150'000, 'y') + "zzz"), 150'000);
    EXPECT_EQ(exact, std::string(150'000, 'y'));
}

TEST_F(ReadCapped, AnOpenFileIsReadFromItsStartWhateverItsOffset) {
    const fs::path p = write("open", "abcdef");
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    EXPECT_EQ(runtime::read_fd_capped(fd, 3), "abc");
    EXPECT_EQ(runtime::read_fd_capped(fd, 100), "abcdef");
    ::close(fd);
    EXPECT_EQ(runtime::read_fd_capped(fd, 100), std::nullopt);  // closed: a read error
}

TEST_F(ReadCapped, RemoveQuietlyDeletesAndIgnoresMissingFiles) {
    auto p = write("gone", "x");
    runtime::remove_quietly(p);
    EXPECT_FALSE(fs::exists(p));
    runtime::remove_quietly(p);  // no error escapes
    runtime::remove_quietly(dir_ / "never" / "there");
}

}  // namespace
