/*
 * Checks that looking up an absent library or procedure gives a plain negative answer, a null
 * handle or a false Find, also when asked twice.
 */
#include <gtest/gtest.h>

#include "platform/binding.h"

using namespace platform;

TEST(Binding, ProbedProceduresAnswerWithoutFailing) {
    Proc present(Kernel32(), "GetTickCount64");
    Proc absent(Kernel32(), "NoSuchProcedureInKernel32");
    EXPECT_TRUE(present.Find());
    EXPECT_FALSE(absent.Find());
    EXPECT_FALSE(absent.Find());  // the answer is kept
    Dll missing(L"no-such-library-vq.dll");
    EXPECT_EQ(missing.Handle(), nullptr);
    Proc in_missing(missing, "Anything");
    EXPECT_FALSE(in_missing.Find());
}
