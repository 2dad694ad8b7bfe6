// The handle owner closes what it holds exactly once: a file opened without
// sharing cannot be opened again until its owner lets it go.
#include <gtest/gtest.h>

#include "platform/win.h"

#include <utility>

#include "platform/handle.h"
#include "platform/text.h"
#include "testutil.h"

using namespace platform;

namespace {

// Opens the file for reading with no sharing: refused while another handle
// to it is open.
HANDLE openAlone(const std::string& path) {
    return CreateFileW(u16(path)->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool isOpen(const std::string& path) {
    Handle probe(openAlone(path));
    return !probe;
}

}  // namespace

TEST(Handle, ClosesOnceOnEveryWayOutAndMovesOwnership) {
    testutil::TempDir dir;
    const std::string a = dir.WriteFile("a.bin", "a");
    const std::string b = dir.WriteFile("b.bin", "b");
    {
        Handle h(openAlone(a));
        ASSERT_TRUE(h);
        EXPECT_TRUE(isOpen(a));
        Handle moved(std::move(h));
        EXPECT_FALSE(h);
        EXPECT_TRUE(isOpen(a)) << "a moved-from owner must not close";
        Handle other(openAlone(b));
        ASSERT_TRUE(other);
        other = std::move(moved);  // b's handle closes, a's is taken over
        EXPECT_FALSE(isOpen(b));
        EXPECT_TRUE(isOpen(a));
    }
    EXPECT_FALSE(isOpen(a)) << "the owner closes at the end of its scope";

    Handle kept(openAlone(a));
    void* raw = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(isOpen(a)) << "a released handle is the caller's";
    Handle(raw).reset();
    EXPECT_FALSE(isOpen(a));
}

TEST(Handle, BothMarksOfNoHandleAreEmpty) {
    for (void* none : {static_cast<void*>(nullptr), static_cast<void*>(INVALID_HANDLE_VALUE)}) {
        Handle h(none);
        EXPECT_FALSE(h.valid());
        EXPECT_EQ(h.get(), nullptr);
        EXPECT_TRUE(h.close());
    }
}
