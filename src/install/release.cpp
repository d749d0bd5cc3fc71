#include "install/release.hpp"

#include "foundation/text.hpp"
#include "session/scrcpy_version.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace download {

namespace {

std::string setting(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    if (!v) return fallback;
    std::string t = text::trimmed(v);
    return t.empty() ? std::string(fallback) : t;
}

std::string upstream_url(std::string_view version, std::string_view asset) {
    return fmt::format("{}/v{}/{}", download_base(), version, asset);
}

// An archive name from the description is used as a file name in the staging folder: nothing
// that could make it a path.
bool plain_name(std::string_view name) {
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string release_endpoint() {
    return setting(kReleaseEndpointVar, kDefaultReleaseEndpoint);
}

std::string download_base() {
    std::string base = setting(kDownloadBaseVar, kDefaultDownloadBase);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

std::string asset_at(const scrcpy::Platform& platform, std::string_view version) {
    return fmt::format("scrcpy-{}-v{}.{}", platform.label, version, platform.archive);
}

std::expected<Target, std::string> parse_latest_release_for(
    std::string_view body, const std::expected<scrcpy::Platform, std::string>& platform) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(fmt::format("发布信息解析失败：{}", e.what()));
    }
    const auto tag = doc.is_object() ? doc.find("tag_name") : doc.end();
    if (!doc.is_object() || tag == doc.end() || !tag->is_string())
        return std::unexpected(std::string("发布信息中缺少版本号"));
    std::string_view version = tag->get_ref<const std::string&>();
    while (version.starts_with('v')) version.remove_prefix(1);
    if (version.empty()) return std::unexpected(std::string("发布信息中的版本号为空"));
    if (!platform) return std::unexpected(platform.error());

    const std::string prefix = fmt::format("scrcpy-{}-v", platform->label);
    const std::string suffix = fmt::format(".{}", platform->archive);
    const auto assets = doc.find("assets");
    if (assets != doc.end() && assets->is_array()) {
        for (const auto& asset : *assets) {
            if (!asset.is_object()) continue;
            const auto name = asset.find("name");
            if (name == asset.end() || !name->is_string()) continue;
            const std::string& n = name->get_ref<const std::string&>();
            if (!plain_name(n) || !n.starts_with(prefix) || !n.ends_with(suffix)) continue;
            const auto link = asset.find("browser_download_url");
            std::string url = link != asset.end() && link->is_string() ? link->get<std::string>()
                                                                       : upstream_url(version, n);
            return Target{std::string(version), n, std::move(url), std::nullopt};
        }
    }
    return std::unexpected(fmt::format("官方发布 v{} 中没有本平台的发布包（应为 {}），未开始下载。",
                                       version, asset_at(*platform, version)));
}

std::expected<Target, std::string> parse_latest_release(std::string_view body) {
    return parse_latest_release_for(body, scrcpy::current());
}

std::expected<Target, std::string> best_fit_target() {
    const auto platform = scrcpy::current();
    if (!platform) return std::unexpected(platform.error());
    const std::string version(scrcpy::kBestFitVersion);
    std::string asset = asset_at(*platform, version);
    std::string url = upstream_url(version, asset);
    return Target{version, std::move(asset), std::move(url), std::nullopt};
}

std::expected<Target, std::string> target_from_api(std::string_view failure) {
    auto target = best_fit_target();
    if (!target) return target;
    target->note = fmt::format("无法查询官方最新版本（{}），本次改为下载最佳适配版本 v{}。",
                               failure, scrcpy::kBestFitVersion);
    return target;
}

namespace {

// One lookup attempt: the endpoint in the channel's form.
std::expected<std::string, AttemptError> fetch_release(HttpClient& client, const Channel& channel) {
    auto body = fetch_text(client, channel.url_for(release_endpoint()));
    if (!body) return std::unexpected(AttemptError::failed(std::move(body.error())));
    return std::move(*body);
}

}  // namespace

std::expected<ResolvedTarget, ChannelsFailure> resolve_target(
    app::Locked<ChannelMemory>& memory, const std::vector<Channel>& channels, HttpClient& client,
    const std::shared_ptr<InstallCtl>& ctl, bool latest, const Announce& announce) {
    auto fallback = [](std::string_view failure) -> std::expected<ResolvedTarget, ChannelsFailure> {
        auto t = target_from_api(failure);
        if (!t) return std::unexpected(ChannelsFailure{false, std::move(t.error())});
        return ResolvedTarget{std::move(*t), std::nullopt};
    };
    if (!latest) {
        auto t = best_fit_target();
        if (!t) return std::unexpected(ChannelsFailure{false, std::move(t.error())});
        return ResolvedTarget{std::move(*t), std::nullopt};
    }
    auto fetched = attempt_channels(memory, channels, ctl, announce,
                                    [&](const Channel& c) { return fetch_release(client, c); });
    if (!fetched) {
        if (fetched.error().cancelled) return std::unexpected(ChannelsFailure::cancel());
        return fallback(fetched.error().text);
    }
    auto target = parse_latest_release(fetched->value);
    if (!target) return fallback(target.error());
    return ResolvedTarget{std::move(*target), std::move(fetched->channel)};
}

nlohmann::ordered_json UpdateInfo::to_json() const {
    nlohmann::ordered_json j;
    j["latest"] = latest;
    j["bestFit"] = best_fit;
    j["installed"] = installed;
    j["state"] = state;
    return j;
}

std::string update_state(std::string_view installed, std::string_view latest) {
    const auto order = scrcpy::compare_versions(installed, latest);
    if (!order) return "notInstalled";
    if (*order == std::strong_ordering::equal) return "upToDate";
    return *order == std::strong_ordering::greater ? "installedNewer" : "updateAvailable";
}

std::expected<UpdateInfo, std::string> check_update(const app::AppHandle& handle) {
    auto state = handle.state();
    if (!state) return std::unexpected(std::string("应用状态尚未就绪"));
    const auto channels = resolve_channels(proxy_addresses(*state));
    auto client = http_client();
    if (!client) return std::unexpected(std::move(client.error()));

    // Neither skipped nor cancelled, and nothing announced: the check runs beside an install.
    auto fetched = attempt_channels(state->channel_memory, channels, nullptr, nullptr,
                                    [&](const Channel& c) { return fetch_release(*client, c); });
    if (!fetched) return std::unexpected(std::move(fetched.error().text));
    auto target = parse_latest_release(fetched->value);
    if (!target) return std::unexpected(std::move(target.error()));

    auto dir = scrcpy::scrcpy_dir(handle);
    if (!dir) return std::unexpected(std::move(dir.error()));
    UpdateInfo info;
    info.latest = target->version;
    info.best_fit = std::string(scrcpy::kBestFitVersion);
    info.installed = scrcpy::detect_installed_version(*dir).value_or("unknown");
    info.state = update_state(info.installed, info.latest);
    return info;
}

}  // namespace download
