// The library's glog lines as the tool shows them: on standard error, one
// line each, after the tool's own prefix; WARNING lines only when asked for
// (the library logs the ordinary end of a pipe at WARNING). No log files.
#pragma once

#include <string>

namespace Orvane::Tool {

// Once, at the start of main.
void SetUpLogging(const char* argv0);

// "orvane connect" and so on: the start of every line the tool writes to
// standard error.
void SetMessagePrefix(const std::string& prefix);
const std::string& MessagePrefix();

// Shows WARNING lines too.
void ShowWarnings(bool show);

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
