// Arrays in zero-filled pages: a slot beyond the size always reads as empty.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pages.h"

using platform::ZeroedAllocator;

namespace {

struct Slot {
    int64_t a = 0;
    uint32_t b = 0;
    bool c = false;
};

bool empty(const Slot& s) {
    return s.a == 0 && s.b == 0 && !s.c;
}

}  // namespace

TEST(ZeroedAllocator, SlotsMadeAgainAfterShrinkingAreEmpty) {
    // Small arrays live on the heap, large ones in pages of their own.
    for (size_t count : {size_t(100), size_t(300'000)}) {
        std::vector<Slot, ZeroedAllocator<Slot>> v(count);
        for (const auto& s : v) ASSERT_TRUE(empty(s));
        for (size_t i = 0; i < count; ++i) v[i] = Slot{int64_t(i) + 1, 7, true};
        v.resize(count / 2);
        v.resize(count);
        for (size_t i = 0; i < count / 2; ++i) ASSERT_EQ(v[i].a, int64_t(i) + 1) << i;
        for (size_t i = count / 2; i < count; ++i) ASSERT_TRUE(empty(v[i])) << i;
        v.pop_back();
        v.push_back(Slot{5, 5, false});
        EXPECT_EQ(v.back().a, 5);
        v.clear();
        v.resize(count);
        for (const auto& s : v) ASSERT_TRUE(empty(s));
        // Growing past the capacity keeps what was written.
        v[0] = Slot{9, 9, true};
        v.resize(count * 3);
        EXPECT_EQ(v[0].a, 9);
        for (size_t i = 1; i < v.size(); ++i) ASSERT_TRUE(empty(v[i])) << i;
    }
}
