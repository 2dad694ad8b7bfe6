/*
 * Hands out fixed errors by reference, each held in a function-local static that is built on the
 * first call. They can therefore be used while other globals are still being set up, and C++ makes
 * that first call thread-safe. RecycleDelete, for one, passes them to core::Fail.
 */
#include "platform/recycle.h"

namespace platform {

const core::Error& ErrInUse() {
    static const core::Error e = core::Error::New("file is in use by another process");
    return e;
}
const core::Error& ErrAccessDenied() {
    static const core::Error e = core::Error::New("access denied");
    return e;
}
const core::Error& ErrNotBeneficial() {
    static const core::Error e = core::Error::New("compression not beneficial");
    return e;
}
const core::Error& ErrNotCompressed() {
    static const core::Error e = core::Error::New("file is not WOF-compressed");
    return e;
}
const core::Error& ErrPathTooLong() {
    static const core::Error e = core::Error::New("path too long for the Recycle Bin");
    return e;
}
const core::Error& ErrUnsupported() {
    static const core::Error e = core::Error::New("not supported on this platform");
    return e;
}

const core::Error& ErrNotListedFile() {
    static const core::Error e =
        core::Error::New("the file was replaced by a link or moved; it was left as it is");
    return e;
}

}  // namespace platform
