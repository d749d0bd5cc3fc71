#include "net_guard.hpp"

#include "device/adb_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace tests {

namespace {

bool is_loopback(const sockaddr* addr) {
    if (addr->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (addr->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        // An IPv4-mapped loopback address.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

}  // namespace

void install_net_guard() {
    device::set_connect_guard([](const sockaddr* addr, socklen_t) -> std::optional<std::string> {
        if (is_loopback(addr)) return std::nullopt;
        char text[INET6_ADDRSTRLEN] = "?";
        if (addr->sa_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text,
                        sizeof text);
        else if (addr->sa_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text,
                        sizeof text);
        ADD_FAILURE() << "a test tried to connect outside loopback: " << text;
        return std::string("test network guard: connects outside loopback are refused");
    });
}

}  // namespace tests
