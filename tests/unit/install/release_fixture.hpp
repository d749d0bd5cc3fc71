#pragma once
// A scrcpy release served from the local HTTP server: a real "tar.gz" built in the test that holds
// the fake scrcpy and adb, its sums file, and the latest-release description, with the release
// endpoint and the download base pointed at the server. The application handle runs over the
// recording fake shell with the default scrcpy folder in the test's data folder.
#include "install/release.hpp"
#include "net_fixture.hpp"
#include "support/handle_fixture.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace releasetest {

inline constexpr const char* kHint =
    "可在「更多」页点「打开目录」，手动把 scrcpy 与 adb 放入约定目录后重新检测。";

// "scrcpy-linux-x86_64-v{version}.tar.gz".
std::string asset_for(const std::string& version);

// SHA-256 of `bytes` in lower-case hex, computed apart from the code under test.
std::string digest_of(std::string_view bytes);

// A release archive for `version`: a top folder with the fake scrcpy and adb (mode 0755) and a
// "scrcpy-server" of `pad` incompressible bytes, so a download takes many chunks.
std::string release_archive(const std::filesystem::path& scratch, const std::string& version,
                            std::size_t pad = 300'000);

// A latest-release description tagged `tag` with one asset per name; `urls` gives each asset's
// browser_download_url (none: the member is left out).
std::string release_json(const std::string& tag, const std::vector<std::string>& names,
                         const std::vector<std::optional<std::string>>& urls = {});

// The "[LEVEL] message" lines of scope "env" since `mark`.
std::vector<std::string> env_lines(const tests::LogMark& mark);

class ReleaseTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // Serves `archive` and its sums file ("{digest}  {asset}") under the download base for
    // `version` on `on` (the test's server by default). Returns the archive's route.
    std::string publish(const std::string& version, const std::string& archive,
                        tests::HttpServer* on = nullptr);
    void set_proxies(std::vector<std::string> proxies);
    // The payloads of "scrcpy-install-progress" so far.
    std::vector<nlohmann::ordered_json> progress();
    // An old installation in the scrcpy folder.
    void old_install();
    // Entries of the scrcpy folder's parent whose name starts with ".staging-scrcpy-".
    std::vector<std::string> staging_folders();

    nettest::NoEnvProxies no_proxies;
    nettest::Settings settings{
        [](download::HttpSettings& s) { s.timing.read = nettest::kLongRead; }};
    tests::TempDir dir{"release"};
    tests::Fixture f;
    tests::HttpServer server;
    tests::ScopedEnv endpoint{download::kReleaseEndpointVar, server.url("/api/latest").c_str()};
    tests::ScopedEnv base{download::kDownloadBaseVar, server.url("/dl").c_str()};
    std::filesystem::path root = dir.path() / "data" / "Panelwright2";
    std::filesystem::path scrcpy_dir = root / "scrcpy-linux-x86_64-v5.0.1";
};

}  // namespace releasetest
