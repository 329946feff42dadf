#include "ui/shell/components.h"
#include "targets/curl_library.h"

#include <gtest/gtest.h>

namespace lumivale {
namespace {

// The libraries on this machine speak HTTP and HTTPS and compile Unicode patterns.
TEST(Components, AllPresentHere)
{
    EXPECT_EQ(component_problem(), QString());
}

// The HTTP client is found without loading it; a name nobody installs is not found.
TEST(Components, LibraryPresenceIsFoundWithoutLoading)
{
    EXPECT_TRUE(curl_library_present());
#ifndef Q_OS_WIN // where libcurl is part of the program
    EXPECT_FALSE(curl_library_present({QStringLiteral("liblumivale-absent.so.9")}));
#endif
}

} // namespace
} // namespace lumivale
