// Runs test code on a thread of its own without some capabilities, so that a test run as root
// still meets the refusals an ordinary user meets (exclusive terminals, unreadable files).
// Capabilities belong to a thread on Linux: the rest of the process keeps its own.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>
#include <thread>

template <typename Work> auto withoutCapabilities(std::initializer_list<int> dropped, Work work) {
    decltype(work()) result{};
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        ::syscall(SYS_capget, &header, data);
        for (const int capability : dropped)
            data[capability / 32].effective &= ~(1u << (capability % 32));
        ::syscall(SYS_capset, &header, data);
        result = work();
    }).join();
    return result;
}
