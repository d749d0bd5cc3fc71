#include "install/app_update/app_update.hpp"

#include "foundation/text.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

namespace app_update {

namespace {

std::string from_env(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v == nullptr) return fallback;
    std::string t = text::trimmed(v);
    return t.empty() ? std::string(fallback) : t;
}

}  // namespace

std::string latest_release_url() {
    return from_env(kLatestReleaseUrlVar, kDefaultLatestReleaseUrl);
}

std::string release_download_base() {
    std::string base = from_env(kReleaseDownloadBaseVar, kDefaultReleaseDownloadBase);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

PackageKind build_kind() {
#if defined(_WIN32)
    return PackageKind::Exe;
#elif defined(__APPLE__)
    return PackageKind::Dmg;
#else
    return PackageKind::AppImage;
#endif
}

std::string_view processor_label() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#else
    return "unknown";
#endif
}

std::string_view kind_name(PackageKind kind) {
    switch (kind) {
        case PackageKind::Exe:
            return "Exe";
        case PackageKind::AppImage:
            return "AppImage";
        case PackageKind::Deb:
            return "Deb";
        case PackageKind::Dmg:
            return "Dmg";
    }
    return "AppImage";
}

unsigned __int128 unix_timestamp() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    const auto secs = duration_cast<seconds>(since);
    const auto millis = duration_cast<milliseconds>(since - secs);
    return static_cast<unsigned __int128>(secs.count()) * 1000u +
           static_cast<unsigned __int128>(millis.count());
}

std::string decimal(unsigned __int128 n) {
    if (n == 0) return "0";
    std::string out;
    while (n > 0) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    }
    return out;
}

void discard_pending(app::AppState& state) {
    auto taken = state.pending_app_update.with([](auto& p) {
        auto out = std::move(p);
        p.reset();
        return out;
    });
    if (!taken) return;
    std::error_code ec;
    std::filesystem::remove(taken->path, ec);
}

}  // namespace app_update
