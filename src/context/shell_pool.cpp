#include "context/shell_pool.hpp"

#include "runtime/child_process.hpp"

#include <csignal>

namespace controller {

// One connection's shell behind its own lock.
struct ShellSlot {
    std::mutex mu;
    std::shared_ptr<runtime::ChildProcess> child;
    bool retired = false;
};

struct ShellPool::Lease::Impl {
    std::shared_ptr<ShellSlot> slot;
    std::unique_lock<std::mutex> lock;
};

ShellPool::Lease::Lease(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ShellPool::Lease::Lease(Lease&&) noexcept = default;
ShellPool::Lease& ShellPool::Lease::operator=(Lease&&) noexcept = default;
ShellPool::Lease::~Lease() = default;

std::expected<void, std::string> ShellPool::Lease::write_all(std::string_view,
                                                             std::chrono::milliseconds) {
    return std::unexpected(std::string("not built"));
}

void ShellPool::Lease::discard() {}

int ShellPool::Lease::pid() const {
    return impl_ && impl_->slot->child ? impl_->slot->child->pid() : -1;
}

ShellPool::ShellPool() = default;
ShellPool::~ShellPool() = default;

std::expected<ShellPool::Lease, ui_message::UserError> ShellPool::ensure(
    const std::string&, const std::filesystem::path&) {
    return std::unexpected(ui_message::UserError::make("controller.actionFailed"));
}

std::vector<std::shared_ptr<ShellSlot>> ShellPool::take_if(
    const std::function<bool(const std::string&)>& pred) {
    std::vector<std::shared_ptr<ShellSlot>> out;
    std::lock_guard lk(mu_);
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (pred(it->first)) {
            out.push_back(std::move(it->second));
            it = slots_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

namespace {

void retire(const std::vector<std::shared_ptr<ShellSlot>>& slots) {
    for (const auto& slot : slots) {
        std::lock_guard lk(slot->mu);
        slot->retired = true;
        if (!slot->child) continue;
        (void)slot->child->kill(SIGKILL);
        (void)slot->child->wait();
        slot->child.reset();
    }
}

}  // namespace

void ShellPool::remove(const std::string& connection_id) {
    retire(take_if([&](const std::string& id) { return id == connection_id; }));
}

void ShellPool::retain_connections(const std::set<std::string>& in_use) {
    retire(take_if([&](const std::string& id) { return !in_use.contains(id); }));
}

void ShellPool::remove_all() {
    retire(take_if([](const std::string&) { return true; }));
}

std::vector<std::string> ShellPool::connection_ids() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [id, _] : slots_) out.push_back(id);
    return out;
}

}  // namespace controller
