// Result<T, E>: the value of an operation a user's input can make fail.
// Errors a user can cause travel as values; only the Python layer turns them into exceptions.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "base/panic.h"

namespace vesk {

// Wraps an error so that Result<T, E> stays unambiguous when T and E are the same type.
template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

// The success value of an operation that returns nothing.
struct Unit {
    bool operator==(const Unit&) const = default;
};

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(const T& value) : v_(std::in_place_index<0>, value) {}
    Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2>&& e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, const E2&>>>
    Result(const Err<E2>& e) : v_(std::in_place_index<1>, E(e.error)) {}

    bool is_ok() const { return v_.index() == 0; }
    bool is_err() const { return v_.index() == 1; }
    explicit operator bool() const { return is_ok(); }

    T& value() & {
        if (!is_ok()) fatal("a result read as a value holds an error");
        return std::get<0>(v_);
    }
    const T& value() const& {
        if (!is_ok()) fatal("a result read as a value holds an error");
        return std::get<0>(v_);
    }
    T&& value() && {
        if (!is_ok()) fatal("a result read as a value holds an error");
        return std::get<0>(std::move(v_));
    }
    E& error() & {
        if (is_ok()) fatal("a result read as an error holds a value");
        return std::get<1>(v_);
    }
    const E& error() const& {
        if (is_ok()) fatal("a result read as an error holds a value");
        return std::get<1>(v_);
    }
    E&& error() && {
        if (is_ok()) fatal("a result read as an error holds a value");
        return std::get<1>(std::move(v_));
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    T value_or(T fallback) const& { return is_ok() ? std::get<0>(v_) : std::move(fallback); }

private:
    std::variant<T, E> v_;
};

}  // namespace vesk
