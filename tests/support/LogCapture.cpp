/*
 * Registers itself with glog for exactly its own lifetime and stores a copy of each line sent to
 * it. The mutex guards the list, since logging threads append while a test reads.
 */
#include "support/LogCapture.h"

namespace OrvaneTest {

LogCapture::LogCapture() {
    google::AddLogSink(this);
}

LogCapture::~LogCapture() {
    google::RemoveLogSink(this);
}

void LogCapture::send(google::LogSeverity severity, const char*, const char* baseFilename, int line, const struct ::tm*,
                      const char* message, size_t messageLength) {
    std::lock_guard<std::mutex> guard(mutex);
    // The message is copied by length, as glog does not promise a terminating null.
    lines.push_back({severity, baseFilename, line, std::string(message, messageLength)});
}

// Returns a copy, so the caller can walk it while other threads log.
std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(mutex);
    return lines;
}

std::vector<LogLine> LogCapture::Matching(const std::string& text) const {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<LogLine> found;
    for (const LogLine& line : lines)
        if (line.message.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> guard(mutex);
    lines.clear();
}

} // namespace OrvaneTest
