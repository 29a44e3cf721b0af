#pragma once
// A value or an error message: what routines that may fail for outside reasons
// (files, processes, the display) hand back instead of throwing.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace core {

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}              // NOLINT: implicit by design
    Result(Error e) : err_(std::move(e.message)) {}        // NOLINT: implicit by design

    bool ok() const { return v_.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() & {
        check();
        return *v_;
    }
    const T& value() const& {
        check();
        return *v_;
    }
    T&& value() && {
        check();
        return std::move(*v_);
    }
    T value_or(T fallback) const { return ok() ? *v_ : std::move(fallback); }
    const std::string& error() const { return err_; }

private:
    void check() const {
        if (!ok()) throw std::runtime_error(err_);
    }
    std::optional<T> v_;
    std::string err_;
};

// Result<void>: success or an error message.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : err_(std::move(e.message)) {}  // NOLINT: implicit by design
    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        static const std::string none;
        return err_ ? *err_ : none;
    }

private:
    std::optional<std::string> err_;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace core
