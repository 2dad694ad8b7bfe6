// Errors are values: an Error carries a message, an optional cause and, for
// errors from the system, the system's error code. Fixed errors are made once
// and compared by identity, also through any number of wrappings.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace core {

class Error {
  public:
    // A plain error with its message.
    static Error New(std::string message);
    // "what: cause"; the cause stays recognisable to Is().
    static Error Wrap(std::string_view what, const Error& cause);
    // An error whose whole text is given, keeping cause for Is() and SysCode().
    static Error WithCause(std::string message, const Error& cause);
    // An error from the operating system; SysCode() returns code.
    static Error Sys(std::string message, uint32_t code);

    const std::string& Message() const;
    // The wrapped error, if any.
    std::optional<Error> Cause() const;
    // True when this error or one it wraps is target (same identity).
    bool Is(const Error& target) const;
    // The first system error code found along the chain, or 0.
    uint32_t SysCode() const;

  private:
    struct Node;
    explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) {
    return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> Fail(std::string message) {
    return std::unexpected<Error>(Error::New(std::move(message)));
}
inline Status Ok() {
    return {};
}

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace core
