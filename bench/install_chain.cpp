// The install chain's network and file work on a release-sized archive served from a local HTTP
// server on 127.0.0.1: download::download_to_file into a file, download::sha256_file over it and
// download::extract_archive of it, beside one shell run of `curl`, `sha256sum` and `tar -xzf`
// doing the same. Each part is also measured alone beside its tool. bsdtar is not installed on
// the build machine; GNU tar reads the same gzip stream through zlib as libarchive does.
#include "install/extract.hpp"
#include "install/http_client.hpp"
#include "install/tree.hpp"
#include "install/verified_download.hpp"
#include "runtime/child_process.hpp"
#include "support/http_server.hpp"

#include "release_archive.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kAsset = "scrcpy-linux-x86_64-v5.0.1.tar.gz";

struct Release {
    fs::path root;
    std::string bytes;  // about 30 MB
    std::unique_ptr<tests::HttpServer> server;
    std::string url;
};

const Release& release() {
    static const Release r = [] {
        std::string tmpl = (fs::temp_directory_path() / "pw-bench-chain-XXXXXX").string();
        Release out;
        out.root = ::mkdtemp(tmpl.data());
        const fs::path file = out.root / "source.tar.gz";
        bench_release::write(file);
        out.bytes.resize(fs::file_size(file));
        FILE* f = std::fopen(file.c_str(), "rb");
        const std::size_t got = std::fread(out.bytes.data(), 1, out.bytes.size(), f);
        std::fclose(f);
        out.bytes.resize(got);
        fs::remove(file);
        out.server = std::make_unique<tests::HttpServer>();
        tests::HttpRoute route;
        route.body = out.bytes;
        route.chunk_size = 256 * 1024;
        out.server->route(std::string("/dl/v5.0.1/") + kAsset, route);
        out.url = out.server->url(std::string("/dl/v5.0.1/") + kAsset);
        return out;
    }();
    return r;
}

std::int64_t archive_size() {
    return static_cast<std::int64_t>(release().bytes.size());
}

// Each iteration works in a fresh folder; the folder goes outside the timing.
fs::path fresh(const char* name) {
    const fs::path p = release().root / name;
    download::remove_dir_quietly(p);
    fs::create_directories(p);
    return p;
}

bool sh(const std::string& script) {
    runtime::SpawnOptions opts;
    opts.program = "sh";
    opts.args = {"-c", script};
    auto child = runtime::ChildProcess::spawn(opts);
    return child && child->wait() == 0;
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

void BM_ChainPanelwright(benchmark::State& state) {
    const auto& r = release();
    auto client = download::http_client();
    if (!client) return state.SkipWithError(client.error().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path work = fresh("chain");
        state.ResumeTiming();
        const fs::path file = work / kAsset;
        auto got = download::download_to_file(*client, r.url, file, nullptr, {});
        if (!got) return state.SkipWithError("download failed");
        auto digest = download::sha256_file(file);
        if (!digest) return state.SkipWithError(digest.error().c_str());
        benchmark::DoNotOptimize(digest->data());
        auto unpacked = download::extract_archive(file, "tar.gz", work / "raw", {});
        if (!unpacked) return state.SkipWithError(unpacked.error().c_str());
    }
    state.SetBytesProcessed(state.iterations() * archive_size());
}
BENCHMARK(BM_ChainPanelwright)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ChainCurlSha256sumTar(benchmark::State& state) {
    const auto& r = release();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path work = fresh("shell");
        const fs::path file = work / kAsset;
        const std::string script = "curl -sS --noproxy '*' -o " + quoted(file) + " '" + r.url +
                                   "' && sha256sum " + quoted(file) + " >/dev/null && mkdir " +
                                   quoted(work / "raw") + " && tar -xzf " + quoted(file) + " -C " +
                                   quoted(work / "raw");
        state.ResumeTiming();
        if (!sh(script)) return state.SkipWithError("the shell chain failed");
    }
    state.SetBytesProcessed(state.iterations() * archive_size());
}
BENCHMARK(BM_ChainCurlSha256sumTar)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DownloadToFile(benchmark::State& state) {
    const auto& r = release();
    auto client = download::http_client();
    if (!client) return state.SkipWithError(client.error().c_str());
    const fs::path file = fresh("download") / kAsset;
    for (auto _ : state) {
        auto got = download::download_to_file(*client, r.url, file, nullptr, {});
        if (!got) return state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * archive_size());
}
BENCHMARK(BM_DownloadToFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Curl(benchmark::State& state) {
    const auto& r = release();
    const fs::path file = fresh("curl") / kAsset;
    const std::string script = "curl -sS --noproxy '*' -o " + quoted(file) + " '" + r.url + "'";
    for (auto _ : state)
        if (!sh(script)) return state.SkipWithError("curl failed");
    state.SetBytesProcessed(state.iterations() * archive_size());
}
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

const fs::path& archive_on_disk() {
    static const fs::path p = [] {
        const fs::path file = fresh("hash") / kAsset;
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(release().bytes.data(), 1, release().bytes.size(), f);
        std::fclose(f);
        return file;
    }();
    return p;
}

void BM_Sha256File(benchmark::State& state) {
    const auto& file = archive_on_disk();
    for (auto _ : state) {
        auto digest = download::sha256_file(file);
        if (!digest) return state.SkipWithError(digest.error().c_str());
        benchmark::DoNotOptimize(digest->data());
    }
    state.SetBytesProcessed(state.iterations() * archive_size());
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
    const auto& file = archive_on_disk();
    const std::string script = "sha256sum " + quoted(file) + " >/dev/null";
    for (auto _ : state)
        if (!sh(script)) return state.SkipWithError("sha256sum failed");
    state.SetBytesProcessed(state.iterations() * archive_size());
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The local server is reached directly, never through a proxy of the environment.
    for (const char* v :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(v);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    download::remove_dir_quietly(release().root);
    return 0;
}
