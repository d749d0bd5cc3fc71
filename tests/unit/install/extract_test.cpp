#include "install/extract.hpp"

#include "archive_maker.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tests::ArchiveEntry;

namespace {

using Components = std::optional<std::vector<std::string>>;
using V = std::vector<std::string>;

TEST(ArchivePathRules, TarPathsRefuseAnyClimbAndAnyAbsolutePath) {
    const struct {
        const char* path;
        Components expected;
    } cases[] = {
        {"top/bin/scrcpy", V{"top", "bin", "scrcpy"}},
        {"./top//scrcpy", V{"top", "scrcpy"}},
        {"top/", V{"top"}},
        {"./", V{}},
        {"a/../b", std::nullopt},
        {"../a", std::nullopt},
        {"a/..", std::nullopt},
        {"/etc/x", std::nullopt},
        {"..", std::nullopt},
        {"a/..b/c", V{"a", "..b", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(download::tar_components(c.path), c.expected) << c.path;
}

TEST(ArchivePathRules, ZipNamesMayClimbBackButNeverAboveTheStart) {
    const struct {
        std::string name;
        Components expected;
    } cases[] = {
        {"a/../b", V{"b"}},
        {"a/./b/", V{"a", "b"}},
        {"win\\dir\\file", V{"win", "dir", "file"}},
        {"a/..", V{}},
        {"../a", std::nullopt},
        {"a/../../b", std::nullopt},
        {"..\\evil", std::nullopt},
        {"/etc/x", std::nullopt},
        {"\\share\\x", std::nullopt},
        {"C:/x", std::nullopt},
        {"c:x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(download::zip_components(c.name), c.expected) << c.name;
}

TEST(ArchivePathRules, LinkTargetsStayInsideOnlyWithLeadingClimbsWithinTheirDepth) {
    const struct {
        V link;
        const char* target;
        bool inside;
    } cases[] = {
        {{"l"}, "scrcpy", true},
        {{"l"}, ".", true},
        {{"a", "l"}, "../b/c", true},
        {{"a", "b", "l"}, "../../c", true},
        {{"a", "b", "l"}, "./../x", true},
        {{"l"}, "../x", false},
        {{"a", "l"}, "../../x", false},
        {{"a", "l"}, "b/../../x", false},
        {{"a", "l"}, "b/../c", false},
        {{"l"}, "/etc/passwd", false},
        {{"l"}, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download::link_target_inside(c.link, c.target), c.inside)
            << fmt::format("{} -> {}", fmt::join(c.link, "/"), c.target);
}

class ExtractBase : public ::testing::Test {
  public:
    void SetUp() override {
        fs::create_directories(box / "outside-dir");
        tests::spit(box / "outside.txt", "keep");
        tests::spit(box / "outside-dir" / "keep.txt", "keep");
    }
    // Extracts with the given limits, recording progress; the box around the destination must
    // come through unchanged whatever the archive holds.
    std::expected<void, std::string> run(std::string_view kind,
                                         const download::ExtractLimits& limits = {}) {
        const auto before = tests::snapshot(box, "dest");
        progress.clear();
        auto r = download::extract_archive(
            archive, kind, dest,
            [&](std::uint64_t n, std::optional<std::uint64_t> total) {
                progress.emplace_back(n, total);
            },
            limits);
        EXPECT_EQ(tests::snapshot(box, "dest"), before) << "something changed outside dest";
        return r;
    }
    std::string abs(const std::string& name) const { return (box / name).string(); }

    tests::TempDir dir{"extract"};
    fs::path box = dir.path() / "box";
    fs::path dest = box / "dest";
    fs::path archive = dir.path() / "a.tar.gz";
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
};

class Extract : public ExtractBase {};

// The tar branch both ways: with the extracting thread's own working directory, and placing
// entries under the destination's real path as where that is refused.
class TarExtract : public ExtractBase, public ::testing::WithParamInterface<bool> {
  public:
    void SetUp() override {
        ExtractBase::SetUp();
        download::use_private_working_directory(GetParam());
    }
    void TearDown() override { download::use_private_working_directory(true); }
};
INSTANTIATE_TEST_SUITE_P(BothWays, TarExtract, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "own_working_directory"
                                                           : "under_the_real_path");
                         });

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

TEST_P(TarExtract, AGoodTarLandsWithItsModesTimesAndLinks) {
    const auto cwd = fs::current_path();
    auto readme = tests::file("top/doc/readme", "read me", 0600);
    readme.mtime = 1'500'000'000;
    tests::write_tar_gz(archive, {
                                     tests::folder("top/", 0755),
                                     tests::file("top/scrcpy", "#!/bin/sh\n", 0755),
                                     tests::file("top/adb", "adb", 0750),
                                     tests::file("top/scrcpy-server", "jar", 0644),
                                     readme,
                                     tests::symlink("top/current", "scrcpy"),
                                     tests::symlink("top/doc/up", "../adb"),
                                     tests::hardlink("top/adb2", "top/adb"),
                                 });
    auto r = run("tar.gz");
    ASSERT_TRUE(r) << r.error();
    const unsigned mask = tests::current_umask();
    const auto top = dest / "top";
    for (const auto& [name, mode] : std::vector<std::pair<std::string, unsigned>>{
             {"scrcpy", 0755}, {"adb", 0750}, {"scrcpy-server", 0644}, {"doc/readme", 0600}})
        EXPECT_EQ(mode_of(top / name) & 07777, mode & ~mask) << name;
    EXPECT_EQ(tests::slurp(top / "scrcpy"), "#!/bin/sh\n");
    struct stat st {};
    ASSERT_EQ(::lstat((top / "doc" / "readme").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1'500'000'000);
    EXPECT_EQ(fs::read_symlink(top / "current"), "scrcpy");
    EXPECT_EQ(tests::slurp(top / "doc" / "up"), "adb");
    EXPECT_TRUE(fs::equivalent(top / "adb2", top / "adb"));
    // The entries of a stream come without a count.
    ASSERT_EQ(progress.size(), 8u);
    for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i],
                  std::make_pair(std::uint64_t(i + 1), std::optional<std::uint64_t>()));
    // The extraction's own working directory never leaks into the process.
    EXPECT_EQ(fs::current_path(), cwd);
}

TEST_P(TarExtract, ExistingFilesAreReplacedAndALinkInTheWayIsNeverWrittenThrough) {
    tests::write_tar_gz(archive, {
                                     tests::file("x", "first"),
                                     tests::file("x", "second"),
                                     tests::symlink("y", "z"),
                                     tests::file("y", "not through the link"),
                                 });
    ASSERT_TRUE(run("tar.gz"));
    EXPECT_EQ(tests::slurp(dest / "x"), "second");
    EXPECT_TRUE(S_ISREG(mode_of(dest / "y")));
    EXPECT_EQ(tests::slurp(dest / "y"), "not through the link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "z")));
}

TEST_P(TarExtract, SpecialBitsAndOwnersNeverComeFromTheArchive) {
    auto setuid = tests::file("suid", "x", 04755);
    setuid.uid = 12345;
    tests::write_tar_gz(archive,
                        {setuid, tests::file("sgid", "x", 02755), tests::folder("sticky/", 01777),
                         tests::file("both", "x", 06777)});
    ASSERT_TRUE(run("tar.gz"));
    const unsigned mask = tests::current_umask();
    for (const auto& [name, rwx] : std::vector<std::pair<std::string, unsigned>>{
             {"suid", 0755}, {"sgid", 0755}, {"sticky", 0777}, {"both", 0777}}) {
        EXPECT_EQ(mode_of(dest / name) & 07777, rwx & ~mask) << name;
        struct stat st {};
        ::lstat((dest / name).c_str(), &st);
        EXPECT_EQ(st.st_uid, ::getuid()) << name;
    }
}

// One hostile archive: its entries (or its bytes), the limits, and the start of the failure.
struct Hostile {
    const char* name;
    std::function<void(ExtractBase&)> make;
    const char* failure;
    download::ExtractLimits limits{};
};

std::string deep_path(std::size_t depth) {
    std::string p;
    for (std::size_t i = 1; i < depth; ++i) p += "d/";
    return p + "f";
}

std::string good_tar_gz_bytes(const fs::path& where) {
    tests::write_tar_gz(where, {tests::file("top/scrcpy", std::string(200'000, 'x'), 0755),
                                tests::file("top/adb", "adb", 0755)});
    return tests::slurp(where);
}

TEST_P(TarExtract, HostileTarArchivesAreRefusedAndWriteNothingOutside) {
    using K = ArchiveEntry::Kind;
    auto tar = [](std::vector<ArchiveEntry> entries) {
        return [entries](ExtractBase& t) { tests::write_tar_gz(t.archive, entries); };
    };
    const std::vector<Hostile> corpus = {
        {"slip_parent", tar({tests::file("../evil", "x")}), "压缩包内含非法路径：../evil"},
        {"slip_nested", tar({tests::file("a/../../evil", "x")}),
         "压缩包内含非法路径：a/../../evil"},
        {"dotdot_even_inside", tar({tests::file("a/../b", "x")}), "压缩包内含非法路径：a/../b"},
        {"absolute",
         [](ExtractBase& t) {
             tests::write_tar_gz(t.archive, {tests::file(t.abs("abs-evil"), "x")});
         },
         "压缩包内含非法路径：/"},
        {"long_name_climbing", tar({tests::file(std::string(150, 'n') + "/../../evil", "x")}),
         "压缩包内含非法路径：nnn"},
        {"symlink_absolute",
         [](ExtractBase& t) {
             tests::write_tar_gz(t.archive, {tests::symlink("l", t.abs("outside.txt"))});
         },
         "压缩包内含非法路径：l -> /"},
        {"symlink_climbs", tar({tests::symlink("l", "../outside.txt")}),
         "压缩包内含非法路径：l -> ../outside.txt"},
        {"symlink_nested_climbs",
         tar({tests::folder("a/"), tests::symlink("a/l", "../../outside.txt")}),
         "压缩包内含非法路径：a/l -> ../../outside.txt"},
        {"symlink_climb_after_a_name", tar({tests::symlink("a/l", "b/../../x")}),
         "压缩包内含非法路径：a/l -> b/../../x"},
        {"symlink_chain", tar({tests::symlink("a/b", ".."), tests::symlink("c", "a/b/..")}),
         "压缩包内含非法路径：c -> a/b/.."},
        {"write_through_a_link",
         tar({tests::folder("sub/"), tests::symlink("d", "sub"), tests::file("d/x", "x")}),
         "压缩包内含非法路径：d/x"},
        {"payload_root_linked_outside",
         [](ExtractBase& t) {
             tests::write_tar_gz(t.archive, {tests::symlink("top", t.abs("outside-dir")),
                                             tests::file("top/scrcpy", "x", 0755)});
         },
         "压缩包内含非法路径：top -> /"},
        {"hardlink_absolute",
         [](ExtractBase& t) {
             tests::write_tar_gz(t.archive, {tests::hardlink("h", t.abs("outside.txt"))});
         },
         "压缩包内含非法路径：h -> /"},
        {"hardlink_climbs", tar({tests::hardlink("h", "../outside.txt")}),
         "压缩包内含非法路径：h -> ../outside.txt"},
        {"hardlink_to_a_link", tar({tests::symlink("l", "x"), tests::hardlink("h", "l")}),
         "压缩包内含非法路径：h -> l"},
        {"hardlink_to_nothing", tar({tests::hardlink("h", "missing")}),
         "压缩包内含非法路径：h -> missing"},
        {"hardlink_through_a_link",
         tar({tests::folder("sub/"), tests::file("sub/f", "x"), tests::symlink("s", "sub"),
              tests::hardlink("h", "s/f")}),
         "压缩包内含非法路径：h -> s/f"},
        {"char_device", tar({tests::special("null", K::CharDevice)}), "解压写入失败（null）："},
        {"block_device", tar({tests::special("loop", K::BlockDevice)}), "解压写入失败（loop）："},
        {"fifo", tar({tests::special("pipe", K::Fifo)}), "解压写入失败（pipe）："},
        {"deep_nesting", tar({tests::file(deep_path(download::kMaxEntryDepth + 1), "x")}),
         "压缩包内含非法路径：d/d/"},
        {"bomb_in_the_data",
         [](ExtractBase& t) {
             auto big = tests::file("big", "");
             big.zeros = 8 * 1024 * 1024;
             tests::write_tar_gz(t.archive, {big});
         },
         "解压写入失败（big）：解压后的内容超过 1048576 字节上限",
         {1024 * 1024, 100}},
        {"bomb_over_many_files",
         [](ExtractBase& t) {
             std::vector<ArchiveEntry> many;
             for (int i = 0; i < 40; ++i) {
                 auto f = tests::file(fmt::format("f{}", i), "");
                 f.zeros = 64 * 1024;
                 many.push_back(f);
             }
             tests::write_tar_gz(t.archive, many);
         },
         "解压写入失败（f16）：解压后的内容超过 1048576 字节上限",
         {1024 * 1024, 100}},
        {"bomb_declared_in_the_header",
         [](ExtractBase& t) {
             tests::write_gzip(t.archive,
                               tests::ustar_header("huge", download::kMaxExtractedBytes + 1) +
                                   std::string(4096, 'x'));
         },
         "解压写入失败（huge）：解压后的内容超过"},
        {"too_many_entries",
         [](ExtractBase& t) {
             std::vector<ArchiveEntry> many(download::kMaxArchiveEntries + 1, tests::folder("d/"));
             tests::write_tar_gz(t.archive, many);
         },
         "读取压缩包条目失败：条目超过 10000 个上限"},
        {"truncated_in_the_data",
         [](ExtractBase& t) {
             const auto bytes = good_tar_gz_bytes(t.archive);
             tests::spit(t.archive, bytes.substr(0, bytes.size() / 2));
         },
         nullptr},
        {"truncated_gzip_trailer",
         [](ExtractBase& t) {
             const auto bytes = good_tar_gz_bytes(t.archive);
             tests::spit(t.archive, bytes.substr(0, bytes.size() - 4));
         },
         nullptr},
        {"tar_without_gzip",
         [](ExtractBase& t) { tests::write_tar(t.archive, {tests::file("top/scrcpy", "x")}); },
         nullptr},
        {"not_an_archive", [](ExtractBase& t) { tests::spit(t.archive, "<html>404</html>"); },
         nullptr},
    };
    for (const auto& c : corpus) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest);
        c.make(*this);
        auto r = run("tar.gz", c.limits);
        if (r) {
            ADD_FAILURE() << "accepted";
            continue;
        }
        if (c.failure) {
            EXPECT_TRUE(r.error().starts_with(c.failure)) << r.error();
        }
        EXPECT_TRUE(fs::exists(box / "outside.txt"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(box / "evil")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(box / "abs-evil")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "evil")));
    }
}

TEST_P(TarExtract, TruncatedAndForeignStreamsFailWithTheReadersTexts) {
    // Whichever piece of the reader sees the damage, the failure names the stage.
    const auto bytes = good_tar_gz_bytes(archive);
    for (std::size_t cut : {std::size_t(5), std::size_t(40), bytes.size() / 3, bytes.size() - 1}) {
        tests::spit(archive, bytes.substr(0, cut));
        fs::remove_all(dest);
        auto r = run("tar.gz");
        ASSERT_FALSE(r) << cut;
        EXPECT_TRUE(r.error().starts_with("读取压缩包条目失败：") ||
                    r.error().starts_with("解压写入失败（") ||
                    r.error().starts_with("压缩包无法解析（可能下载不完整）："))
            << cut << ": " << r.error();
    }
}

TEST_P(TarExtract, OpeningAndKindFailures) {
    EXPECT_EQ(download::extract_archive(archive, "rar", dest, {}).error(), "不支持的压缩格式：rar");
    EXPECT_FALSE(fs::exists(dest));
    auto missing = download::extract_archive(dir.path() / "none.tar.gz", "tar.gz", dest, {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("打开压缩包失败：No such file")) << missing.error();

    // Neither the archive nor the destination is reached through a link.
    tests::write_tar_gz(archive, {tests::file("f", "x")});
    fs::create_symlink(archive, dir.path() / "linked.tar.gz");
    auto through = download::extract_archive(dir.path() / "linked.tar.gz", "tar.gz", dest, {});
    ASSERT_FALSE(through);
    EXPECT_TRUE(through.error().starts_with("打开压缩包失败：")) << through.error();
    fs::create_symlink(box / "outside-dir", dest);
    auto linked = run("tar.gz");
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().starts_with("创建解压目录失败：")) << linked.error();
    EXPECT_FALSE(fs::exists(box / "outside-dir" / "f"));
}

// --- zip
// -------------------------------------------------------------------------------------------

TEST_F(Extract, ZipEntriesBecomePlainFilesWithCountedProgress) {
    archive = dir.path() / "a.zip";
    tests::write_zip(archive, {tests::folder("top/"), tests::file("top/scrcpy.exe", "exe", 0755),
                               tests::file("top/x/../adb.exe", "adb"),
                               tests::symlink("top/link", "../../outside.txt")});
    auto r = run("zip");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(tests::slurp(dest / "top" / "scrcpy.exe"), "exe");
    EXPECT_EQ(tests::slurp(dest / "top" / "adb.exe"), "adb");
    EXPECT_FALSE(fs::exists(dest / "top" / "x"));
    // A recorded link is a file holding the link text, never a link.
    EXPECT_TRUE(S_ISREG(mode_of(dest / "top" / "link")));
    EXPECT_EQ(tests::slurp(dest / "top" / "link"), "../../outside.txt");
    // Modes from the archive are not applied.
    EXPECT_EQ(mode_of(dest / "top" / "scrcpy.exe") & 0777, 0666u & ~tests::current_umask());
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>{
                            {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

TEST_F(Extract, ASpecialFileRecordedInAZipLandsAsAPlainFile) {
    // The writer refuses to store a pipe, so the mode is set in the central directory by hand;
    // the reader hands such an entry over as a regular file, and a plain file is what lands.
    archive = dir.path() / "a.zip";
    tests::write_zip(archive, {tests::file("pipe", "")});
    auto bytes = tests::slurp(archive);
    const auto at = bytes.find("PK\x01\x02");
    ASSERT_NE(at, std::string::npos);
    const std::uint32_t attrs = (S_IFIFO | 0644u) << 16;
    for (int i = 0; i < 4; ++i) bytes[at + 38 + i] = static_cast<char>(attrs >> (8 * i));
    tests::spit(archive, bytes);
    ASSERT_TRUE(run("zip"));
    EXPECT_TRUE(S_ISREG(mode_of(dest / "pipe")));
}

TEST_F(Extract, HostileZipArchivesAreRefusedAndWriteNothingOutside) {
    archive = dir.path() / "a.zip";
    auto zip = [](std::vector<ArchiveEntry> entries) {
        return [entries](ExtractBase& t) { tests::write_zip(t.archive, entries); };
    };
    const std::vector<Hostile> corpus = {
        {"slip_parent", zip({tests::file("../evil", "x")}), "压缩包内含非法路径：../evil"},
        {"slip_after_a_name", zip({tests::file("a/../../evil", "x")}),
         "压缩包内含非法路径：a/../../evil"},
        // The reader turns the separators of a Windows-made name into "/".
        {"slip_backslash", zip({tests::file("..\\evil", "x")}), "压缩包内含非法路径：.."},
        {"absolute",
         [](ExtractBase& t) { tests::write_zip(t.archive, {tests::file(t.abs("abs-evil"), "x")}); },
         "压缩包内含非法路径：/"},
        {"drive_prefix", zip({tests::file("C:/evil", "x")}), "压缩包内含非法路径：C:/evil"},
        {"deep_nesting", zip({tests::file(deep_path(download::kMaxEntryDepth + 1), "x")}),
         "压缩包内含非法路径：d/d/"},
        {"bomb",
         [](ExtractBase& t) {
             auto big = tests::file("big", "");
             big.zeros = 8 * 1024 * 1024;
             tests::write_zip(t.archive, {big});
         },
         "解压写入失败（big）：解压后的内容超过 1048576 字节上限",
         {1024 * 1024, 100}},
        {"too_many_entries",
         [](ExtractBase& t) {
             std::vector<ArchiveEntry> many;
             for (int i = 0; i < 12; ++i) many.push_back(tests::file(fmt::format("f{}", i), "x"));
             tests::write_zip(t.archive, many);
         },
         "读取压缩包条目失败：条目超过 10 个上限",
         {1024 * 1024, 10}},
        {"not_a_zip", [](ExtractBase& t) { tests::spit(t.archive, "<html>404</html>"); },
         "压缩包无法解析（可能下载不完整）："},
        {"truncated",
         [](ExtractBase& t) {
             tests::write_zip(t.archive, {tests::file("scrcpy.exe", std::string(5000, 'z'))});
             const auto bytes = tests::slurp(t.archive);
             tests::spit(t.archive, bytes.substr(0, bytes.size() - 30));
         },
         "压缩包无法解析（可能下载不完整）："},
        {"damaged_data",
         [](ExtractBase& t) {
             tests::write_zip(t.archive, {tests::file("f", "precious payload bytes")}, true);
             auto bytes = tests::slurp(t.archive);
             bytes[bytes.find("precious")] = 'P';
             tests::spit(t.archive, bytes);
         },
         "解压写入失败（f）："},
    };
    for (const auto& c : corpus) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest);
        c.make(*this);
        auto r = run("zip", c.limits);
        if (r) {
            ADD_FAILURE() << "accepted";
            continue;
        }
        if (c.failure) {
            EXPECT_TRUE(r.error().starts_with(c.failure)) << r.error();
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(box / "evil")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(box / "abs-evil")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "evil")));
    }
}

// --- payload root ----------------------------------------------------------------------------

class PayloadRoot : public ::testing::Test {
  public:
    void put(const std::string& rel) {
        fs::create_directories((raw / rel).parent_path());
        tests::spit(raw / rel, "x");
    }
    tests::TempDir dir{"payload"};
    fs::path raw = dir.path() / "raw";
    fs::path outside = dir.path() / "outside";
};

TEST_F(PayloadRoot, FoundAtMostTwoLevelsDownTheShallowestFirst) {
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::optional<std::string> root;  // relative to raw; "" is raw itself
    } cases[] = {
        {"top_level", {"scrcpy", "adb"}, ""},
        {"one_down", {"scrcpy-v5/scrcpy"}, "scrcpy-v5"},
        {"two_down", {"top/bin/scrcpy"}, "top/bin"},
        {"three_down", {"top/a/bin/scrcpy"}, std::nullopt},
        {"folder_itself_wins", {"scrcpy", "sub/scrcpy"}, ""},
        {"named_scrcpy_but_a_folder", {"scrcpy/readme"}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(raw);
        fs::create_directories(raw);
        for (const auto& f : c.files) put(f);
        auto found = download::find_payload_root(raw);
        if (!c.root) {
            EXPECT_EQ(found, std::nullopt);
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->lexically_relative(raw), fs::path(c.root->empty() ? "." : *c.root));
        }
    }
}

TEST_F(PayloadRoot, LinksCountOnlyWhenTheyStayInside) {
    fs::create_directories(outside / "deep");
    tests::spit(outside / "scrcpy", "x");
    tests::spit(outside / "deep" / "scrcpy", "x");
    const struct {
        const char* name;
        std::function<void(PayloadRoot&)> make;
        std::optional<std::string> root;
    } cases[] = {
        {"program_linked_inside",
         [](PayloadRoot& t) {
             t.put("top/bin/scrcpy.real");
             fs::create_symlink("scrcpy.real", t.raw / "top/bin/scrcpy");
         },
         "top/bin"},
        {"program_linked_outside",
         [](PayloadRoot& t) {
             fs::create_directories(t.raw / "top");
             fs::create_symlink(t.outside / "scrcpy", t.raw / "top/scrcpy");
         },
         std::nullopt},
        {"program_linked_out_of_its_folder",
         [](PayloadRoot& t) {
             t.put("other/scrcpy");
             fs::create_directories(t.raw / "top");
             fs::create_symlink("../other/scrcpy", t.raw / "top/scrcpy");
         },
         "other"},
        {"folder_linked_inside_reaches_deeper",
         [](PayloadRoot& t) {
             t.put(".store/a/b/scrcpy");
             fs::create_symlink(".store/a/b", t.raw / "current");
         },
         ".store/a/b"},
        {"folder_linked_outside",
         [](PayloadRoot& t) { fs::create_symlink(t.outside, t.raw / "top"); }, std::nullopt},
        {"folder_linked_outside_by_climbing",
         [](PayloadRoot& t) { fs::create_symlink("../outside/deep", t.raw / "top"); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(raw);
        fs::create_directories(raw);
        c.make(*this);
        auto found = download::find_payload_root(raw);
        if (!c.root) {
            EXPECT_EQ(found, std::nullopt);
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->lexically_relative(raw), fs::path(*c.root));
            EXPECT_FALSE(fs::is_symlink(*found));
        }
    }
    // The start itself must be a real folder.
    fs::create_symlink(raw, dir.path() / "raw-link");
    EXPECT_EQ(download::find_payload_root(dir.path() / "raw-link"), std::nullopt);
}

TEST_F(PayloadRoot, LinksLeavingTheRootAreNamed) {
    fs::create_directories(raw / "top" / "bin");
    fs::create_symlink("scrcpy", raw / "top" / "bin" / "ok");
    fs::create_symlink("../bin", raw / "top" / "bin" / "up");
    EXPECT_EQ(download::link_leaving(raw / "top"), std::nullopt);
    // Inside the extraction folder, but not inside the payload root that moves into place.
    fs::create_symlink("../../other", raw / "top" / "bin" / "sneaky");
    EXPECT_EQ(download::link_leaving(raw / "top"), raw / "top" / "bin" / "sneaky");
    EXPECT_EQ(download::link_leaving(raw), std::nullopt);
}

}  // namespace
