/*
 * Builds the what() text of a family of exceptions from the items attached through
 * boost::exception. what() starts with the virtual ClassName(), adds description, file and details
 * where present, and lets AppendItems() end the text with a class's own items. The text is cached
 * by the first call, so items attached later do not show in it.
 */
#include <Basalt/Exception.h>

#include <boost/exception/get_error_info.hpp>

#include <string>

namespace Orvane {

Exception::Exception() = default;

// A copy carries the same items (boost::exception shares them); its what()
// text is built afresh.
Exception::Exception(const Exception& other) : std::exception(other), boost::exception(other) {}

Exception::~Exception() noexcept = default;

const char* Exception::ClassName() const noexcept {
    return "Orvane::Exception";
}

void Exception::AppendItems(std::string&) const {}

const char* Exception::what() const noexcept {
    try {
        // Threads sharing the object build the text once. If building throws, the flag stays unset
        // and the next call tries again.
        std::call_once(whatOnce, [this] {
            std::string text = ClassName();
            if (const std::string* description = boost::get_error_info<TagDescription>(*this))
                text += ": " + *description;
            if (const std::string* file = boost::get_error_info<TagFilename>(*this))
                text += " [" + *file + "]";
            if (const std::string* details = boost::get_error_info<TagDetails>(*this))
                text += ": " + *details;
            AppendItems(text);
            whatText = std::move(text);
        });
        return whatText.c_str();
    } catch (...) {
        // A literal needs no allocation, so this works when memory has run out.
        return ClassName();
    }
}

namespace Core {

CoreException::CoreException() = default;
// The virtual bases are initialised by the most derived class: unnamed here, they would be
// default-constructed and the items lost.
CoreException::CoreException(const CoreException& other)
    : std::exception(other), boost::exception(other), Exception(other) {}
CoreException::~CoreException() noexcept = default;
const char* CoreException::ClassName() const noexcept {
    return "Orvane::Core::CoreException";
}

IOException::IOException() = default;
IOException::IOException(const IOException& other)
    : std::exception(other), boost::exception(other), Exception(other), CoreException(other) {}
IOException::~IOException() noexcept = default;
const char* IOException::ClassName() const noexcept {
    return "Orvane::Core::IOException";
}
void IOException::AppendItems(std::string& text) const {
    if (const std::uint64_t* seek = boost::get_error_info<TagSeek>(*this))
        text += ": position " + std::to_string(*seek) + " is beyond the end";
}

} // namespace Core
} // namespace Orvane
