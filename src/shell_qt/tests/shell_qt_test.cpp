// The Qt-free rules of the window shell: which window may call what, the embedded asset table
// and its content types, and the single-instance hand-over message.
#include "shell_qt/app_context.hpp"
#include "shell_qt/asset_table.hpp"
#include "shell_qt/single_instance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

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
    for (const auto& c : cases) EXPECT_EQ(allowed(c.label, c.command), c.allowed) << c.label << " " << c.command;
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
    EXPECT_EQ(not_allowed_error("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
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
    EXPECT_EQ(PackageInfo{}.version, "2.9.0");
    EXPECT_EQ(PackageInfo{}.identifier, "com.panelwright");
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
        const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    const Handover h{{"/usr/bin/panelwright", "--x", "with \"quote\"", "中文", ""}, "/tmp/some dir"};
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
        "", "not json", "[]", "{}", R"({"args":[],"cwd":1})", R"({"args":"a","cwd":"/"})",
        R"({"args":[1],"cwd":"/"})", R"({"cwd":"/"})",
    };
    for (const char* c : cases) EXPECT_FALSE(decode_handover(c)) << c;
}

TEST(Handover, NameDependsOnDataFolder) {
    EXPECT_EQ(instance_name("/home/a/.local/share/Panelwright2"), instance_name("/home/a/.local/share/Panelwright2"));
    EXPECT_NE(instance_name("/home/a/.local/share/Panelwright2"), instance_name("/tmp/x/Panelwright2"));
    EXPECT_EQ(instance_name("/x").rfind("panelwright-", 0), 0u);
}

}  // namespace
