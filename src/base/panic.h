// The one fatal path for invariant failures. It throws Panic (never aborts: the process is a
// Python interpreter); the module raises it as its panic exception.
#pragma once

#include <exception>
#include <string>

namespace vesk {

struct Panic : std::exception {
    std::string message;
    explicit Panic(std::string m) : message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

[[noreturn]] void fatal(std::string message);

}  // namespace vesk
