#pragma once
// A running local control server over the scripted operations, in a temporary folder of its
// own, with a rate-limit clock the test moves, and the token its discovery file handed out.
#include "local_control/auth.hpp"
#include "local_control/server.hpp"
#include "server_client.hpp"
#include "server_fakes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lc_tests {

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tests::log_folder();
        start();
    }

    // Starts a server; a running one is shut down first.
    void start(std::optional<std::uint16_t> last_port = std::nullopt) {
        server.reset();
        local_control::server::StartOptions options;
        options.clock = clock.clock();
        auto started = local_control::server::RunningServer::start(ops, auth, discovery_path,
                                                                   last_port, options);
        ASSERT_TRUE(started.has_value()) << started.error().message();
        server = std::move(*started);
        port = server->port();
        token = nlohmann::json::parse(tests::slurp(discovery_path))["token"].get<std::string>();
    }

    // A request to the state route with this run's token.
    Request state_request() const { return {"GET", "/v1/state", {bearer(token)}, std::nullopt}; }
    Request action(const std::string& which, const std::string& id) const {
        return {"POST", "/v1/devices/" + id + "/" + which, {bearer(token)}, std::nullopt};
    }

    tests::TempDir dir{"lc-server"};
    std::filesystem::path credential_path = dir / "external-control.json";
    std::filesystem::path discovery_path = dir / "orvo-local.json";
    std::shared_ptr<FakeOperations> ops = std::make_shared<FakeOperations>();
    std::shared_ptr<local_control::auth::AuthManager> auth =
        std::make_shared<local_control::auth::AuthManager>(credential_path, std::nullopt);
    FakeClock clock;
    std::unique_ptr<local_control::server::RunningServer> server;
    std::uint16_t port = 0;
    std::string token;
};

}  // namespace lc_tests
