#include "device/wireless/ops.hpp"

#include <mutex>

namespace wireless {

namespace {
std::mutex g_mu;
std::shared_ptr<const Ops> g_ops;
}  // namespace

std::shared_ptr<const Ops> ops() {
    std::lock_guard lk(g_mu);
    if (!g_ops) g_ops = std::make_shared<const Ops>(default_ops());
    return g_ops;
}

void set_ops(Ops o) {
    std::lock_guard lk(g_mu);
    g_ops = std::make_shared<const Ops>(std::move(o));
}

void reset_ops() {
    std::lock_guard lk(g_mu);
    g_ops = std::make_shared<const Ops>(default_ops());
}

}  // namespace wireless
