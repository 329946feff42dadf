#include "ui/shell/components.h"

#include <gtest/gtest.h>

namespace lumivale {
namespace {

// The libraries on this machine speak HTTP and HTTPS and compile Unicode patterns.
TEST(Components, AllPresentHere)
{
    EXPECT_EQ(component_problem(), QString());
}

} // namespace
} // namespace lumivale
