#include "ChildPrograms.h"

#include "ToolLog.h"

#include <boost/exception/get_error_info.hpp>

namespace Orvane::Tool {

boost::intrusive_ptr<Core::Subprocess> StartProgram(const std::string& program,
                                                    const std::vector<std::string>& arguments,
                                                    const Core::Subprocess::Options& options) {
    try {
        return Core::Subprocess::Create(program, arguments, options);
    } catch (const Core::IOException& error) {
        const std::uint32_t* code = boost::get_error_info<Core::Subprocess::TagSystemError>(error);
        // The details say what failed: "starting the program P: No such file
        // or directory".
        throw StartFailure(ErrorText(error), code ? *code : 0);
    }
}

} // namespace Orvane::Tool
