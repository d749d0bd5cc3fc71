#include "session/scrcpy_commands.hpp"
#include "support/fake_opener.hpp"
#include "support/handle_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

class ScrcpyCommands : public tests::FakeOpener {
  protected:
    void SetUp() override {
        tests::FakeOpener::SetUp();
        f = tests::make_fixture(data.path());
    }
    void set_scrcpy_dir(std::optional<std::string> value) {
        f.handle.state()->config.with([&](config::AppConfig& c) { c.scrcpyDir = value; });
    }
    fs::path default_dir() const {
        return data.path() / "Panelwright2" / "scrcpy-linux-x86_64-v5.0.1";
    }
    tests::TempDir data{"scrcpy-commands"};
    tests::Fixture f;
};

ordered_json compat(const char* installed, const char* status, const char* direction) {
    ordered_json j;
    j["bestFit"] = "5.0.1";
    j["installed"] = installed;
    j["status"] = status;
    j["direction"] = direction;
    return j;
}

}  // namespace

TEST_F(ScrcpyCommands, CompatStatusOfTheFolderInUse) {
    const fs::path tools = data / "tools";
    fs::create_directories(tools);
    tests::install_fake_tools(tools);
    set_scrcpy_dir(tools.string());
    struct Case {
        const char* name;
        json rule;
        ordered_json reply;
    };
    for (const auto& c : std::vector<Case>{
             {"equal",
              {{"stdout", "scrcpy 5.0.1 <https://github.com/Genymobile/scrcpy>\n"}},
              compat("5.0.1", "ok", "equal")},
             {"equal_padded", {{"stdout", "scrcpy 5.0.1.0\n"}}, compat("5.0.1.0", "ok", "equal")},
             {"newer", {{"stdout", "scrcpy 5.10\n"}}, compat("5.10", "mismatch", "newer")},
             {"older", {{"stderr", "scrcpy v5.0\n"}}, compat("5.0", "mismatch", "older")},
             {"unknown",
              {{"stdout", "scrcpy 3.1-rc1\n"}},
              compat("unknown", "mismatch", "unknown")},
         }) {
        json rule = c.rule;
        rule["args"] = json::array({"--version"});
        tests::write_fake_scenario(tools, json{{"scrcpy", json::array({rule})}});
        auto r = scrcpy::cmd_get_compat_status(f.handle);
        ASSERT_TRUE(r) << c.name << ": " << r.error().dump();
        // dump() compares the key order too.
        EXPECT_EQ(r->dump(), c.reply.dump()) << c.name;
    }
}

TEST_F(ScrcpyCommands, CompatStatusFromTheDefaultFolderName) {
    fs::create_directories(default_dir());
    auto r = scrcpy::cmd_get_compat_status(f.handle);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), compat("unknown", "mismatch", "unknown").dump()) << "an empty folder";

    tests::spit(default_dir() / "adb", "x");
    r = scrcpy::cmd_get_compat_status(f.handle);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), compat("5.0.1", "ok", "equal").dump());
}

TEST_F(ScrcpyCommands, AVersionThatCannotBeComparedIsUnknown) {
    EXPECT_EQ(scrcpy::compat_status_of(std::nullopt),
              (scrcpy::CompatStatus{"5.0.1", "unknown", "mismatch", "unknown"}));
    EXPECT_EQ(scrcpy::compat_status_of("99999999999999999999.1"),
              (scrcpy::CompatStatus{"5.0.1", "unknown", "mismatch", "unknown"}));
}

TEST_F(ScrcpyCommands, FolderErrorsAreThePlainResolverText) {
    f.shell->set_data_dir(std::nullopt);
    const app::CommandError expected(std::string("no per-user data directory"));
    for (auto* cmd : {&scrcpy::cmd_get_compat_status, &scrcpy::cmd_get_scrcpy_dir,
                      &scrcpy::cmd_open_scrcpy_dir}) {
        auto r = (*cmd)(f.handle);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), expected);
    }
    EXPECT_TRUE(recorded().empty()) << "nothing was opened";
}

TEST_F(ScrcpyCommands, GetScrcpyDir) {
    auto r = scrcpy::cmd_get_scrcpy_dir(f.handle);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, ordered_json(default_dir().string()));
    EXPECT_FALSE(fs::exists(default_dir())) << "asking does not create the folder";

    set_scrcpy_dir("  /opt/scrcpy\xff  ");
    r = scrcpy::cmd_get_scrcpy_dir(f.handle);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, ordered_json("/opt/scrcpy\xEF\xBF\xBD")) << "invalid UTF-8 replaced";
}

TEST_F(ScrcpyCommands, OpenScrcpyDirCreatesTheMissingFolderFirst) {
    auto r = scrcpy::cmd_open_scrcpy_dir(f.handle);
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ(*r, ordered_json(nullptr));
    EXPECT_TRUE(fs::is_directory(default_dir()));
    EXPECT_EQ(recorded(), (std::vector<std::string>{default_dir().string()}));

    // The folder exists now: it is opened as it is, its content untouched.
    tests::spit(default_dir() / "adb", "x");
    ASSERT_TRUE(scrcpy::cmd_open_scrcpy_dir(f.handle));
    EXPECT_EQ(tests::slurp(default_dir() / "adb"), "x");
    EXPECT_EQ(recorded().size(), 2u);
}

TEST_F(ScrcpyCommands, OpenScrcpyDirReportsCreationAndOpenerFailures) {
    const fs::path file = data / "a-file";
    tests::spit(file, "x");
    const fs::path below_file = file / "scrcpy";
    set_scrcpy_dir(below_file.string());
    auto r = scrcpy::cmd_open_scrcpy_dir(f.handle);
    ASSERT_FALSE(r);
    const auto* text = std::get_if<std::string>(&r.error().value());
    ASSERT_NE(text, nullptr) << "a plain text, not a UserError";
    EXPECT_TRUE(text->starts_with("创建目录失败 " + below_file.string() + "：")) << *text;
    EXPECT_TRUE(recorded().empty());

    const fs::path ok = data / "custom";
    set_scrcpy_dir(ok.string());
    shell::set_opener({"/bin/false"});
    r = scrcpy::cmd_open_scrcpy_dir(f.handle);
    ASSERT_FALSE(r);
    text = std::get_if<std::string>(&r.error().value());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->starts_with("系统未能交给默认处理器（")) << *text;
    EXPECT_TRUE(fs::is_directory(ok)) << "created before the opener ran";
}
