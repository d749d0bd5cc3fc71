#include "device/wireless/cancel.hpp"

namespace wireless {

std::atomic<bool> SCAN_CANCELLED{false};

}  // namespace wireless
