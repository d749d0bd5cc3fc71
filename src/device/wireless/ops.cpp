#include "device/wireless/ops.hpp"

#include "runtime/seam.hpp"

namespace wireless {

namespace {
runtime::Seam<Ops> g_ops(default_ops);
}  // namespace

std::shared_ptr<const Ops> ops() {
    return g_ops.get();
}
void set_ops(Ops o) {
    g_ops.set(std::move(o));
}
void reset_ops() {
    g_ops.reset();
}

}  // namespace wireless
