#pragma once
// The controller of the local control service: brings the HTTP server up or down to match
// `externalControl.orvoEnabled`, remembers its port in `externalControl.lastPort`, and keeps the
// status the front end shows ("local-control-status", `get_local_control_status`).
#include "context/handle.hpp"
#include "local_control/auth.hpp"
#include "local_control/operations.hpp"
#include "local_control/server.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace local_control {

enum class RuntimeStatusKind { Disabled, Starting, Running, Error };

// "disabled", "starting", "running", "error".
const char* status_text(RuntimeStatusKind kind);

// What tests replace in the runtime's server starts.
struct RuntimeSeams {
    // The operations of a new server; the production default is the device control service.
    std::function<std::shared_ptr<ControlOperations>(const app::AppHandle&)> make_operations;
    server::StartOptions start_options;
};
RuntimeSeams default_runtime_seams();
void set_runtime_seams(RuntimeSeams seams);
void reset_runtime_seams();

class LocalControlRuntime {
  public:
    // Without a handle: no configuration to read or write, no events; with neither a discovery
    // path nor a credential holder every start fails as for an unknown data folder.
    LocalControlRuntime() = default;
    // The runtime is registered with the handle, so it holds the handle weakly: once the last
    // copy elsewhere is gone it acts as one made without a handle.
    LocalControlRuntime(const app::AppHandle& handle,
                        std::optional<std::filesystem::path> discovery_path,
                        std::shared_ptr<auth::AuthManager> auth)
        : handle_(handle), discovery_path_(std::move(discovery_path)), auth_(std::move(auth)) {}
    // A server still running is shut down.
    ~LocalControlRuntime();
    LocalControlRuntime(const LocalControlRuntime&) = delete;
    LocalControlRuntime& operator=(const LocalControlRuntime&) = delete;

    // Brings the service to `enabled`. Blocks its caller through the whole start or shutdown,
    // including the wait for device actions still running; reconciles run one at a time, a
    // second one waiting for the first. Callers other than the final exit run it as a task.
    //
    // Trap: the final exit runs this on the event-loop thread, so a device action that waits
    // for the event loop holds the exit until the window shell's own bound ends that wait.
    void reconcile(bool enabled);
    // The same, with the wanted state read only once this reconcile holds its turn: two saves
    // close together each start a reconcile, and the later one to run must act on the later
    // setting whichever task got its turn first.
    void reconcile(const std::function<bool()>& wanted);

    // The `RuntimeStatus` record {"status", "message"?, "baseUrl"?, "apiDocsUrl"?}: the URLs
    // only while "running" with a server.
    nlohmann::ordered_json status() const;
    // Stores the kind and the message, then emits.
    void set_status(RuntimeStatusKind kind, std::optional<std::string> message);
    // Sends "local-control-status" with the current status to every window; a failure to send
    // is ignored.
    void emit_status() const;

    const std::optional<std::filesystem::path>& discovery_path() const { return discovery_path_; }
    std::shared_ptr<auth::AuthManager> auth() const { return auth_; }

  private:
    void enable();
    void disable();
    void save_last_port(std::uint16_t port);

    const app::WeakAppHandle handle_;
    const std::optional<std::filesystem::path> discovery_path_;
    const std::shared_ptr<auth::AuthManager> auth_;

    std::mutex reconcile_mu_;      // one reconcile at a time, across its whole start or shutdown
    mutable std::mutex state_mu_;  // guards the three below; never held across a wait
    std::unique_ptr<server::RunningServer> server_;
    std::optional<std::string> message_;
    RuntimeStatusKind kind_ = RuntimeStatusKind::Disabled;
};

}  // namespace local_control
