// Smoke test of the Windows tool chain: Boost.Thread, glog, boost.uuid,
// Win32 named pipes, a DLL, all cross-built with mingw-w64, run under Wine.

// <windows.h> first on purpose: glog must then be used with
// GLOG_NO_ABBREVIATED_SEVERITIES (carried by the glog::glog target).
#include <windows.h>

#include <glog/logging.h>
#ifndef GLOG_NO_ABBREVIATED_SEVERITIES
#error "GLOG_NO_ABBREVIATED_SEVERITIES did not propagate from glog::glog"
#endif

#include <boost/thread.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "smoke_dll.h"

using ::testing::HasSubstr;

// Interrupts a thread that is blocked in a condition variable, the only way out of its endless
// loop.
TEST(BoostThread, StartInterruptJoin) {
    std::atomic<bool> started{false};
    std::atomic<bool> interrupted{false};
    boost::mutex m;
    boost::condition_variable cv;
    boost::thread t([&] {
        try {
            boost::unique_lock<boost::mutex> lock(m);
            // Set with m held, and m is released only inside cv.wait below. Once the test sees the
            // flag under the same mutex, the thread is therefore already waiting.
            started = true;
            cv.notify_all();
            for (;;)
                cv.wait(lock); // interruptible wait, never notified again
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    {
        boost::unique_lock<boost::mutex> lock(m);
        // If the thread was quicker, the flag is already set and the wait is skipped, so a
        // notification sent before this point is not missed.
        while (!started)
            cv.wait(lock);
    }
    // The block above has to end first: the interrupted wait takes m again before its exception
    // leaves, and would hang if this thread still held it.
    t.interrupt();
    ASSERT_TRUE(t.try_join_for(boost::chrono::seconds(10)));
    EXPECT_TRUE(interrupted);
}

TEST(BoostThread, InterruptionPointAndRequested) {
    std::atomic<bool> sawRequest{false};
    boost::thread t([&] {
        try {
            while (!boost::this_thread::interruption_requested())
                boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
            sawRequest = true;
            boost::this_thread::interruption_point();
        } catch (const boost::thread_interrupted&) {
        }
    });
    t.interrupt();
    t.join();
    EXPECT_TRUE(sawRequest);
}

TEST(BoostThread, MutexConditionProducerConsumer) {
    boost::mutex m;
    boost::condition_variable cv;
    std::deque<int> queue;
    bool done = false;
    long long sum = 0;
    boost::thread consumer([&] {
        boost::unique_lock<boost::mutex> lock(m);
        for (;;) {
            // The loop checks the state again after each wake-up, so neither a spurious one nor a
            // notification sent while nobody waited does harm.
            while (queue.empty() && !done)
                cv.wait(lock);
            // An empty queue here means that done is set. Since the queue is looked at first,
            // numbers still queued when done was set are summed before the thread returns.
            if (queue.empty())
                return;
            sum += queue.front();
            queue.pop_front();
        }
    });
    for (int i = 1; i <= 1000; ++i) {
        boost::lock_guard<boost::mutex> lock(m);
        queue.push_back(i);
        cv.notify_one();
    }
    {
        boost::lock_guard<boost::mutex> lock(m);
        done = true;
        cv.notify_one();
    }
    consumer.join();
    // 1000 * 1001 / 2. Reading sum without the lock is fine after the join.
    EXPECT_EQ(sum, 500500);
}

namespace {
// Keeps the last line logged and counts them all: each send overwrites the other fields. glog
// holds a plain pointer to a sink, so it must be removed before it goes out of scope.
class CapturingSink : public google::LogSink {
public:
    void send(google::LogSeverity severity, const char* full_filename, const char* base_filename, int line,
              const struct ::tm* /*tm_time*/, const char* message, size_t message_len) override {
        this->severity = severity;
        file = base_filename ? base_filename : full_filename;
        this->line = line;
        // The length is passed on because the message need not end with a null character there.
        text.assign(message, message_len);
        ++count;
    }
    // No glog severity is negative (INFO is 0), so -1 marks a sink that has received nothing.
    google::LogSeverity severity = -1;
    std::string file;
    int line = 0;
    std::string text;
    int count = 0;
};
} // namespace

TEST(Glog, ErrorReachesLogSinkWithFileAndLine) {
    CapturingSink sink;
    google::AddLogSink(&sink);
    // The LOG statement must stay on the line directly below, or the expected number no longer
    // fits.
    const int line = __LINE__ + 1;
    LOG(ERROR) << "Error " << 231 << " while smoke testing";
    google::RemoveLogSink(&sink);
    EXPECT_EQ(sink.count, 1);
    EXPECT_EQ(sink.severity, google::GLOG_ERROR);
    EXPECT_THAT(sink.file, HasSubstr("smoke_test.cpp"));
    EXPECT_EQ(sink.line, line);
    EXPECT_EQ(sink.text, "Error 231 while smoke testing");
}

// A static glog lives once in each module (DLL, exe): the exe's sink sees the
// DLL's lines only when glog is one shared DLL.
TEST(Glog, SinkInExeAndLogLineInDll) {
    CapturingSink sink;
    google::AddLogSink(&sink);
    SmokeDllLogError();
    google::RemoveLogSink(&sink);
    EXPECT_EQ(sink.count, SMOKE_GLOG_SHARED ? 1 : 0);
}

TEST(BoostUuid, RandomGenerator) {
    boost::uuids::random_generator gen; // BCryptGenRandom (-lbcrypt)
    const boost::uuids::uuid a = gen();
    const boost::uuids::uuid b = gen();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.version(), boost::uuids::uuid::version_random_number_based);
    const std::string s = boost::uuids::to_string(a);
    // 32 hexadecimal digits and 4 hyphens, the first hyphen after 8 digits.
    EXPECT_EQ(s.size(), 36u);
    EXPECT_EQ(s[8], '-');
}

TEST(StdThread, PosixThreadModelInDll) {
    // 100 * 101 / 2.
    EXPECT_EQ(SmokeDllSumOnThread(100), 5050);
}

namespace {
// Owns a Win32 handle and closes it at the end of the scope, also when an ASSERT returns early.
// Both failure values are checked since CreateEvent fails with null, but CreateNamedPipe and
// CreateFile with INVALID_HANDLE_VALUE.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE h) : h(h) {}
    ~Handle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Resets h so that the destructor does not close the same handle again.
    void Close() {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};
} // namespace

// Plays both ends in a single thread: the server end is overlapped, so its calls can be left
// pending while the client's blocking calls run.
TEST(Win32, NamedPipeOverlappedRoundTrip) {
    // The process id and the tick count keep runs at the same time from meeting on one pipe.
    const std::string name =
        "\\\\.\\pipe\\orvane-smoke-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    Handle server(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_NE(server.h, INVALID_HANDLE_VALUE) << GetLastError();
    Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(event.h, nullptr);

    OVERLAPPED ov{};
    ov.hEvent = event.h;
    // Must come before the client opens the pipe. With a client already there, the error would be
    // ERROR_PIPE_CONNECTED instead of ERROR_IO_PENDING.
    ASSERT_FALSE(ConnectNamedPipe(server.h, &ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    Handle client(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(client.h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(server.h, &ov, &n, TRUE)) << GetLastError();

    // client -> server, server reads overlapped
    const char hello[] = "hello from the client";
    DWORD written = 0;
    // The 22 bytes (21 characters and the terminating null) fit the pipe's buffer of 4096, so this
    // blocking write does not have to wait for the server's read further down.
    ASSERT_TRUE(WriteFile(client.h, hello, sizeof hello, &written, nullptr)) << GetLastError();
    ASSERT_EQ(written, sizeof hello);
    std::vector<char> buf(4096);
    ov = OVERLAPPED{};
    ov.hEvent = event.h;
    ResetEvent(event.h);
    // An overlapped read may finish at once or be left pending. Either way the byte count is
    // fetched by GetOverlappedResult, which waits because its last argument is TRUE.
    if (!ReadFile(server.h, buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov))
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_TRUE(GetOverlappedResult(server.h, &ov, &n, TRUE)) << GetLastError();
    ASSERT_EQ(n, sizeof hello);
    EXPECT_EQ(std::memcmp(buf.data(), hello, sizeof hello), 0);

    // server -> client, server writes overlapped
    const char reply[] = "reply from the server";
    ov = OVERLAPPED{};
    ov.hEvent = event.h;
    ResetEvent(event.h);
    if (!WriteFile(server.h, reply, sizeof reply, nullptr, &ov))
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(client.h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) << GetLastError();
    ASSERT_TRUE(GetOverlappedResult(server.h, &ov, &n, TRUE)) << GetLastError();
    EXPECT_EQ(n, sizeof reply);
    ASSERT_EQ(got, sizeof reply);
    EXPECT_EQ(std::memcmp(buf.data(), reply, sizeof reply), 0);

    // The client closing ends the server's next read with ERROR_BROKEN_PIPE.
    client.Close();
    ov = OVERLAPPED{};
    ov.hEvent = event.h;
    ResetEvent(event.h);
    BOOL ok = ReadFile(server.h, buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov);
    // Taken right after the read, before another call can replace it. The broken pipe may show at
    // once or only when the pending read ends; both ways leave their outcome in ok and err.
    DWORD err = GetLastError();
    if (!ok && err == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(server.h, &ov, &n, TRUE);
        err = GetLastError();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

int main(int argc, char** argv) {
    // Logging is set up before any test logs, and the flag sends the lines to standard error
    // instead of log files. InitGoogleMock also sets up GoogleTest and takes the flags of both out
    // of argv.
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
