#include "ToolLog.h"

#include "Cli.h"

#include <Basalt/Exception.h>

#include <boost/exception/get_error_info.hpp>
#include <glog/logging.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace Orvane::Tool {
namespace {

std::string& Prefix() {
    static std::string prefix = "orvane";
    return prefix;
}

std::atomic<bool> libraryLinesShown{false};
// A count, not a flag, so that QuietLog objects can nest or overlap across threads: with two alive
// it is 2, and the lines stay hidden until it is back at 0.
std::atomic<int> quietDepth{0};

// The text of the library's last ERROR line: its exceptions often carry
// only a call stack, the error itself went to the log.
std::mutex lastErrorMutex;
std::string lastError;
std::string lastRefusal;

class StderrSink : public google::LogSink {
public:
    void send(google::LogSeverity severity, const char* /*fullFilename*/, const char* baseFilename, int line,
              const struct ::tm* /*time*/, const char* message, size_t messageLength) override {
        if (severity >= google::GLOG_ERROR) {
            std::lock_guard<std::mutex> guard(lastErrorMutex);
            lastError.assign(message, messageLength);
            // The error line that follows gives only the code.
            if (lastError.find(" is refused: ") != std::string::npos)
                lastRefusal = lastError;
        }
        if (quietDepth.load() > 0)
            return;
        if (!libraryLinesShown.load())
            return;
        const char* level = severity >= google::GLOG_ERROR     ? "error"
                            : severity == google::GLOG_WARNING ? "warning"
                                                               : "info";
        Say(std::string("library ") + level + ": " + std::string(message, messageLength) + " (" + baseFilename + ":" +
            std::to_string(line) + ")");
    }
};

} // namespace

void SetUpLogging(const char* argv0) {
    google::InitGoogleLogging(argv0);
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    // glog's own copy on standard error is replaced by the sink's.
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    // An empty base name writes no file for that severity.
    for (google::LogSeverity severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity)
        google::SetLogDestination(severity, "");
    // glog keeps the bare pointer, so the sink must live as long as the process.
    static StderrSink sink;
    google::AddLogSink(&sink);
}

void SetMessagePrefix(const std::string& prefix) {
    Prefix() = prefix;
}

const std::string& MessagePrefix() {
    return Prefix();
}

void ShowLibraryLines(bool show) {
    libraryLinesShown.store(show);
}

std::string ErrorText(const std::exception& error) {
    // boost::exception does not derive from std::exception; the cast crosses from one base to the
    // other and gives null for an exception without it.
    if (const auto* exception = dynamic_cast<const boost::exception*>(&error)) {
        if (const std::string* details = boost::get_error_info<TagDetails>(*exception))
            return *details;
        if (const std::string* description = boost::get_error_info<TagDescription>(*exception))
            return *description;
        std::lock_guard<std::mutex> guard(lastErrorMutex);
        if (!lastError.empty())
            return lastError;
        return "an unexpected system error (--verbose shows the library's lines)";
    }
    return FirstLine(error);
}

std::optional<std::uint64_t> LibraryErrorCode(const std::string& text) {
    const std::string front = "Error ";
    if (text.rfind(front, 0) != 0)
        return std::nullopt;
    const std::size_t end = text.find(' ', front.size());
    std::uint64_t code = 0;
    if (end == std::string::npos || !ParseDecimal(text.substr(front.size(), end - front.size()), code))
        return std::nullopt;
    return code;
}

std::string TakePipeRefusal() {
    std::lock_guard<std::mutex> guard(lastErrorMutex);
    return std::exchange(lastRefusal, std::string());
}

std::string StdOutputErrorText(const std::exception& error) {
    const std::string text = ErrorText(error);
    const std::optional<std::uint64_t> code = LibraryErrorCode(text);
    if (!code || text.find(" while writing to the pipe") == std::string::npos)
        return text;
    // The library's codes are the Windows ones on every platform (its POSIX
    // layer turns errno into them): those a write to a file, a device or a
    // pipe meets.
    std::string meaning;
    switch (*code) {
    case 5:
        meaning = ", access denied";
        break;
    case 6:
        meaning = ", not an open file";
        break;
    case 112:
        meaning = ", no space left on device";
        break;
    case 232:
        meaning = ", its reader has gone";
        break;
    case 1117:
        meaning = ", an input/output error of the device";
        break;
    default:
        break;
    }
    return "error " + std::to_string(*code) + meaning;
}

QuietLog::QuietLog() {
    ++quietDepth;
}

QuietLog::~QuietLog() {
    --quietDepth;
}

void Say(const std::string& text) {
    const std::string line = Prefix() + ": " + text + "\n";
    static std::mutex mutex;
    std::lock_guard<std::mutex> guard(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace Orvane::Tool
