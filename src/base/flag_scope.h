// A thread's switch held on while a scope lives: the guards tests use to run the plain road a
// shortcut is checked against (the walk off, the memo off, ...). Nested guards put back what they
// found.
#pragma once

#include <utility>

namespace vesk::base {

class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag), saved_(std::exchange(flag, true)) {}
    ~FlagScope() { flag_ = saved_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool saved_;
};

}  // namespace vesk::base
