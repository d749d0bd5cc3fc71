#include "app/fonts.hpp"
#include "app_test_env.hpp"

#include <gtest/gtest.h>

using fonts::Face;
using fonts::SystemFont;

namespace {

std::vector<SystemFont> group(const std::vector<Face>& faces) {
    return fonts::collect_fonts(faces);
}

}  // namespace

TEST(FontRules, GroupingFilteringAndOrder) {
    struct Case {
        const char* name;
        std::vector<Face> faces;
        std::vector<SystemFont> expected;
    };
    const std::vector<Case> cases{
        {"sorted_by_lower_case_name",
         {{{"Baskerville"}, false}, {{"avenir"}, false}, {{"Consolas"}, true}},
         {{"avenir", {"avenir"}, false},
          {"Baskerville", {"Baskerville"}, false},
          {"Consolas", {"Consolas"}, true}}},
        {"rejected_words_and_prefixes",
         {{{"Apple Symbols"}, false},
          {{"Noto Sans Symbols 2"}, false},
          {{"Segoe UI Historic"}, false},
          {{"Noto Color Emoji"}, false},
          {{"Font Awesome 6 Free"}, false},
          {{".SF NS"}, false},
          {{"@MS Gothic"}, false},
          {{"Wingdings"}, false},
          {{"Inter"}, false}},
         {{"Inter", {"Inter"}, false}}},
        {"a_rejected_alias_does_not_reject_the_face",
         {{{"Inter", "Symbol Fallback"}, false}},
         {{"Inter", {"Inter", "Symbol Fallback"}, false}}},
        {"case_variants_form_one_family_first_spelling_wins",
         {{{"DejaVu Sans"}, false}, {{"DEJAVU SANS"}, true}},
         {{"DejaVu Sans", {"DejaVu Sans"}, true}}},
        {"non_ascii_case_variant_kept_as_alias",
         {{{"Ärial"}, false}, {{"ärial"}, false}},
         {{"Ärial", {"Ärial", "ärial"}, false}}},
        {"monospaced_if_any_face_is",
         {{{"Iosevka"}, false}, {{"Iosevka"}, true}, {{"Iosevka"}, false}},
         {{"Iosevka", {"Iosevka"}, true}}},
        {"names_trimmed_blank_and_control_names_dropped",
         {{{"  Source Han Sans  ", "", "  ", "Bad\x01Name", "思源黑体"}, false}},
         {{"Source Han Sans", {"Source Han Sans", "思源黑体"}, false}}},
        {"duplicate_names_within_a_face_dropped",
         {{{"Noto Serif", "noto serif", "Noto Serif CJK"}, false}},
         {{"Noto Serif", {"Noto Serif", "Noto Serif CJK"}, false}}},
        {"aliases_of_later_faces_appended_in_order",
         {{{"Sarasa", "更纱黑体"}, false}, {{"Sarasa", "Sarasa Gothic", "SARASA GOTHIC"}, false}},
         {{"Sarasa", {"Sarasa", "更纱黑体", "Sarasa Gothic"}, false}}},
        {"face_without_names_skipped", {{{}, true}, {{" "}, true}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(group(c.faces), c.expected) << c.name;
}

TEST(FontRules, UnicodeLowerCase) {
    EXPECT_EQ(fonts::unicode_lower("ÄRIAL Σ Ж"), "ärial σ ж");
    EXPECT_EQ(fonts::unicode_lower("微软雅黑"), "微软雅黑");
}

TEST(FontCommand, CachesUntilRefreshAndKeepsTheCacheOnFailure) {
    fonts::reset_cache_for_tests();
    int scans = 0;
    bool fail = false;
    app_tests::with_seams([&](app::Seams& s) {
        s.font_faces = [&]() -> std::expected<std::vector<Face>, std::string> {
            ++scans;
            if (fail) return std::unexpected(std::string("字体目录不可读"));
            return std::vector<Face>{{{scans == 1 ? "Alpha" : "Beta"}, false}};
        };
    });
    app_tests::LogMark mark;
    auto first = fonts::list_system_fonts(false);
    auto cached = fonts::list_system_fonts(false);
    ASSERT_TRUE(first && cached);
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(*first, *cached);
    EXPECT_EQ((*first)[0]["family"], "Alpha");

    auto refreshed = fonts::list_system_fonts(true);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ((*refreshed)[0]["family"], "Beta");

    fail = true;
    auto failed = fonts::list_system_fonts(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), app::CommandError("字体目录不可读"));
    auto after = fonts::list_system_fonts(false);
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[0]["family"], "Beta");

    EXPECT_EQ(mark.since(),
              (std::vector<std::string>{"[INFO] [fonts] 已读取 1 个界面可用字体族",
                                        "[INFO] [fonts] 已读取 1 个界面可用字体族",
                                        "[ERROR] [fonts] 读取本机字体失败：字体目录不可读"}));
    app_tests::reset_seams();
    fonts::reset_cache_for_tests();
}

TEST(FontCommand, AScanThatThrowsIsATaskFailure) {
    fonts::reset_cache_for_tests();
    app_tests::with_seams([&](app::Seams& s) {
        s.font_faces = []() -> std::expected<std::vector<Face>, std::string> {
            throw std::runtime_error("boom");
        };
    });
    auto r = fonts::list_system_fonts(true);
    ASSERT_FALSE(r);
    ASSERT_TRUE(app::page_value(r.error()).is_string());
    EXPECT_TRUE(app::page_value(r.error()).get<std::string>().starts_with("字体扫描任务失败："))
        << r.error().dump();
    app_tests::reset_seams();
}

TEST(FontCommand, SystemDatabaseAnswers) {
    // The real fontconfig scan must work on this machine (possibly with an empty list).
    auto faces = fonts::fontconfig_faces();
    EXPECT_TRUE(faces.has_value()) << faces.error();
}
