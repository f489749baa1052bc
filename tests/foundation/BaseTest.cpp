/*
 * Checks that an invalid-argument throw carries its message, call stack and throw location
 * together.
 */
#include <Basalt/CallStack.h>

#include "Internal/Throw.h"
#include "support/ExceptionItems.h"

#include <gtest/gtest.h>

using namespace Orvane;

namespace {

TEST(Exceptions, InvalidArgumentCarriesTheCallStackInItsText) {
    try {
        ORVANE_THROW_INVALID_ARGUMENT("Pipe is invalid");
        FAIL();
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("Pipe is invalid\n#0 ", 0), 0u) << what;
        // The caught type has no boost base, so only a dynamic_cast sideways reaches the attached
        // location.
        const auto* boostSide = dynamic_cast<const boost::exception*>(&e);
        ASSERT_NE(boostSide, nullptr);
        OrvaneTest::ExpectLocation(*boostSide, "TestBody", "BaseTest.cpp");
    }
}

} // namespace
