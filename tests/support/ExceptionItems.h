/*
 * Turns the error info attached to a boost exception into values a test can compare. Of probes the
 * exception once per tag and keeps only presence, equality and printing work on those flags, and
 * ExpectLocation checks the throw location separately.
 */
#pragma once

#include <Basalt/Exception.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <gtest/gtest.h>

#include <string>

namespace OrvaneTest {

// Which of the library's items an exception carries, so that a test can
// state the exact set a throw site attaches.
struct ExceptionItems {
    bool description = false;
    bool details = false;
    bool filename = false;
    bool callStack = false;
    bool seek = false;

    static ExceptionItems Of(const boost::exception& e) {
        ExceptionItems items;
        // get_error_info gives a pointer into the exception, or null when the tag was never
        // attached, so an item holding an empty value still counts as present.
        items.description = boost::get_error_info<Orvane::TagDescription>(e) != nullptr;
        items.details = boost::get_error_info<Orvane::TagDetails>(e) != nullptr;
        items.filename = boost::get_error_info<Orvane::TagFilename>(e) != nullptr;
        items.callStack = boost::get_error_info<Orvane::TagCallStack>(e) != nullptr;
        items.seek = boost::get_error_info<Orvane::Core::IOException::TagSeek>(e) != nullptr;
        return items;
    }

    bool operator==(const ExceptionItems& o) const {
        return description == o.description && details == o.details && filename == o.filename &&
               callStack == o.callStack && seek == o.seek;
    }
};

// GoogleTest finds this by argument-dependent lookup and prints both sets when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const ExceptionItems& items) {
    return out << "{description " << items.description << ", details " << items.details << ", filename "
               << items.filename << ", callStack " << items.callStack << ", seek " << items.seek << "}";
}

// The three location items BOOST_THROW_EXCEPTION records; `file` is the
// expected end of the recorded source path.
inline void ExpectLocation(const boost::exception& e, const std::string& function, const std::string& file) {
    const char* const* thrownBy = boost::get_error_info<boost::throw_function>(e);
    const char* const* thrownIn = boost::get_error_info<boost::throw_file>(e);
    const int* thrownAt = boost::get_error_info<boost::throw_line>(e);
    // A failed ASSERT returns from this function only, before the null pointer is used below; the
    // caller runs on.
    ASSERT_NE(thrownBy, nullptr);
    ASSERT_NE(thrownIn, nullptr);
    ASSERT_NE(thrownAt, nullptr);
    EXPECT_NE(std::string(*thrownBy).find(function), std::string::npos) << *thrownBy;
    const std::string path = *thrownIn;
    // The size test comes first because the subtraction is unsigned. For "/src/a/B.cpp" (12) and
    // "a/B.cpp" (7), the comparison starts at 5 and matches.
    EXPECT_TRUE(path.size() >= file.size() && path.compare(path.size() - file.size(), file.size(), file) == 0) << path;
    EXPECT_GT(*thrownAt, 0);
}

} // namespace OrvaneTest
