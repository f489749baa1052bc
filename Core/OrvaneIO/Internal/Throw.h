#pragma once

#include <Basalt/CallStack.h>

#include <boost/throw_exception.hpp>

#include <stdexcept>
#include <string>

// Throws std::invalid_argument whose text is `text`, a line feed and the
// calling thread's stack, with the throw site's function, file and line.
// A macro, so that the location is the caller's.
#define ORVANE_THROW_INVALID_ARGUMENT(text) \
    BOOST_THROW_EXCEPTION(                  \
        std::invalid_argument(std::string(std::invalid_argument(text).what()) + "\n" + ::Orvane::GetCallStack()))

namespace Orvane {
namespace Core {

// What a transfer on a pipe that has ended throws: std::invalid_argument
// with the fixed text "Pipe is invalid", a line feed and the stack. Its own
// type, so that the C interface tells it from a bad argument by what it is.
class PipeClosedError : public std::invalid_argument {
public:
    PipeClosedError() : std::invalid_argument(std::string("Pipe is invalid") + "\n" + GetCallStack()) {}
};

} // namespace Core
} // namespace Orvane
