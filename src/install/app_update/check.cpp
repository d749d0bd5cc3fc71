// The update check: check_app_update.
#include "install/app_update/check.hpp"

#include "foundation/json_reader.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "install/channels.hpp"
#include "install/commands.hpp"
#include "install/http_client.hpp"
#include "session/scrcpy_version.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace app_update {

namespace {

constexpr const char* kScope = "app-update";
constexpr const char* kNoDigest = "更新包缺少可用的 SHA-256 校验值，暂不能自动更新";

using Reader = config::JsonReader;
using Field = config::JsonField;

ReleaseAsset read_asset(Reader& r) {
    ReleaseAsset a;
    const Field fields[] = {
        {"name", true, [&](Reader& x) { a.name = x.read_string(); }},
        {"browser_download_url", false,
         [&](Reader& x) { a.browser_download_url = x.read_opt_string(); }},
        {"digest", false, [&](Reader& x) { a.digest = x.read_opt_string(); }},
    };
    r.read_record("ReleaseAsset", fields);
    return a;
}

Release read_release(Reader& r) {
    Release v;
    const Field fields[] = {
        {"tag_name", true, [&](Reader& x) { v.tag_name = x.read_string(); }},
        {"assets", false, [&](Reader& x) { x.read_list(v.assets, read_asset); }},
        {"draft", false, [&](Reader& x) { v.draft = x.read_bool(); }},
        {"prerelease", false, [&](Reader& x) { v.prerelease = x.read_bool(); }},
    };
    r.read_record("Release", fields);
    return v;
}

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A name that could not be mistaken for a path once it becomes a file name.
bool plain_name(std::string_view name) {
    return name.find_first_of("/\\") == std::string_view::npos;
}

std::string version_of(std::string_view tag) {
    while (tag.starts_with('v')) tag.remove_prefix(1);
    return std::string(tag);
}

// The release description over the usable channels, in order; the failure text lists every
// channel tried with its cause.
std::expected<std::string, std::string> fetch_release(
    app::AppState& state, const std::vector<download::Channel>& channels,
    download::HttpClient& client) {
    const auto usable = state.channel_memory.with(
        [&](download::ChannelMemory& m) { return download::usable_channels(m, channels); });
    const std::string endpoint = latest_release_url();
    std::vector<std::string> failures;
    for (const auto& channel : usable) {
        const std::string label = channel.label();
        logger::info(kScope, fmt::format("检查更新：尝试通道 {}", label));
        auto body = download::fetch_text(client, channel.url_for(endpoint));
        if (body) return std::move(*body);
        const std::string message = download::redact_credentials(body.error().message);
        const bool sticky = body.error().sticky;
        logger::warn(kScope, fmt::format("更新检查通道「{}」失败：{}{}", label, message,
                                         sticky ? "（本次运行内不再尝试该通道）" : ""));
        if (sticky)
            state.channel_memory.with(
                [&](download::ChannelMemory& m) { download::push_unique(m.failed, channel); });
        failures.push_back(fmt::format("{}：{}", label, message));
    }
    return std::unexpected(fmt::format("更新检查失败（{}）", fmt::join(failures, "；")));
}

// Keeps the pending package only when it is the plan's version and its file is still there;
// every other case drops it and its file.
std::string settle_pending(app::AppState& state, const AppUpdatePlan& plan,
                           std::string state_name) {
    if (state_name == "updateAvailable") {
        const bool ready = state.pending_app_update.with([&](std::optional<PendingAppUpdate>& p) {
            if (!p || p->version != plan.version) return false;
            std::error_code ec;
            // A folder or a dangling link at the path is no package to apply.
            return std::filesystem::is_regular_file(p->path, ec);
        });
        if (ready) return "ready";
    }
    discard_pending(state);
    return state_name;
}

}  // namespace

std::expected<Release, std::string> parse_release(std::string_view body) {
    return Reader::read_document<Release>(body, true, read_release);
}

std::vector<std::string> arch_aliases(std::string_view label) {
    if (label == "x86_64") return {"amd64", "x86_64"};
    if (label == "aarch64") return {"arm64", "aarch64"};
    return {};
}

std::vector<std::string> expected_names_for(std::string_view prefix, std::string_view version,
                                            std::string_view label, PackageKind kind) {
    std::vector<std::string> names;
    switch (kind) {
        case PackageKind::Exe:
            if (label == "x86_64") {
                names.push_back(fmt::format("{}_{}_windows_x64.exe", prefix, version));
                names.push_back(fmt::format("{}_{}_x64.exe", prefix, version));
                names.push_back(fmt::format("{}_{}.exe", prefix, version));
            } else if (label == "aarch64") {
                names.push_back(fmt::format("{}_{}_windows_arm64.exe", prefix, version));
                names.push_back(fmt::format("{}_{}_arm64.exe", prefix, version));
            }
            break;
        case PackageKind::AppImage:
            for (const auto& alias : arch_aliases(label)) {
                names.push_back(fmt::format("{}_{}_linux_{}.AppImage", prefix, version, alias));
                names.push_back(fmt::format("{}_{}_{}.AppImage", prefix, version, alias));
            }
            break;
        case PackageKind::Deb:
            for (const auto& alias : arch_aliases(label)) {
                names.push_back(fmt::format("{}_{}_linux_{}.deb", prefix, version, alias));
                names.push_back(fmt::format("{}_{}_{}.deb", prefix, version, alias));
            }
            break;
        case PackageKind::Dmg:
            if (label == "x86_64") {
                names.push_back(fmt::format("{}_{}_macos_{}.dmg", prefix, version, "x64"));
                names.push_back(fmt::format("{}_{}_{}.dmg", prefix, version, "x64"));
            } else if (label == "aarch64") {
                names.push_back(fmt::format("{}_{}_macos_{}.dmg", prefix, version, "arm64"));
                names.push_back(fmt::format("{}_{}_{}.dmg", prefix, version, "aarch64"));
            }
            break;
    }
    return names;
}

std::vector<std::string> expected_names(std::string_view version, std::string_view label,
                                        PackageKind kind) {
    std::vector<std::string> names;
    for (const auto prefix : kProductPrefixes) {
        auto more = expected_names_for(prefix, version, label, kind);
        names.insert(names.end(), more.begin(), more.end());
    }
    return names;
}

const ReleaseAsset* choose_asset(const Release& release, std::string_view version,
                                 std::string_view label, PackageKind kind) {
    for (const auto& name : expected_names(version, label, kind))
        for (const auto& asset : release.assets)
            if (plain_name(asset.name) && asset.name == name) return &asset;
    return nullptr;
}

std::optional<std::string> plan_digest(std::string_view digest) {
    std::string_view d = text::trim(digest);
    if (d.starts_with("sha256:")) d.remove_prefix(7);
    if (d.size() != 64) return std::nullopt;
    std::string out;
    out.reserve(64);
    for (char c : d) {
        if (!hex_digit(c)) return std::nullopt;
        out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::string download_url(const ReleaseAsset& asset, std::string_view tag) {
    if (asset.browser_download_url && asset.browser_download_url->starts_with("https://"))
        return *asset.browser_download_url;
    return fmt::format("{}/{}/{}", release_download_base(), tag, asset.name);
}

std::expected<AppUpdatePlan, AppUpdateError> plan_from(const Release& release,
                                                       std::string_view label, PackageKind kind) {
    if (release.draft || release.prerelease)
        return std::unexpected(AppUpdateError::no_asset("最新发行不是正式版本"));
    const std::string_view tag = text::trim(release.tag_name);
    std::string version = version_of(tag);
    if (version.empty()) return std::unexpected(AppUpdateError::check("发布信息中的版本号为空"));
    const ReleaseAsset* asset = choose_asset(release, version, label, kind);
    if (!asset)
        return std::unexpected(AppUpdateError::make(
            "noAsset", fmt::format("发行 v{} 中没有当前系统与架构可用的更新包", version)));
    auto sha256 = asset->digest ? plan_digest(*asset->digest) : std::nullopt;
    if (!sha256) return std::unexpected(AppUpdateError::no_asset(kNoDigest));
    // The fallback URL holds the tag as it came. A plan is only stored once its version has
    // compared as dot-separated numbers, which leaves the tag nothing but "v", digits and dots.
    std::string url = download_url(*asset, tag);
    return AppUpdatePlan{std::move(version), asset->name, std::move(url), std::move(*sha256), kind};
}

std::optional<std::string> compare_state(std::string_view current, std::string_view latest) {
    const auto order = scrcpy::compare_versions(current, latest);
    if (!order) return std::nullopt;
    if (*order == std::strong_ordering::less) return "updateAvailable";
    if (*order == std::strong_ordering::equal) return "upToDate";
    return "installedNewer";
}

nlohmann::ordered_json AppUpdateCheck::to_json() const {
    nlohmann::ordered_json j;
    j["current"] = current;
    j["latest"] = latest;
    j["state"] = state;
    return j;
}

std::expected<AppUpdateCheck, AppUpdateError> check_app_update(const app::AppHandle& handle,
                                                               std::string_view label,
                                                               PackageKind kind) {
    const std::string current = handle.shell().app_version();
    auto state = handle.state();
    if (!state) return std::unexpected(AppUpdateError::check("应用状态尚未就绪"));

    const auto channels = download::resolve_channels(download::proxy_addresses(*state));
    auto client = download::http_client();
    if (!client) return std::unexpected(AppUpdateError::check(std::move(client.error())));
    auto body = fetch_release(*state, channels, *client);
    if (!body) return std::unexpected(AppUpdateError::check(std::move(body.error())));

    auto release = parse_release(*body);
    if (!release)
        return std::unexpected(
            AppUpdateError::check(fmt::format("发布信息解析失败：{}", release.error())));
    auto plan = plan_from(*release, label, kind);
    if (!plan) return std::unexpected(std::move(plan.error()));

    auto compared = compare_state(current, plan->version);
    if (!compared) return std::unexpected(AppUpdateError::check("无法比较当前版本与最新版本"));
    logger::info(kScope, fmt::format("检查更新完成：当前 {}，线上 {}（{}），结果 {}", current,
                                     plan->version, plan->asset, *compared));

    std::string result = settle_pending(*state, *plan, std::move(*compared));
    state->app_update_plan.with([&](std::optional<AppUpdatePlan>& slot) { slot = *plan; });
    return AppUpdateCheck{current, plan->version, std::move(result)};
}

app::CommandResult cmd_check_app_update(const app::AppHandle& h) {
    auto check = check_app_update(h);
    if (!check) return std::unexpected(std::move(check.error()));
    return check->to_json();
}

}  // namespace app_update
