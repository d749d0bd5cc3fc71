#pragma once
// The controller of the local control service: its status as the front end sees it and the
// reconcile that brings the service to the wanted state. The HTTP service itself is not part of
// this build: asking for it reports an error status and leaves nothing listening.
#include "context/handle.hpp"
#include "local_control/credentials.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace local_control {

// The authorisation state of the service: the credential path and the loaded credential.
class AuthManager {
  public:
    AuthManager(std::filesystem::path credential_path,
                std::optional<credentials::StoredCredential> stored)
        : path_(std::move(credential_path)), stored_(std::move(stored)) {}
    const std::filesystem::path& path() const { return path_; }
    bool has_credential() const {
        std::lock_guard lk(mu_);
        return stored_.has_value();
    }
    // Forgets the credential and removes its file; errors are ignored.
    void revoke();

  private:
    mutable std::mutex mu_;
    std::filesystem::path path_;
    std::optional<credentials::StoredCredential> stored_;
};

enum class RuntimeStatusKind { Disabled, Starting, Running, Error };

class LocalControlRuntime {
  public:
    LocalControlRuntime() = default;
    LocalControlRuntime(app::AppHandle handle, std::optional<std::filesystem::path> discovery_path,
                        std::shared_ptr<AuthManager> auth)
        : handle_(std::move(handle)),
          discovery_path_(std::move(discovery_path)),
          auth_(std::move(auth)) {}

    // Brings the service in line with `wanted` (on or off); blocks its caller, so callers run it as
    // a task. Runs one reconcile at a time.
    void reconcile(bool wanted);
    bool wanted() const { return wanted_.load(); }

    // The `RuntimeStatus` record: {"status", "message"?, "baseUrl"?, "apiDocsUrl"?}.
    nlohmann::ordered_json status() const;
    // Sends "local-control-status" with the current status to every window.
    void emit_status() const;

    const std::optional<std::filesystem::path>& discovery_path() const { return discovery_path_; }
    std::shared_ptr<AuthManager> auth() const { return auth_; }

  private:
    void set_status(RuntimeStatusKind kind, std::optional<std::string> message);

    app::AppHandle handle_;
    std::optional<std::filesystem::path> discovery_path_;
    std::shared_ptr<AuthManager> auth_;
    std::atomic<bool> wanted_{false};
    std::mutex reconcile_mu_;  // one reconcile at a time
    mutable std::mutex status_mu_;
    RuntimeStatusKind kind_ = RuntimeStatusKind::Disabled;
    std::optional<std::string> message_;
};

}  // namespace local_control
