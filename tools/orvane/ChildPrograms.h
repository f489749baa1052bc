// Starting another program, as the tool's commands do (bench, demo, run):
// the library's Subprocess, with a failure told in the tool's words.
#pragma once

#include "Cli.h"

#include <OrvaneIO/Subprocess.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::Tool {

// A program that could not be started: the message names it and the
// system's reason; `code` is the system's (2: no such program).
class StartFailure : public Failure {
public:
    StartFailure(const std::string& message, std::uint32_t code) : Failure(message), code(code) {}
    const std::uint32_t code;
};

// Throws StartFailure when the program cannot be started.
boost::intrusive_ptr<Core::Subprocess> StartProgram(const std::string& program,
                                                    const std::vector<std::string>& arguments,
                                                    const Core::Subprocess::Options& options = {});

} // namespace Orvane::Tool
