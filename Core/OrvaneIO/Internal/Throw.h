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
