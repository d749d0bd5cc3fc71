#include "install/verified_download.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace fs = std::filesystem;
using download::Verification;

TEST(Sha256File, KnownDigestsAcrossBlockBoundaries) {
    tests::TempDir dir{"sha"};
    struct Case {
        const char* name;
        std::string bytes;
        const char* digest;
    };
    for (const auto& c : std::vector<Case>{
             {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
             {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
             // Fifteen whole 64 KiB blocks and a part of the sixteenth.
             {"a_million_a", std::string(1'000'000, 'a'),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
             // Exactly one block, then end of file.
             {"one_block", std::string(64 * 1024, 'a'),
              "bf718b6f653bebc184e1479f1935b8da974d701b893afcf49e701f3e2f9f9c5a"},
         }) {
        const fs::path p = dir.path() / c.name;
        tests::spit(p, c.bytes);
        auto got = download::sha256_file(p);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.digest) << c.name;
    }
    auto missing = download::sha256_file(dir.path() / "nothing-here");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("读取下载文件失败：")) << missing.error();
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

TEST(SumsFile, TheLineThatNamesTheAssetDecides) {
    const std::string asset = "scrcpy-linux-x86_64-v3.1.tar.gz";
    const std::string good(64, 'a');
    const std::string bad(64, 'b');
    struct Case {
        const char* name;
        std::string sums;
        Verification want;
    };
    const std::vector<Case> cases{
        {"plain", fmt::format("{}  {}\n", good, asset), Verification::verified()},
        {"binary_mark_and_dot_slash", fmt::format("{} **./././{}\n", good, asset),
         Verification::verified()},
        {"upper_case_digest", fmt::format("{}  {}\r\n", std::string(64, 'A'), asset),
         Verification::verified()},
        {"other_files_first",
         fmt::format("{}  scrcpy-win64-v3.1.zip\n\n   \n{}\t{}", bad, good, asset),
         Verification::verified()},
        {"short_long_and_non_hex_digests_are_skipped",
         fmt::format("{}  {a}\n{}  {a}\n{}g  {a}\n{}  {a}\n", std::string(63, 'b'),
                     std::string(65, 'b'), std::string(63, 'b'), good, fmt::arg("a", asset)),
         Verification::verified()},
        {"the_first_line_decides",
         fmt::format("{}  {a}\n{}  {a}\n", bad, good, fmt::arg("a", asset)),
         Verification::mismatch(bad, good)},
        {"mismatch_in_lower_case", fmt::format("{}  {}\n", std::string(64, 'B'), asset),
         Verification::mismatch(bad, good)},
        {"a_name_that_only_starts_like_the_asset", fmt::format("{}  {}.sig\n", good, asset),
         Verification::unavailable(fmt::format("官方 SHA256SUMS.txt 中缺少 {} 的条目", asset))},
        {"a_digest_alone", good + "\n",
         Verification::unavailable(fmt::format("官方 SHA256SUMS.txt 中缺少 {} 的条目", asset))},
        {"empty", "",
         Verification::unavailable(fmt::format("官方 SHA256SUMS.txt 中缺少 {} 的条目", asset))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download::verify_sums(c.sums, asset, good), c.want) << c.name;
}

TEST(SumsFile, ItsAddressBesideTheArchive) {
    EXPECT_EQ(download::sums_url("https://h/r/v3.1/scrcpy.tar.gz", "SHA256SUMS.txt"),
              "https://h/r/v3.1/SHA256SUMS.txt");
    EXPECT_EQ(download::sums_url("scrcpy.tar.gz", "SHA256SUMS"), std::nullopt);
}
