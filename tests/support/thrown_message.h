#pragma once
// What a call throws, as its message: "(no error)" when it throws nothing.

#include <exception>
#include <functional>
#include <string>

namespace test_support {

inline std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace test_support
