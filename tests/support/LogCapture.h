#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace OrvaneTest {

struct LogLine {
    google::LogSeverity severity;
    std::string file; // base name, as glog records it
    int line;
    std::string message;
};

// Records the glog lines written while it lives, from any thread.
class LogCapture : public google::LogSink {
public:
    LogCapture();
    ~LogCapture() override;

    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const struct ::tm* time, const char* message, size_t messageLength) override;

    std::vector<LogLine> Lines() const;
    // The lines whose message contains `text`.
    std::vector<LogLine> Matching(const std::string& text) const;
    void Clear();

private:
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

} // namespace OrvaneTest
