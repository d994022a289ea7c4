#pragma once
// Standard error captured around a call, for tests of the lines the services write there.

#include "storage/storage_test_support.h"
#include "support/process_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace services_test {

// What a call writes to standard error.
template <typename F>
std::string standardErrorOf(F&& body) {
    std::fflush(stderr);
    const std::string path = test_support::freshFolder("service_stderr") + "/err.txt";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    body();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    return storage_test::readText(path);
}

}  // namespace services_test
