#include "context/tool_folder.hpp"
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
        bool warns;
    };
    for (const auto& c :
         std::vector<Case>{{"unset", std::nullopt, fallback, false},
                           {"blank", "   ", fallback, false},
                           {"absolute_folder", "  /opt/scrcpy  ", "/opt/scrcpy", false},
                           {"relative", "tools/scrcpy", fallback, true},
                           {"a_file", file.string(), fallback, true}}) {
        tests::LogMark mark;
        auto r = scrcpy::resolve_scrcpy_dir(root, c.configured);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(*r, c.expected) << c.name;
        EXPECT_EQ(mark.since().size(), c.warns ? 1u : 0u) << c.name;
    }
}

TEST(ToolFolder, MissingBins) {
    tests::TempDir dir;
    EXPECT_EQ(assets::missing_bins(dir.path()), (Lines{"scrcpy", "adb"}));
    fs::create_directories(dir.path() / "scrcpy");  // a folder is not a program file
    std::ofstream(dir.path() / "adb") << "x";
    EXPECT_EQ(assets::missing_bins(dir.path()), (Lines{"scrcpy"}));
    EXPECT_EQ(assets::missing_bins(dir.path() / "absent"), (Lines{"scrcpy", "adb"}));
}
