// The install step's file work on a release-sized archive: a 30 MB "tar.gz" (incompressible
// programs, as a real release is) unpacked by download::extract_archive, the whole placement
// (unpack, payload checks, flush, atomic swap) by download::place_payload, and GNU tar unpacking
// the same file in the same run as the yardstick (bsdtar is not installed on the build machine;
// GNU tar reads the same gzip stream through zlib as libarchive does).
//
// The download and its SHA-256 come with the download code: an end-to-end figure is its
// download-from-the-local-server and download::sha256_file benchmarks over the same archive,
// followed by BM_PlacePayload here; a joined benchmark runs download_to_file, sha256_file and
// place_payload in one iteration on the archive this file builds (make_release below).
#include "install/extract.hpp"
#include "install/installation.hpp"
#include "install/tree.hpp"
#include "runtime/child_process.hpp"

#include "release_archive.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

struct Release {
    fs::path root;
    fs::path archive;
    std::int64_t size = 0;
};

// About 30 MB compressed (60 MB unpacked): three programs and a few small files.
const Release& make_release() {
    static const Release release = [] {
        std::string tmpl = (fs::temp_directory_path() / "pw-bench-install-XXXXXX").string();
        Release r;
        r.root = ::mkdtemp(tmpl.data());
        r.archive = r.root / "scrcpy-linux-x86_64-v5.0.1.tar.gz";
        bench_release::write(r.archive);
        r.size = static_cast<std::int64_t>(fs::file_size(r.archive));
        return r;
    }();
    return release;
}

void BM_ExtractArchive(benchmark::State& state) {
    const auto& r = make_release();
    const auto dest = r.root / "raw";
    for (auto _ : state) {
        auto ok = download::extract_archive(r.archive, "tar.gz", dest, {});
        if (!ok) state.SkipWithError(ok.error().c_str());
        state.PauseTiming();
        download::remove_dir_quietly(dest);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * r.size);
}
BENCHMARK(BM_ExtractArchive)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Unpack, checks, flush to disk and the swap over an existing folder.
void BM_PlacePayload(benchmark::State& state) {
    const auto& r = make_release();
    const auto staging = r.root / ".staging-scrcpy-1-1";
    const auto target = r.root / "scrcpy-linux-x86_64-v5.0.1";
    for (auto _ : state) {
        auto ok = download::place_payload(r.archive, "tar.gz", staging, target);
        if (!ok) state.SkipWithError(ok.error().c_str());
        state.PauseTiming();
        download::remove_dir_quietly(staging);
        state.ResumeTiming();
    }
    download::remove_dir_quietly(target);
    state.SetBytesProcessed(state.iterations() * r.size);
}
BENCHMARK(BM_PlacePayload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_GnuTarExtract(benchmark::State& state) {
    const auto& r = make_release();
    const auto dest = r.root / "tar-out";
    for (auto _ : state) {
        fs::create_directories(dest);
        runtime::SpawnOptions opts;
        opts.program = "tar";
        opts.args = {"-xzf", r.archive.string(), "-C", dest.string()};
        auto child = runtime::ChildProcess::spawn(opts);
        if (!child || child->wait() != 0) state.SkipWithError("tar failed");
        state.PauseTiming();
        download::remove_dir_quietly(dest);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * r.size);
}
BENCHMARK(BM_GnuTarExtract)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    download::remove_dir_quietly(make_release().root);
    return 0;
}
