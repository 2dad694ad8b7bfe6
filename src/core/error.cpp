/*
 * Builds errors as immutable shared nodes, each linked to its cause. Copies of an Error share one
 * node, which lets Is() compare addresses. The message is complete when the error is made, while
 * Is() and SysCode() walk the chain of causes.
 */
#include "core/error.h"

#include <cstdarg>
#include <cstdio>

namespace core {

struct Error::Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    uint32_t code = 0;
};

Error Error::New(std::string message) {
    return Error(std::make_shared<const Node>(Node{std::move(message), nullptr, 0}));
}

Error Error::Wrap(std::string_view what, const Error& cause) {
    const std::string& inner = cause.Message();
    std::string text;
    text.reserve(what.size() + 2 + inner.size());
    text.append(what).append(": ", 2).append(inner);
    return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_, 0}));
}

Error Error::WithCause(std::string message, const Error& cause) {
    return Error(std::make_shared<const Node>(Node{std::move(message), cause.node_, 0}));
}

Error Error::Sys(std::string message, uint32_t code) {
    return Error(std::make_shared<const Node>(Node{std::move(message), nullptr, code}));
}

const std::string& Error::Message() const {
    static const std::string empty;
    return node_ ? node_->message : empty;
}

std::optional<Error> Error::Cause() const {
    if (!node_ || !node_->cause) return std::nullopt;
    return Error(node_->cause);
}

bool Error::Is(const Error& target) const {
    for (const Node* n = node_.get(); n; n = n->cause.get()) {
        // Equal text is not enough: two errors made by separate New("x") calls do not match.
        if (n == target.node_.get()) return true;
    }
    return false;
}

uint32_t Error::SysCode() const {
    for (const Node* n = node_.get(); n; n = n->cause.get()) {
        // A code of 0 means none, so the search goes on to the cause and the outermost nonzero
        // code wins.
        if (n->code != 0) return n->code;
    }
    return 0;
}

std::string FormatV(const char* fmt, va_list args) {
    va_list copy;
    // The measuring call uses up the va_list it is given, so it gets a copy and args stays fresh
    // for the second call.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // The extra byte is for the terminating null, which lands on the string's own terminator.
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = FormatV(fmt, args);
    va_end(args);
    return out;
}

}  // namespace core
