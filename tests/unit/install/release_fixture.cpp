#include "release_fixture.hpp"

#include "archive_maker.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <random>

namespace fs = std::filesystem;

namespace releasetest {

std::string asset_for(const std::string& version) {
    return fmt::format("scrcpy-linux-x86_64-v{}.tar.gz", version);
}

std::string digest_of(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
}

std::string release_archive(const fs::path& scratch, const std::string& version, std::size_t pad) {
    const std::string tool = tests::slurp(fs::path(PW_SOURCE_DIR) / "tests/fixtures/bin/adb");
    std::mt19937 gen(7);
    std::string noise(pad, '\0');
    for (auto& c : noise) c = static_cast<char>(gen());
    const std::string top = fmt::format("scrcpy-linux-x86_64-v{}/", version);
    fs::create_directories(scratch);
    const fs::path out = scratch / asset_for(version);
    tests::write_tar_gz(out, {tests::folder(top), tests::file(top + "scrcpy", tool, 0755),
                              tests::file(top + "adb", tool, 0755),
                              tests::file(top + "scrcpy-server", noise, 0644)});
    std::string bytes = tests::slurp(out);
    fs::remove(out);
    return bytes;
}

std::string release_json(const std::string& tag, const std::vector<std::string>& names,
                         const std::vector<std::optional<std::string>>& urls) {
    nlohmann::json assets = nlohmann::json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
        nlohmann::json a{{"name", names[i]}, {"size", 1}};
        if (i < urls.size() && urls[i]) a["browser_download_url"] = *urls[i];
        assets.push_back(std::move(a));
    }
    return nlohmann::json{{"tag_name", tag}, {"name", "scrcpy " + tag}, {"assets", assets}}.dump();
}

std::vector<std::string> env_lines(const tests::LogMark& mark) {
    std::vector<std::string> out;
    for (const auto& l : mark.lines())
        if (l.scope == "env") out.push_back(fmt::format("[{}] {}", l.level, l.message));
    return out;
}

void ReleaseTest::SetUp() {
    f = tests::make_fixture(dir.path() / "data");
    fs::create_directories(root);
    // No factory proxy ever leaves the machine.
    set_proxies({});
}

std::string ReleaseTest::publish(const std::string& version, const std::string& archive,
                                 tests::HttpServer* on) {
    tests::HttpServer& s = on ? *on : server;
    const std::string folder = fmt::format("/dl/v{}/", version);
    s.file(folder + asset_for(version), archive);
    s.text(folder + "SHA256SUMS.txt",
           fmt::format("{}  {}\n", digest_of(archive), asset_for(version)));
    return folder + asset_for(version);
}

void ReleaseTest::set_proxies(std::vector<std::string> proxies) {
    f.handle.state()->config.with(
        [&](config::AppConfig& c) { c.channels.proxies = std::move(proxies); });
}

std::vector<nlohmann::ordered_json> ReleaseTest::progress() {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : f.shell->events_named("scrcpy-install-progress")) out.push_back(e.ordered);
    return out;
}

void ReleaseTest::old_install() {
    fs::create_directories(scrcpy_dir / "bin");
    tests::spit(scrcpy_dir / "scrcpy", "old scrcpy");
    tests::spit(scrcpy_dir / "adb", "old adb");
    tests::spit(scrcpy_dir / "bin" / "old-only", "old");
}

std::vector<std::string> ReleaseTest::staging_folders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().filename().string().starts_with(".staging-scrcpy-"))
            out.push_back(e.path().filename().string());
    return out;
}

}  // namespace releasetest
