// The app-list parser over scrcpy's two line forms and the lines it must skip or consume.
#include "device/apps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using apps::AppEntry;

// A wide entry line: the marker, the name field padded to 30 columns, one space, the package.
// `name_cols` is the name's width in UTF-16 code units when it is not plain ASCII.
std::string wide(const std::string& marker, const std::string& name, const std::string& package,
                 std::size_t name_cols = std::string::npos) {
    std::size_t cols = name_cols == std::string::npos ? name.size() : name_cols;
    return marker + name + std::string(30 - cols, ' ') + " " + package;
}

struct ParseCase {
    const char* name;
    std::string output;
    std::vector<AppEntry> expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class Parser : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parser, YieldsTheEntriesInOutputOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(apps::parse_app_list(c.output), c.expected);
}

const std::string kThirty = "NameThatIsExactlyThirtyColumns";  // 30 characters

INSTANTIATE_TEST_SUITE_P(
    Cases, Parser,
    ::testing::Values(
        ParseCase{
            "wide_system_and_user_lines_after_title_and_log_lines",
            "[server] INFO: Device: [Google] Pixel 8 (Android 14)\n"
            "[server] INFO: List of apps:\n" +
                wide(" * ", "Settings", "com.android.settings") + "\n" +
                wide(" - ", "Chrome", "com.android.chrome") + "\n",
            {{"Settings", "com.android.settings", true}, {"Chrome", "com.android.chrome", false}}},
        ParseCase{"name_filling_all_thirty_columns",
                  wide(" - ", kThirty, "pkg.thirty"),
                  {{kThirty, "pkg.thirty", false}}},
        ParseCase{"wide_package_of_two_words_is_dropped",
                  wide(" - ", "Foo", "com.foo extra") + "\n" + wide(" - ", "Bar", "com.bar"),
                  {{"Bar", "com.bar", false}}},
        ParseCase{"narrow_system_line_takes_the_indented_next_line_as_package",
                  " * Short\n          com.example.short\n",
                  {{"Short", "com.example.short", true}}},
        ParseCase{"narrow_line_followed_by_a_log_line_is_dropped_and_the_log_line_consumed",
                  " - Lost\n[server] WARN: x\n" + wide(" - ", "Kept", "pkg.kept"),
                  {{"Kept", "pkg.kept", false}}},
        ParseCase{"the_consumed_next_line_is_never_an_entry_of_its_own",
                  " - First\n" + wide(" - ", "Second", "pkg.second") + "\n" +
                      wide(" * ", "Third", "pkg.third"),
                  {{"Third", "pkg.third", true}}},
        ParseCase{"more_than_one_space_before_the_marker_is_skipped",
                  "  " + wide("* ", "Indented", "pkg.indented") + "\n\t* Tab\n" +
                      wide(" + ", "Plus", "pkg.plus") + "\n*  NoLead",
                  {}},
        ParseCase{"exactly_thirty_four_columns_is_the_narrow_form",
                  " - " + kThirty + " \npkg.narrow\n",
                  {{kThirty, "pkg.narrow", false}}},
        ParseCase{"thirty_five_columns_with_the_space_is_the_wide_form",
                  " - " + kThirty + " p",
                  {{kThirty, "p", false}}},
        ParseCase{"carriage_returns_are_removed_from_both_forms",
                  wide(" * ", "Wide", "pkg.wide") + "\r\r\n - Narrow\r\n   pkg.narrow \r\r\n",
                  {{"Wide", "pkg.wide", true}, {"Narrow", "pkg.narrow", false}}},
        ParseCase{"narrow_line_at_the_end_has_no_package",
                  wide(" - ", "A", "pkg.a") + "\n * Lonely",
                  {{"A", "pkg.a", false}}},
        ParseCase{"narrow_line_before_a_blank_line_is_dropped",
                  " - Blank\n\n" + wide(" - ", "B", "pkg.b"),
                  {{"B", "pkg.b", false}}},
        ParseCase{"narrow_next_line_with_two_words_is_no_package", " - Two\n  pkg.a pkg.b\n", {}},
        ParseCase{"character_outside_the_basic_plane_takes_two_columns",
                  wide(" - ",
                       "\xF0\x9F\x98\x80"
                       "App",
                       "pkg.emoji", 5),
                  {{"\xF0\x9F\x98\x80"
                    "App",
                    "pkg.emoji", false}}},
        ParseCase{"pair_across_the_space_column_makes_a_narrow_line",
                  // 29 letters put the pair in columns 32 and 33: column 33 is no space.
                  " - " + std::string(29, 'a') +
                      "\xF0\x9F\x98\x80"
                      "pkg\n  pkg.real",
                  {{std::string(29, 'a') + "\xF0\x9F\x98\x80"
                                           "pkg",
                    "pkg.real", false}}},
        ParseCase{"blank_name_field_is_dropped", " - " + std::string(31, ' ') + "pkg.noname", {}},
        ParseCase{"blank_package_field_is_dropped", " - " + kThirty + "    ", {}},
        ParseCase{"unicode_white_space_trims_names_and_splits_packages",
                  wide(" - ",
                       "\xE3\x80\x80"
                       "Wide",
                       "pkg.one", 5) +
                      "\n" +
                      wide(" - ", "Split",
                           "pkg"
                           "\xE3\x80\x80"
                           "two"),
                  {{"Wide", "pkg.one", false}}},
        ParseCase{"duplicates_and_order_are_kept",
                  wide(" - ", "Z", "pkg.z") + "\n" + wide(" * ", "A", "pkg.a") + "\n" +
                      wide(" - ", "Z", "pkg.z"),
                  {{"Z", "pkg.z", false}, {"A", "pkg.a", true}, {"Z", "pkg.z", false}}},
        ParseCase{"empty_output", "", {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(AppEntryJson, KeysInTheirOrder) {
    std::vector<AppEntry> list{{"Chrome", "com.android.chrome", false},
                               {"Settings", "com.android.settings", true}};
    EXPECT_EQ(apps::to_json(list).dump(),
              R"([{"name":"Chrome","package":"com.android.chrome","system":false},)"
              R"({"name":"Settings","package":"com.android.settings","system":true}])");
}

}  // namespace
