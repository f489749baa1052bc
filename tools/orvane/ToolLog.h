// The library's glog lines as the tool shows them: on standard error, one
// line each, after the tool's own prefix, and only when asked for with
// --verbose. By default a failure is told in one line of the tool's own;
// the library's lines (source files, line numbers, the ordinary end of a
// pipe at WARNING) are for finding out why. No log files.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace Orvane::Tool {

// Once, at the start of main.
void SetUpLogging(const char* argv0);

// "orvane connect" and so on: the start of every line the tool writes to
// standard error.
void SetMessagePrefix(const std::string& prefix);
const std::string& MessagePrefix();

// Shows the library's lines, ERROR and WARNING.
void ShowLibraryLines(bool show);

// What a library exception says, in one line for the user: its details (the
// system's text), else its description, else the text of the library's last
// ERROR line (where the library put the error number), else the first line
// of what().
std::string ErrorText(const std::exception& error);

// Why a write of the library's standard output failed, for a line that
// names standard output: the library's line speaks of "the pipe" and a bare
// error number ("Error 112 while writing to the pipe."), so the number is
// given with what it means ("error 112, no space left on device"); any
// other text as ErrorText gives it.
std::string StdOutputErrorText(const std::exception& error);

// The code N of a library line "Error N while ...", or nothing.
std::optional<std::uint64_t> LibraryErrorCode(const std::string& text);

// The last line in which the library refused a pipe ("The pipe folder ...
// is refused: ..."), taken: empty when none came since the last call.
std::string TakePipeRefusal();

// Hides the library's lines while it lives: for attempts that are expected
// to fail, such as opening a pipe whose server is not there yet.
class QuietLog {
public:
    QuietLog();
    ~QuietLog();
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;
};

// Writes "PREFIX: text" and a line feed to standard error in one write.
void Say(const std::string& text);

} // namespace Orvane::Tool
