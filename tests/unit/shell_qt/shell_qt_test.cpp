// The Qt-free rules of the window shell: which window may call what, the embedded asset table
// and its content types, and the single-instance hand-over message.
#include "shell_qt/app_context.hpp"
#include "shell_qt/asset_table.hpp"
#include "shell_qt/routing.hpp"
#include "shell_qt/single_instance.hpp"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace shell_qt;

struct AclCase {
    const char* label;
    const char* command;
    bool allowed;
};

TEST(Permissions, TableOfLabelsAndOperations) {
    const AclCase cases[] = {
        {"main", "get_config", true},
        {"controller-123-456", "get_config", true},
        {"controller-", "controller_key", true},
        {"main", "plugin:window|close", true},
        {"main", "plugin:window|destroy", true},
        {"main", "plugin:window|hide", true},
        {"main", "plugin:window|minimize", true},
        {"main", "plugin:window|toggle_maximize", true},
        {"main", "plugin:dialog|open", true},
        {"controller-1-2", "plugin:window|close", false},
        {"controller-1-2", "plugin:window|destroy", false},
        {"controller-1-2", "plugin:window|hide", false},
        {"controller-1-2", "plugin:window|minimize", false},
        {"controller-1-2", "plugin:window|toggle_maximize", false},
        {"controller-1-2", "plugin:dialog|open", false},
        {"controller-1-2", "plugin:window|show", true},
        {"controller-1-2", "plugin:window|start_dragging", true},
        {"controller-1-2", "plugin:webview|set_zoom", true},
        {"controller-1-2", "plugin:app|version", true},
        {"controller-1-2", "plugin:window|is_maximized", true},
        // Labels outside both patterns get nothing, not even program commands.
        {"Main", "get_config", false},
        {"main2", "get_config", false},
        {"controller", "get_config", false},
        {"xcontroller-1", "get_config", false},
        {"", "get_config", false},
        // Unknown shell operations are never allowed.
        {"main", "plugin:window|set_title", false},
        {"main", "plugin:shell|open", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed(c.label, c.command), c.allowed) << c.label << " " << c.command;
}

TEST(Permissions, ShellNamespaceIsSeparateFromCommands) {
    EXPECT_TRUE(is_shell_namespace("plugin:window|show"));
    EXPECT_TRUE(is_shell_namespace("plugin:nothing"));
    EXPECT_FALSE(is_shell_namespace("get_config"));
    EXPECT_TRUE(is_shell_operation("plugin:window|show"));
    EXPECT_FALSE(is_shell_operation("plugin:window|showx"));
    EXPECT_FALSE(is_shell_operation("get_config"));
}

TEST(Permissions, RejectionTexts) {
    EXPECT_EQ(not_found_error("nope"), "Command nope not found");
    EXPECT_EQ(not_allowed_error("plugin:window|close"),
              "Command plugin:window|close not allowed by ACL");
}

TEST(Context, MainWindowSettings) {
    const auto spec = main_window_spec(PackageInfo{});
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.page, "index.html");
    EXPECT_EQ(spec.title, "Panelwright");
    EXPECT_EQ(spec.width, 1100);
    EXPECT_EQ(spec.height, 720);
    EXPECT_EQ(spec.min_width, 1000);
    EXPECT_EQ(spec.min_height, 720);
    EXPECT_FALSE(spec.visible);
    EXPECT_TRUE(spec.decorations);
    EXPECT_TRUE(spec.resizable);
    EXPECT_FALSE(spec.always_on_top);
    EXPECT_EQ(spec.background, "#0b0d11");
    EXPECT_EQ(PackageInfo{}.version, PW_VERSION);
    EXPECT_EQ(PackageInfo{}.identifier, "com.panelwright");
}

TEST(Context, RunningVersionFromTheEnvironmentElseTheBuild) {
    std::optional<std::string> old;
    if (const char* v = std::getenv(kAppVersionVar)) old = v;
    struct Case {
        const char* name;
        const char* value;  // nullptr: unset
        std::string expected;
    };
    const Case cases[] = {
        {"unset", nullptr, PW_VERSION},           {"empty", "", PW_VERSION},
        {"blank", " \t\n", PW_VERSION},           {"plain", "2.9.1", "2.9.1"},
        {"padded", "  3.0.0-rc1\t", "3.0.0-rc1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            ::setenv(kAppVersionVar, c.value, 1);
        else
            ::unsetenv(kAppVersionVar);
        EXPECT_EQ(running_version(), c.expected);
        const auto info = package_info();
        EXPECT_EQ(info.version, c.expected);
        EXPECT_EQ(info.product_name, PackageInfo{}.product_name);
        EXPECT_EQ(info.identifier, PackageInfo{}.identifier);
    }
    if (old)
        ::setenv(kAppVersionVar, old->c_str(), 1);
    else
        ::unsetenv(kAppVersionVar);
}

TEST(Assets, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/main-CMjJXmrY.js", "text/javascript; charset=utf-8"},
        {"/assets/message-D5BP_ecE.css", "text/css; charset=utf-8"},
        {"/assets/128x128-D0ljSFMD.png", "image/png"},
        {"/assets/ICON.PNG", "image/png"},
        {"/assets/icon.svg", "image/svg+xml"},
        {"/assets/x.wasm", "application/octet-stream"},
        {"/assets.d/noext", "application/octet-stream"},
        {"/", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, TableIsSortedAndUnique) {
    const auto& table = embedded_assets();
    std::set<std::string> keys;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].key[0], '/');
        EXPECT_TRUE(keys.insert(table[i].key).second) << table[i].key;
        if (i > 0) {
            EXPECT_LT(std::string(table[i - 1].key), std::string(table[i].key));
        }
    }
}

// Every embedded file unpacks to exactly the bytes of the front-end build it was made from.
TEST(Assets, EmbeddedFilesMatchTheBuildByteForByte) {
    namespace fs = std::filesystem;
    const fs::path dist = PW_DIST_DIR;
    const auto& table = embedded_assets();
    if (!fs::is_directory(dist)) {
        EXPECT_TRUE(table.empty());
        GTEST_SKIP() << "no front-end build at " << dist;
    }
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
        const auto asset = find_asset(key);
        ASSERT_TRUE(asset) << key;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string want((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto got = unpack_asset(*asset);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, want) << key;
    }
    EXPECT_EQ(files, table.size());
}

TEST(Assets, LookupRules) {
    EXPECT_FALSE(find_asset("/definitely-not-here.js"));
    EXPECT_FALSE(find_asset("index.html"));  // keys begin with "/"
    if (find_asset("/index.html")) {
        EXPECT_EQ(std::string(find_asset("/")->key), "/index.html");
        EXPECT_EQ(std::string(find_asset("")->key), "/index.html");
    }
}

TEST(Assets, DamagedDataIsAnErrorNotACrash) {
    static const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37, 0x42};
    const EmbeddedAsset bad{"/bad.js", junk, sizeof junk, 100};
    const auto r = unpack_asset(bad);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("/bad.js"), std::string::npos);
}

TEST(Handover, RoundTripKeepsArgumentsAndFolder) {
    const Handover h{{"/usr/bin/panelwright", "--x", "with \"quote\"", "中文", ""},
                     "/tmp/some dir"};
    const std::string wire = encode_handover(h);
    ASSERT_EQ(wire.back(), '\n');
    EXPECT_EQ(wire.find('\n'), wire.size() - 1);  // one line even with odd arguments
    const auto back = decode_handover(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, h.args);
    EXPECT_EQ(back->cwd, h.cwd);
}

TEST(Handover, MalformedMessagesAreRejected) {
    const char* cases[] = {
        "",
        "not json",
        "[]",
        "{}",
        R"({"args":[],"cwd":1})",
        R"({"args":"a","cwd":"/"})",
        R"({"args":[1],"cwd":"/"})",
        R"({"cwd":"/"})",
    };
    for (const char* c : cases) EXPECT_FALSE(decode_handover(c)) << c;
}

TEST(Handover, NameDependsOnDataFolder) {
    EXPECT_EQ(instance_name("/home/a/.local/share/Panelwright2"),
              instance_name("/home/a/.local/share/Panelwright2"));
    EXPECT_NE(instance_name("/home/a/.local/share/Panelwright2"),
              instance_name("/tmp/x/Panelwright2"));
    EXPECT_EQ(instance_name("/x").rfind("panelwright-", 0), 0u);
}

}  // namespace

namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class EnvGuard {
  public:
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataDir, FollowsTheXdgRule) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<std::string> want;  // none: an error
    };
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {"relative/data", "/home/u", "/home/u/.local/share"},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
        {"/x/data", nullptr, "/x/data"},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        const auto got = shell_qt::user_data_dir();
        if (c.want) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->string(), *c.want);
        } else {
            EXPECT_FALSE(got);
        }
    }
}

// The hand-over over a real local socket: a second launch's arguments and folder arrive, the
// sender gets its acknowledgement, and a message that is not a hand-over gets none.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char arg0[] = "test_shell_qt";
            static char* argv[] = {arg0, nullptr};
            new QCoreApplication(argc, argv);
        }
        const auto dir = shell_qt::private_socket_dir(nullptr);
        ASSERT_TRUE(dir) << dir.error();
        name_ = *dir + "/pw-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // Runs `client` on its own thread while this thread serves events, until the client is done.
    template <class F>
    auto run_client(F client) {
        std::atomic<bool> done{false};
        decltype(client()) result{};
        std::thread t([&] {
            result = client();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        t.join();
        QCoreApplication::processEvents();
        return result;
    }
    std::string name_;
};

TEST(SocketDir, OnlyAPrivateFolderOfThisUserIsUsed) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("pw-sockdir-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const fs::path ok = root / "ok", open = root / "open", file = root / "file",
                   link = root / "link";
    fs::create_directory(ok);
    fs::permissions(ok, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read,
                    fs::perm_options::replace);
    std::ofstream(file).put('x');
    fs::create_directory_symlink(ok, link);

    EXPECT_EQ(shell_qt::private_socket_dir(ok.c_str()).value_or(""), ok.string());
    EXPECT_FALSE(shell_qt::private_socket_dir(open.c_str()));
    EXPECT_FALSE(shell_qt::private_socket_dir(file.c_str()));
    EXPECT_FALSE(shell_qt::private_socket_dir(link.c_str()));
    EXPECT_FALSE(shell_qt::private_socket_dir((root / "missing").c_str()));
    // Without a runtime folder: the per-user folder in /tmp, private.
    const auto fallback = shell_qt::private_socket_dir(nullptr);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(*fallback, "/tmp/panelwright-" + std::to_string(::getuid()));
    fs::remove_all(root);
}

TEST_F(SingleInstanceTest, SecondLaunchIsHandedOverAndAcknowledged) {
    shell_qt::SingleInstance first(name_);
    std::vector<shell_qt::Handover> got;
    ASSERT_TRUE(first.listen([&](shell_qt::Handover h) { got.push_back(std::move(h)); }));

    const shell_qt::Handover launch{{"/opt/panelwright", "--flag", "два"}, "/tmp/work dir"};
    const bool taken =
        run_client([&] { return shell_qt::SingleInstance(name_).hand_over(launch, 3000); });
    EXPECT_TRUE(taken);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args, launch.args);
    EXPECT_EQ(got[0].cwd, launch.cwd);
}

TEST_F(SingleInstanceTest, NoRunningInstanceMeansNoHandOver) {
    EXPECT_FALSE(shell_qt::SingleInstance(name_).hand_over({{"x"}, "/"}, 500));
}

TEST_F(SingleInstanceTest, GarbageIsNotAcknowledgedAndNotDelivered) {
    shell_qt::SingleInstance first(name_);
    int delivered = 0;
    ASSERT_TRUE(first.listen([&](shell_qt::Handover) { ++delivered; }));
    const QByteArray reply = run_client([&] {
        QLocalSocket s;
        s.connectToServer(QString::fromStdString(name_));
        if (!s.waitForConnected(2000)) return QByteArray("no connection");
        s.write("{\"args\":\"not a list\"}\n");
        s.waitForBytesWritten(2000);
        s.waitForReadyRead(1000);
        return s.readAll();
    });
    EXPECT_TRUE(reply.isEmpty()) << reply.toStdString();
    EXPECT_EQ(delivered, 0);
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedInstanceIsReplaced) {
    {
        // A socket file nobody listens on any more, as a killed instance leaves it.
        QLocalServer stale;
        stale.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(stale.listen(QString::fromStdString(name_)));
        const QString path = stale.fullServerName();
        stale.close();
        // close() removes the file; put one back the way a crash leaves it.
        std::ofstream(path.toStdString()).put('x');
    }
    shell_qt::SingleInstance first(name_);
    int delivered = 0;
    ASSERT_TRUE(first.listen([&](shell_qt::Handover) { ++delivered; }));
    EXPECT_TRUE(run_client([&] {
        return shell_qt::SingleInstance(name_).hand_over({{"x"}, "/"}, 3000);
    }));
    EXPECT_EQ(delivered, 1);
}

TEST_F(SingleInstanceTest, ALiveInstanceThatDoesNotAnswerKeepsItsSocket) {
    // A running instance whose event loop is busy: the system accepts connections for it, but
    // nobody reads or acknowledges (this thread serves no events during the claim).
    shell_qt::SingleInstance first(name_);
    int delivered = 0;
    ASSERT_TRUE(first.listen([&](shell_qt::Handover) { ++delivered; }));

    shell_qt::SingleInstance second(name_);
    int stolen = 0;
    const auto claim = second.claim(
        {{"x"}, "/"}, [&](shell_qt::Handover) { ++stolen; }, 2, 200);
    EXPECT_EQ(claim, shell_qt::SingleInstance::Claim::HeldByOther);
    EXPECT_TRUE(second.held_by_live_instance());
    // Not displaced: once its loop runs again, the first instance takes the next launch.
    EXPECT_TRUE(run_client([&] {
        return shell_qt::SingleInstance(name_).hand_over({{"y"}, "/"}, 3000);
    }));
    EXPECT_GE(delivered, 1);
    EXPECT_EQ(stolen, 0);
}

TEST_F(SingleInstanceTest, ClaimListensWhenNobodyRunsAndHandsOverWhenSomeoneDoes) {
    shell_qt::SingleInstance first(name_);
    int delivered = 0;
    EXPECT_EQ(first.claim(
                  {{"a"}, "/"}, [&](shell_qt::Handover) { ++delivered; }, 3, 500),
              shell_qt::SingleInstance::Claim::Listening);
    const auto second = run_client([&] {
        return shell_qt::SingleInstance(name_).claim(
            {{"b"}, "/"}, [](shell_qt::Handover) {}, 3, 3000);
    });
    EXPECT_EQ(second, shell_qt::SingleInstance::Claim::HandedOver);
    EXPECT_EQ(delivered, 1);
}

}  // namespace
