#include "context/scrcpy_args.hpp"

#include <gtest/gtest.h>

namespace {

using List = std::vector<std::string>;

TEST(ScrcpyArgs, FlagsAndValues) {
    const List args{"--max-size", "1024", "--display-id=2", "--stay-awakeish", "--crop"};
    EXPECT_TRUE(scrcpy::has_flag(args, "--max-size"));
    EXPECT_TRUE(scrcpy::has_flag(args, "--display-id"));
    EXPECT_FALSE(scrcpy::has_flag(args, "--stay-awake")) << "a longer word is another flag";
    EXPECT_FALSE(scrcpy::has_flag(args, "--display-id=")) << "the flag itself, not with its =";
    EXPECT_EQ(scrcpy::flag_value(args, "--max-size"), "1024");
    EXPECT_EQ(scrcpy::flag_value(args, "--display-id"), "2");
    EXPECT_EQ(scrcpy::flag_value(args, "--crop"), std::nullopt)
        << "the last element has no value after it";
    EXPECT_EQ(scrcpy::flag_value(args, "--video-source"), std::nullopt);
    EXPECT_EQ(scrcpy::flag_value(List{"-m=", "800"}, "-m"), "")
        << "an empty value after = is a value";
    EXPECT_EQ(scrcpy::flag_value(List{"-m", "1", "-m=2"}, "-m"), "1") << "the first hit decides";
}

TEST(ScrcpyArgs, IntegerFlags) {
    struct Case {
        const char* name;
        List args;
        std::optional<std::int32_t> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"plain", {"--display-id", "2"}, 2},
             {"joined", {"--display-id=-3"}, -3},
             {"blank_is_not_trimmed", {"--display-id", " 2"}, std::nullopt},
             {"trailing_text", {"--display-id=2x"}, std::nullopt},
             {"too_large", {"--display-id=2147483648"}, std::nullopt},
             {"empty", {"--display-id="}, std::nullopt},
             {"absent", {"--max-size=3"}, std::nullopt},
         })
        EXPECT_EQ(scrcpy::int_flag(c.args, "--display-id"), c.expected) << c.name;
}

TEST(ScrcpyArgs, WordsOfElements) {
    EXPECT_EQ(scrcpy::flat_tokens({"--window-x 100", "  ", "-m\t800 ", "a"}),
              (List{"--window-x", "100", "-m", "800", "a"}));
    EXPECT_TRUE(scrcpy::flat_tokens({}).empty());
}

}  // namespace
