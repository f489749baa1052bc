// The library's glog lines as the tool shows them: on standard error, one
// line each, after the tool's own prefix, and only when asked for with
// --verbose. By default a failure is told in one line of the tool's own;
// the library's lines (source files, line numbers, the ordinary end of a
// pipe at WARNING) are for finding out why. No log files.
#pragma once

#include <exception>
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
