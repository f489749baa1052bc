/*
 * An IOException for operations that ran out of time, optionally carrying the number of bytes
 * moved before that.
 */
#include <OrvaneIO/Timeout.h>

#include <boost/exception/get_error_info.hpp>

#include <string>

namespace Orvane {
namespace Core {

TimeoutException::TimeoutException() = default;
// Virtual bases are initialised by the most derived class; one left out would be
// default-constructed and lose its items.
TimeoutException::TimeoutException(const TimeoutException& other)
    : std::exception(other), boost::exception(other), Exception(other), CoreException(other), IOException(other) {}
TimeoutException::~TimeoutException() noexcept = default;

const char* TimeoutException::ClassName() const noexcept {
    return "Orvane::Core::TimeoutException";
}

void TimeoutException::AppendItems(std::string& text) const {
    IOException::AppendItems(text);
    text += ": timed out";
    // With 512 attached the text ends ": timed out after 512 bytes".
    if (const std::uint64_t* moved = boost::get_error_info<TagTransferred>(*this))
        text += " after " + std::to_string(*moved) + " bytes";
}

std::uint64_t TransferredBefore(const TimeoutException& timeout) {
    const std::uint64_t* moved = boost::get_error_info<TimeoutException::TagTransferred>(timeout);
    // Gives 0 also when no count was attached.
    return moved ? *moved : 0;
}

} // namespace Core
} // namespace Orvane
