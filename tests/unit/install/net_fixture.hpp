#pragma once
// Shared set-up of the tests that talk to the local HTTP server: no proxy variable of the outer
// environment leaks in, client settings are swapped through the seam, and a progress recorder
// the test can wait on.
#include "install/http_client.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nettest {

// Unsets every proxy variable the client honours, for the scope's lifetime.
struct NoEnvProxies {
    tests::ScopedEnv v1{"http_proxy", nullptr}, v2{"https_proxy", nullptr},
        v3{"all_proxy", nullptr}, v4{"no_proxy", nullptr}, v5{"HTTP_PROXY", nullptr},
        v6{"HTTPS_PROXY", nullptr}, v7{"ALL_PROXY", nullptr}, v8{"NO_PROXY", nullptr};
};

// Client settings for the scope: the production ones with `change` applied.
class Settings {
  public:
    template <class Change>
    explicit Settings(Change change) {
        auto s = download::http_settings().defaults();
        change(s);
        scoped_.emplace(download::http_settings(), std::move(s));
    }
    Settings() : Settings([](download::HttpSettings&) {}) {}

  private:
    std::optional<runtime::Seam<download::HttpSettings>::Scoped> scoped_;
};

inline download::HttpClient client() {
    auto c = download::http_client();
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
}

// Records every progress call; a test waits until a number of bytes arrived.
class ProgressLog {
  public:
    struct Call {
        std::uint64_t written;
        std::optional<std::uint64_t> total;
    };
    download::ProgressStep step() {
        return [this](std::uint64_t written, std::optional<std::uint64_t> total) {
            {
                std::lock_guard lk(mu_);
                calls_.push_back({written, total});
            }
            cv_.notify_all();
        };
    }
    bool wait_for_bytes(std::uint64_t n,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000)) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout,
                            [&] { return !calls_.empty() && calls_.back().written >= n; });
    }
    std::vector<Call> calls() {
        std::lock_guard lk(mu_);
        return calls_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
};

// `n` bytes that are not all alike, so a misplaced chunk shows.
inline std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return s;
}

// A read time-out so long that only a wake-up can end a wait within kPrompt.
inline constexpr std::chrono::milliseconds kLongRead{600'000};
// How long a woken transfer may take to give up on a loaded machine; far below kLongRead.
inline constexpr std::chrono::milliseconds kPrompt{20'000};

// Waits for `running` to finish within kPrompt. When it does not, the test fails and the
// server's gate opens so the transfer can end and the test does not hang.
template <class Future>
void expect_prompt(Future& running, tests::HttpServer& server) {
    if (running.wait_for(kPrompt) != std::future_status::ready) {
        ADD_FAILURE() << "the request did not end the wait";
        server.release();
    }
}

}  // namespace nettest

namespace download {

// Readable failures in test output.
inline void PrintTo(const AttemptFailure& f, std::ostream* os) {
    *os << "{\"" << f.message << "\", sticky " << (f.sticky ? "yes" : "no") << "}";
}
inline void PrintTo(const AttemptError& e, std::ostream* os) {
    if (e.is_skipped())
        *os << "skipped";
    else if (e.is_cancelled())
        *os << "cancelled";
    else {
        *os << "failed ";
        PrintTo(e.failure, os);
    }
}

}  // namespace download
