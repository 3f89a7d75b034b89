// Errors as values: a failure carries one human-readable text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace fw {

struct error {
    std::string message;
};

template <class T = void>
class result {
public:
    // Both constructors are implicit, so a function can return a plain value or an error directly.
    result(T value) : state_(std::move(value)) {}
    result(error e) : state_(std::move(e)) {}

    explicit operator bool() const { return state_.index() == 0; }
    // std::get throws std::bad_variant_access when the other alternative is held, so test the
    // result before calling this or `err`.
    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const T& value() const& { return std::get<0>(state_); }
    const error& err() const { return std::get<1>(state_); }

private:
    std::variant<T, error> state_;
};

template <>
class result<void> {
public:
    result() = default;
    result(error e) : error_(std::move(e)), failed_(true) {}

    explicit operator bool() const { return !failed_; }
    // On success this is an empty message, where the primary template would throw.
    const error& err() const { return error_; }

private:
    error error_;
    bool failed_ = false;
};

}  // namespace fw
