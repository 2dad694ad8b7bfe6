/*
 * Reports a broken property on stderr, then returns the verdict unchanged.
 */
#include <cstdio>

#include "targets/targets.h"

namespace fuzz {

bool Check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "fuzz: property broken: %s\n", what);
    return ok;
}

}  // namespace fuzz
