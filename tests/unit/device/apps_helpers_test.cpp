// The small helpers of the listing: error tails, file names, the version check and the kill of a
// child. (Capture files and capped reads are runtime's, tested with runtime/capture.)
#include "device/apps.hpp"
#include "runtime/child_process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(TailOf, KeepsTheLastFiveHundredCharactersTrimmedWithoutCarriageReturns) {
    EXPECT_EQ(apps::tail_of("  ERROR: device offline\r\n"), "ERROR: device offline");
    EXPECT_EQ(apps::tail_of(" \r\n\t "), "");

    // 600 three-byte characters: the tail counts characters, not bytes.
    std::string wide;
    for (int i = 0; i < 600; ++i) wide += "\xE4\xB8\xAD";
    auto t = apps::tail_of(wide + "\r");
    // The \r is the last of the 500 and is trimmed: 499 characters remain.
    EXPECT_EQ(t.size(), 499u * 3u);
    EXPECT_EQ(t, std::string(wide.substr(0, 499 * 3)));

    // The cut comes first, the trim after it: spaces that start the tail are trimmed away.
    std::string text = std::string(10, 'a') + std::string(5, ' ') + std::string(495, 'b');
    EXPECT_EQ(apps::tail_of(text), std::string(495, 'b'));

    // Carriage returns inside the tail go; the result never exceeds 500 characters.
    std::string crs;
    for (int i = 0; i < 400; ++i) crs += "a\r";
    auto c = apps::tail_of(crs);
    EXPECT_EQ(c, std::string(250, 'a'));
}

TEST(FileNames, NamesInTheTemporaryFolder) {
    EXPECT_EQ(apps::out_file_path("/tmp", "1-2"), fs::path("/tmp/panelwright-apps-1-2.out"));
    EXPECT_EQ(apps::err_file_path("/tmp", "1-2"), fs::path("/tmp/panelwright-apps-1-2.err"));
}

struct OptionCase {
    const char* name;
    std::string output;
    bool unknown;
};

class UnknownOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(UnknownOption, NeedsTheOptionAndOneOfThePhrasesInAnyCase) {
    EXPECT_EQ(apps::reports_unknown_option(GetParam().output), GetParam().unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownOption,
    ::testing::Values(OptionCase{"unrecognized", "scrcpy: unrecognized option '--list-apps'", true},
                      OptionCase{"upper_case", "ERROR: UNKNOWN OPTION --LIST-APPS", true},
                      OptionCase{"invalid", "Invalid option: --list-apps", true},
                      OptionCase{"kelvin_sign_lower_cases_to_k",
                                 "unkno\xE2\x84\xAA"
                                 "wn option list-apps",
                                 false},
                      OptionCase{"kelvin_sign_in_unknown",
                                 "un\xE2\x84\xAA"
                                 "nown option list-apps",
                                 true},
                      OptionCase{"phrase_without_the_option", "unrecognized option '--foo'", false},
                      OptionCase{"option_without_a_phrase", "List of apps:\n--list-apps", false},
                      OptionCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KillTree, KillsAndReapsTheChild) {
    runtime::SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"30"};
    auto child = runtime::ChildProcess::spawn(o);
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child->pid();
    apps::kill_tree(*child);
    EXPECT_TRUE(child->reaped());
    EXPECT_EQ(child->term_signal(), SIGKILL);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    apps::kill_tree(*child);  // a second call on a reaped child is harmless
}

}  // namespace
