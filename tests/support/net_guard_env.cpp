// Every test of a program that links this stays on loopback: the device module's connect guard
// refuses, and fails the test for, any TCP connect outside 127.0.0.0/8 and ::1. The sweep's own
// connects ask the same guard.
#include "support/net_guard.hpp"

#include <gtest/gtest.h>

namespace {

class NetGuardEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { tests::install_net_guard(); }
};

[[maybe_unused]] const auto* const kNetGuard =
    ::testing::AddGlobalTestEnvironment(new NetGuardEnvironment);

}  // namespace
