// The library's log lines for C callers: the level, and a callback instead
// of standard error.
#include "Handles.h"

#include <glog/logging.h>

#include <mutex>
#include <string>

namespace {

// Hands glog's lines to the C callback. glog calls sinks under a shared lock
// that RemoveLogSink takes exclusively, so once the sink is removed no call
// of the old callback is running.
class CallbackSink final : public google::LogSink {
public:
    void Set(orvane_log_callback newCallback, void* newUser) {
        callback = newCallback;
        user = newUser;
    }

    void send(google::LogSeverity severity, const char* /*fullFilename*/, const char* baseFilename, int line,
              const struct ::tm* /*time*/, const char* message, size_t messageLength) override {
        // The callback gets a C string; the line is not terminated here. No
        // exception may go back into the code that logged.
        std::string text;
        try {
            text.assign(message, messageLength);
        } catch (...) {
            text.clear();
        }
        callback(user, static_cast<int>(severity), baseFilename, line,
                 text.empty() && messageLength ? "(out of memory for the log line)" : text.c_str());
    }

private:
    orvane_log_callback callback = nullptr;
    void* user = nullptr;
};

std::mutex setupLock;
// Never destroyed: glog may log (and call its sinks) while the process's
// static objects are being destroyed.
CallbackSink& sink = *new CallbackSink;
bool sinkAdded = false;
// Set when glog had not been set up and these calls did it.
bool setUpHere = false;

// A process that has not set glog up gets it set up here, writing to
// standard error only: no log files, and no "Logging before
// InitGoogleLogging()" line before the first line. A process that has set it
// up keeps its own destinations.
void TakeOverUnsetGlog() {
    if (setUpHere || google::IsGoogleLoggingInitialized())
        return;
    static const char programName[] = "orvaneio";
    google::InitGoogleLogging(programName);
    for (int severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity)
        google::SetLogDestination(severity, "");
    FLAGS_logtostderr = true;
    setUpHere = true;
}

} // namespace

extern "C" {

int orvane_set_log_level(int level) {
    static const char* const function = "orvane_set_log_level";
    if (level < ORVANE_LOG_INFO || level > ORVANE_LOG_OFF)
        return Orvane::Core::CApi::Fail(ORVANE_E_INVALID_ARGUMENT, function, nullptr,
                                        "the level is not one of orvane_log_level");
    return Orvane::Core::CApi::Guard(function, nullptr, [&]() -> int {
        const std::lock_guard<std::mutex> hold(setupLock);
        TakeOverUnsetGlog();
        FLAGS_minloglevel = level;
        return ORVANE_OK;
    });
}

int orvane_set_log_callback(orvane_log_callback callback, void* user) {
    return Orvane::Core::CApi::Guard("orvane_set_log_callback", nullptr, [&]() -> int {
        const std::lock_guard<std::mutex> hold(setupLock);
        TakeOverUnsetGlog();
        if (sinkAdded) {
            google::RemoveLogSink(&sink);
            sinkAdded = false;
        }
        sink.Set(callback, user);
        if (callback) {
            google::AddLogSink(&sink);
            sinkAdded = true;
        }
        // Where these calls set glog up, standard error is off while a
        // callback takes the lines (glog still writes lines of its stderr
        // threshold there unless raised) and on again once it is gone. The
        // destinations of a process that set glog up itself are its own.
        if (setUpHere) {
            FLAGS_logtostderr = !callback;
            FLAGS_stderrthreshold = callback ? google::NUM_SEVERITIES : google::GLOG_ERROR;
        }
        return ORVANE_OK;
    });
}

} // extern "C"
