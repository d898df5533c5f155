#include "e2e_support.h"

#include <gtest/gtest.h>

TEST(Smoke, ConverterStartsAndExits)
{
    RunResult r = RunKestran({"-S"}, "");
    EXPECT_GE(r.ExitCode, 0);
}
