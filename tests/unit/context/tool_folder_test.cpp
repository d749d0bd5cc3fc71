#include "context/tool_folder.hpp"
#include "support/handle_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(ToolFolder, Resolution) {
    tests::TempDir dir;
    const fs::path root = dir.path() / "Panelwright2";
    const fs::path file = dir.path() / "a-file";
    std::ofstream(file) << "x";
    const fs::path fallback = root / "scrcpy-linux-x86_64-v5.0.1";
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        fs::path expected;
        std::optional<std::string> warned;  // the text the WARN line names
    };
    for (const auto& c :
         std::vector<Case>{{"unset", std::nullopt, fallback, std::nullopt},
                           {"blank", "   ", fallback, std::nullopt},
                           {"absolute_folder", "  /opt/scrcpy  ", "/opt/scrcpy", std::nullopt},
                           {"relative", "tools/scrcpy", fallback, "tools/scrcpy"},
                           {"relative_padded", "  scrcpy \t", fallback, "scrcpy"},
                           {"a_file", file.string(), fallback, file.string()}}) {
        tests::LogMark mark;
        auto r = scrcpy::resolve_scrcpy_dir(root, c.configured);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(*r, c.expected) << c.name;
        Lines expected_log;
        if (c.warned)
            expected_log.push_back(
                "[WARN] [env] 配置中的自定义 scrcpy 目录不可用（须为绝对路径且不是文件），"
                "已回落到约定目录：" +
                *c.warned);
        EXPECT_EQ(mark.since(), expected_log) << c.name;
    }
}

TEST(ToolFolder, PlatformTable) {
    const std::vector<scrcpy::Platform> rows(scrcpy::kPlatforms.begin(), scrcpy::kPlatforms.end());
    EXPECT_EQ(rows, (std::vector<scrcpy::Platform>{
                        {"windows", "x86_64", "win64", "zip"},
                        {"windows", "aarch64", "winarm64", "zip"},
                        {"linux", "x86_64", "linux-x86_64", "tar.gz"},
                        {"macos", "aarch64", "macos-aarch64", "tar.gz"},
                        {"macos", "x86_64", "macos-x86_64", "tar.gz"},
                    }));
    for (const auto& row : scrcpy::kPlatforms)
        EXPECT_EQ(scrcpy::platform_for(row.os, row.arch), row);

    auto here = scrcpy::current();
    ASSERT_TRUE(here) << here.error();
    EXPECT_EQ(here->label, "linux-x86_64");
    EXPECT_EQ(here->archive, "tar.gz");

    EXPECT_EQ(scrcpy::platform_for("linux", "aarch64"),
              std::unexpected(std::string("当前平台暂不受支持：linux/aarch64")));
    EXPECT_EQ(scrcpy::platform_for("freebsd", "x86_64"),
              std::unexpected(std::string("当前平台暂不受支持：freebsd/x86_64")));
}

TEST(ToolFolder, ValidCustomDir) {
    tests::TempDir dir;
    const fs::path folder = dir.path() / "folder";
    fs::create_directories(folder);
    const fs::path file = dir.path() / "a-file";
    std::ofstream(file) << "x";
    fs::create_directory_symlink(folder, dir.path() / "to-folder");
    fs::create_symlink(file, dir.path() / "to-file");
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        std::optional<fs::path> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"unset", std::nullopt, std::nullopt},
             {"empty", "", std::nullopt},
             {"blank", " \t\n\u3000", std::nullopt},
             {"folder", folder.string(), folder},
             {"trimmed", "\t " + folder.string() + " \n", folder},
             {"missing", "  /opt/scrcpy  ", fs::path("/opt/scrcpy")},
             {"link_to_folder", (dir.path() / "to-folder").string(), dir.path() / "to-folder"},
             {"dangling_link", (dir.path() / "dangling").string(), dir.path() / "dangling"},
             {"file", file.string(), std::nullopt},
             {"link_to_file", (dir.path() / "to-file").string(), std::nullopt},
             {"device", "/dev/null", std::nullopt},
             {"relative", "scrcpy", std::nullopt},
             {"dot_relative", "./scrcpy", std::nullopt},
             {"home_relative", "~/scrcpy", std::nullopt},
             {"nul_byte", std::string("/opt/scrcpy\0/x", 14), std::nullopt},
         }) {
        EXPECT_EQ(scrcpy::valid_custom_dir(c.configured), c.expected) << c.name;
    }
}

TEST(ToolFolder, ScrcpyDirOfAHandle) {
    tests::TempDir dir;
    auto f = tests::make_fixture(dir.path());
    const fs::path fallback = dir.path() / "Panelwright2" / "scrcpy-linux-x86_64-v5.0.1";
    EXPECT_EQ(scrcpy::scrcpy_dir(f.handle), fallback);
    EXPECT_EQ(scrcpy::custom_dir(f.handle), std::nullopt);
    EXPECT_FALSE(fs::exists(fallback)) << "resolving creates nothing";

    f.handle.state()->config.with([](config::AppConfig& c) { c.scrcpyDir = " /opt/scrcpy "; });
    EXPECT_EQ(scrcpy::scrcpy_dir(f.handle), fs::path("/opt/scrcpy"));
    EXPECT_EQ(scrcpy::custom_dir(f.handle), fs::path("/opt/scrcpy"));

    f.handle.state()->config.with([](config::AppConfig& c) { c.scrcpyDir = "scrcpy"; });
    tests::LogMark mark;
    EXPECT_EQ(scrcpy::scrcpy_dir(f.handle), fallback);
    EXPECT_EQ(scrcpy::scrcpy_dir(f.handle), fallback);
    EXPECT_EQ(mark.since(),
              (Lines(2,
                     "[WARN] [env] 配置中的自定义 scrcpy 目录不可用（须为绝对路径且不是文件），"
                     "已回落到约定目录：scrcpy")))
        << "written at every resolution";

    f.shell->set_data_dir(std::nullopt);
    EXPECT_EQ(scrcpy::scrcpy_dir(f.handle),
              std::unexpected(std::string("no per-user data directory")));
}

TEST(ToolFolder, MissingBins) {
    tests::TempDir dir;
    EXPECT_EQ(assets::missing_bins(dir.path()), (Lines{"scrcpy", "adb"}));
    fs::create_directories(dir.path() / "scrcpy");  // a folder is not a program file
    std::ofstream(dir.path() / "adb") << "x";
    EXPECT_EQ(assets::missing_bins(dir.path()), (Lines{"scrcpy"}));
    EXPECT_EQ(assets::missing_bins(dir.path() / "absent"), (Lines{"scrcpy", "adb"}));
}
