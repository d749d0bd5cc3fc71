// The credential file, the token and the discovery file: what is written, what is read back,
// and what a server start does when one of them fails.
#include "local_control/credentials.hpp"
#include "foundation/fs_atomic.hpp"
#include "local_control/auth.hpp"
#include "local_control/discovery.hpp"
#include "local_control/server.hpp"
#include "server_fakes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace lc_tests {
namespace {

namespace fs = std::filesystem;
namespace credentials = local_control::credentials;
using local_control::auth::AuthManager;

constexpr const char* kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kCorrupt = "[WARN] [local-control] 凭据文件损坏或版本不支持，按未配对处理";

bool is_base64url(const std::string& s) {
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// Lets a test look at the temporary file of an atomic write while it is still being written.
class ModeAtSync {
  public:
    ModeAtSync() {
        fs_atomic::set_fault_hook([this](fs_atomic::Step step, const fs::path& path) {
            if (step == fs_atomic::Step::Sync) {
                struct stat st {};
                if (::stat(path.c_str(), &st) == 0) modes.push_back(st.st_mode & 0777);
            }
            return std::optional<int>();
        });
        old_umask_ = ::umask(0);  // a permissive umask: the mode must not depend on it
    }
    ~ModeAtSync() {
        ::umask(old_umask_);
        fs_atomic::set_fault_hook({});
    }
    std::vector<unsigned> modes;

  private:
    mode_t old_umask_;
};

TEST(Token, IsFortyThreeCharactersOfBase64UrlWithoutPadding) {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(credentials::encode_token(bytes), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
    bytes.fill(0xff);
    EXPECT_EQ(credentials::encode_token(bytes), "__________________________________________8");
}

TEST(TokenHash, IsSha256AndDecodesFromSixtyFourHexDigitsOfEitherCase) {
    const auto hash = credentials::hash_token("abc");
    ASSERT_TRUE(hash);
    EXPECT_EQ(credentials::hex(*hash), kAbcHash);

    std::string upper = kAbcHash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(credentials::decode_hash(kAbcHash), hash);
    EXPECT_EQ(credentials::decode_hash(upper), hash);

    const std::string good = kAbcHash;
    for (const std::string& bad :
         {good.substr(1), good + "0", "g" + good.substr(1), " " + good.substr(1),
          "\xc3\xa9" + good.substr(2), std::string()})
        EXPECT_FALSE(credentials::decode_hash(bad)) << bad;
}

struct LoadCase {
    const char* name;
    std::string content;
    bool accepted;
    std::uint64_t created_at = 0;
};

TEST(CredentialLoad, AcceptsOnlyAWellFormedVersionOneRecord) {
    const std::string h = kAbcHash;
    std::string upper = h;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // clang-format off
    const std::vector<LoadCase> cases = {
        {"object", R"({"version":1,"token_hash":")" + h + R"(","created_at":42})", true, 42},
        {"indented, keys in another order", "{\n  \"created_at\": 7,\n  \"token_hash\": \"" + h + "\",\n  \"version\": 1\n}\n", true, 7},
        {"array of the three values", R"([1,")" + h + R"(",9])", true, 9},
        {"upper-case digits", R"({"version":1,"token_hash":")" + upper + R"(","created_at":1})", true, 1},
        {"other keys are ignored", R"({"version":1,"token_hash":")" + h + R"(","created_at":3,"token":"x","note":{"a":[1]}})", true, 3},
        {"version 2", R"({"version":2,"token_hash":")" + h + R"(","created_at":1})", false},
        {"version 0", R"({"version":0,"token_hash":")" + h + R"(","created_at":1})", false},
        {"63 digits", R"({"version":1,"token_hash":")" + h.substr(1) + R"(","created_at":1})", false},
        {"65 digits", R"({"version":1,"token_hash":")" + h + R"(0","created_at":1})", false},
        {"a non-hexadecimal character", R"({"version":1,"token_hash":"z)" + h.substr(1) + R"(","created_at":1})", false},
        {"version as text", R"({"version":"1","token_hash":")" + h + R"(","created_at":1})", false},
        {"negative creation time", R"({"version":1,"token_hash":")" + h + R"(","created_at":-1})", false},
        {"creation time missing", R"({"version":1,"token_hash":")" + h + R"("})", false},
        {"hash missing", R"({"version":1,"created_at":1})", false},
        {"a key twice", R"({"version":1,"version":1,"token_hash":")" + h + R"(","created_at":1})", false},
        {"text after the record", R"({"version":1,"token_hash":")" + h + R"(","created_at":1} x)", false},
        {"array too short", R"([1,")" + h + R"("])", false},
        {"array too long", R"([1,")" + h + R"(",1,2])", false},
        {"not JSON", "version=1", false},
        {"empty file", "", false},
        {"null", "null", false},
    };
    // clang-format on
    tests::TempDir dir("lc-cred");
    const auto path = dir / "external-control.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tests::spit(path, c.content);
        tests::LogMark mark;
        const auto loaded = credentials::load(path);
        ASSERT_EQ(loaded.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(loaded->version, 1u);
            EXPECT_EQ(credentials::decode_hash(loaded->token_hash), credentials::hash_token("abc"));
            EXPECT_EQ(loaded->created_at, c.created_at);
            EXPECT_TRUE(mark.since().empty());
        } else {
            EXPECT_EQ(mark.since(), std::vector<std::string>{kCorrupt});
        }
    }
}

TEST(CredentialLoad, AMissingFileIsNothingSilentlyAnUnreadableOneIsNothingWithAWarning) {
    tests::TempDir dir("lc-cred");
    tests::LogMark mark;
    EXPECT_FALSE(credentials::load(dir / "external-control.json"));
    EXPECT_TRUE(mark.since().empty());

    fs::create_directories(dir / "external-control.json");
    EXPECT_FALSE(credentials::load(dir / "external-control.json"));
    EXPECT_EQ(mark.since(),
              std::vector<std::string>{"[WARN] [local-control] 读取凭据文件失败，按未配对处理：" +
                                       fs_atomic::os_error_text(EISDIR)});
}

TEST(CredentialFiles, AreIndentedAndOwnerOnlyFromTheirCreation) {
    tests::TempDir dir("lc-cred");
    ModeAtSync watch;
    const auto cred = dir / "external-control.json";
    ASSERT_TRUE(credentials::save(cred, *credentials::hash_token("abc"), 1234).has_value());
    EXPECT_EQ(tests::slurp(cred), std::string("{\n  \"version\": 1,\n  \"token_hash\": \"") +
                                      kAbcHash + "\",\n  \"created_at\": 1234\n}");

    const auto disc = dir / "orvo-local.json";
    local_control::discovery::DiscoveryRecord record;
    record.baseUrl = "http://127.0.0.1:5000";
    record.token = "tok";
    record.issuedAt = 99;
    ASSERT_TRUE(local_control::discovery::write(disc, record).has_value());
    EXPECT_EQ(tests::slurp(disc),
              "{\n  \"version\": 1,\n  \"service\": \"panelwright-orvo\",\n  \"baseUrl\": "
              "\"http://127.0.0.1:5000\",\n  \"token\": \"tok\",\n  \"issuedAt\": 99\n}");

    EXPECT_EQ(watch.modes, (std::vector<unsigned>{0600, 0600}))
        << "readable by the owner only while still being written";
    EXPECT_EQ(tests::mode_of(cred), 0600u);
    EXPECT_EQ(tests::mode_of(disc), 0600u);
}

TEST(DiscoveryRemove, AMissingFileIsSuccessAnyOtherFailureIsItsText) {
    tests::TempDir dir("lc-cred");
    EXPECT_TRUE(local_control::discovery::remove(dir / "orvo-local.json").has_value());
    tests::spit(dir / "orvo-local.json", "{}");
    EXPECT_TRUE(local_control::discovery::remove(dir / "orvo-local.json").has_value());
    EXPECT_FALSE(fs::exists(dir / "orvo-local.json"));
    fs::create_directories(dir / "orvo-local.json" / "inside");
    EXPECT_EQ(local_control::discovery::remove(dir / "orvo-local.json").error(),
              fs_atomic::os_error_text(EISDIR));
}

TEST(AuthManager, AcceptsTheTokenOfAWellFormedVersionOneCredentialOnly) {
    const std::string h = kAbcHash;
    std::string upper = h;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        const char* name;
        std::optional<credentials::StoredCredential> stored;
        const char* token;
        bool accepted;
    };
    const Row rows[] = {
        {"the token", credentials::StoredCredential{1, h, 0}, "abc", true},
        {"upper-case stored digits", credentials::StoredCredential{1, upper, 0}, "abc", true},
        {"another token", credentials::StoredCredential{1, h, 0}, "abd", false},
        {"a longer token", credentials::StoredCredential{1, h, 0}, "abcd", false},
        {"version 2", credentials::StoredCredential{2, h, 0}, "abc", false},
        {"a malformed hash", credentials::StoredCredential{1, h.substr(2), 0}, "abc", false},
        {"no credential", std::nullopt, "abc", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AuthManager auth("/nonexistent/external-control.json", row.stored);
        EXPECT_EQ(auth.accepts(row.token), row.accepted);
    }
}

TEST(AuthManager, RevokeDeletesTheFileOrKeepsTheCredentialWhenNothingCouldBeDone) {
    tests::TempDir dir("lc-cred");
    const auto path = dir / "external-control.json";
    const credentials::StoredCredential stored{1, kAbcHash, 5};

    ASSERT_TRUE(credentials::save(path, *credentials::hash_token("abc"), 5).has_value());
    AuthManager present(path, stored);
    EXPECT_TRUE(present.revoke().has_value());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(present.has_credential());
    EXPECT_TRUE(present.revoke().has_value()) << "an already missing file is success";

    // A path that can neither be deleted nor overwritten: a folder with something in it.
    fs::create_directories(path / "inside");
    AuthManager stuck(path, stored);
    auto r = stuck.revoke();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), local_control::ControlError::Code::internal_error);
    EXPECT_EQ(stuck.credential(), stored);
}

// A server start over the scripted operations, for the start's failure paths.
struct StartFailure : ::testing::Test {
    void SetUp() override { tests::log_folder(); }
    tests::TempDir dir{"lc-start"};
    std::shared_ptr<FakeOperations> ops = std::make_shared<FakeOperations>();
};

TEST_F(StartFailure, WithoutRandomBytesNoTokenIsIssuedAndThePortIsFreedAgain) {
    auto probe = local_control::server::bind_loopback(0);
    ASSERT_TRUE(probe);
    const std::uint16_t wanted = probe->port();
    probe->close();

    auto auth = std::make_shared<AuthManager>(dir / "external-control.json", std::nullopt);
    local_control::server::StartOptions options;
    options.random_bytes = [](std::span<std::uint8_t>) { return false; };
    tests::LogMark mark;
    auto started = local_control::server::RunningServer::start(ops, auth, dir / "orvo-local.json",
                                                               wanted, options);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), local_control::ControlError::Code::internal_error);
    EXPECT_EQ(mark.since(),
              std::vector<std::string>{"[ERROR] [local-control] 无法从系统随机源取得访问令牌"});
    EXPECT_FALSE(fs::exists(dir / "external-control.json"));
    EXPECT_FALSE(fs::exists(dir / "orvo-local.json"));
    EXPECT_TRUE(local_control::server::bind_loopback(wanted).has_value())
        << "the listener of the failed start is closed";
}

TEST_F(StartFailure, AFailedWriteEndsTheStartAndLeavesNoUsableCredential) {
    // The credential cannot be written: its folder is a file.
    tests::spit(dir / "blocked", "");
    auto no_folder =
        std::make_shared<AuthManager>(dir / "blocked" / "external-control.json", std::nullopt);
    tests::LogMark mark;
    auto a = local_control::server::RunningServer::start(ops, no_folder, dir / "orvo-local.json",
                                                         std::nullopt);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error(), local_control::ControlError::Code::internal_error);
    auto lines = mark.since();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[ERROR] [local-control] 写入本地控制凭据失败：")) << lines[0];
    EXPECT_FALSE(fs::exists(dir / "orvo-local.json"));

    // The discovery file cannot be written: a folder with content stands at its path. The
    // credential just written is revoked again.
    fs::create_directories(dir / "orvo-local.json" / "inside");
    auto auth = std::make_shared<AuthManager>(dir / "external-control.json", std::nullopt);
    tests::LogMark mark2;
    auto b = local_control::server::RunningServer::start(ops, auth, dir / "orvo-local.json",
                                                         std::nullopt);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), local_control::ControlError::Code::internal_error);
    lines = mark2.since();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[ERROR] [local-control] 写入本地发现文件失败：")) << lines[0];
    EXPECT_FALSE(fs::exists(dir / "external-control.json"));
    EXPECT_FALSE(auth->has_credential());
}

TEST_F(StartFailure, AStartHandsOutOneTokenWhoseHashIsAllThatIsStored) {
    auto auth = std::make_shared<AuthManager>(dir / "external-control.json", std::nullopt);
    const auto before = credentials::unix_millis_now();
    auto started = local_control::server::RunningServer::start(ops, auth, dir / "orvo-local.json",
                                                               std::nullopt);
    ASSERT_TRUE(started.has_value());
    const auto after = credentials::unix_millis_now();

    const auto discovery = nlohmann::ordered_json::parse(tests::slurp(dir / "orvo-local.json"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : discovery.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"version", "service", "baseUrl", "token", "issuedAt"}));
    EXPECT_EQ(discovery["version"], 1);
    EXPECT_EQ(discovery["service"], "panelwright-orvo");
    EXPECT_EQ(discovery["baseUrl"], (*started)->base_url());
    EXPECT_EQ((*started)->base_url(), "http://127.0.0.1:" + std::to_string((*started)->port()));
    const std::string token = discovery["token"];
    EXPECT_EQ(token.size(), 43u);
    EXPECT_TRUE(is_base64url(token)) << token;
    EXPECT_GE(discovery["issuedAt"].get<std::uint64_t>(), before);
    EXPECT_LE(discovery["issuedAt"].get<std::uint64_t>(), after);

    const std::string stored_text = tests::slurp(dir / "external-control.json");
    const auto stored = nlohmann::json::parse(stored_text);
    EXPECT_EQ(stored["token_hash"], credentials::hex(*credentials::hash_token(token)));
    EXPECT_EQ(stored_text.find(token), std::string::npos) << "the token itself is not stored";
    EXPECT_GE(stored["created_at"].get<std::uint64_t>(), before);
    EXPECT_EQ(auth->credential()->token_hash, stored["token_hash"]);
    EXPECT_EQ(tests::mode_of(dir / "orvo-local.json"), 0600u);
    EXPECT_EQ(tests::mode_of(dir / "external-control.json"), 0600u);
    EXPECT_TRUE(auth->accepts(token));
}

}  // namespace
}  // namespace lc_tests
