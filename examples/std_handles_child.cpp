// A parent and a child talking over the child's standard handles. The
// parent starts this program again with --child, its standard input and
// output joined to pipes; the child reads them with DataStdInput and answers
// with DataStdOutput, and sees the end of the data when the parent closes.
#include <OrvaneIO/OrvaneIO.h>

#include <glog/logging.h>

#include "SelfProcess.h"

#include <cctype>
#include <cstdio>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#endif

using namespace Orvane::Core;

namespace {

// The child: upper-cases whatever comes, chunk by chunk, until the end.
int Child() {
    // The pipe logs the end of the parent's data as a WARNING; here that end
    // is the expected one.
    FLAGS_minloglevel = google::GLOG_ERROR;
    std::uint64_t inChunk = 0, outChunk = 0;
    auto input = DataStdInput::Create(inChunk);
    auto output = DataStdOutput::Create(outChunk);
    if (!input || !output)
        return 3;
    std::uint8_t buffer[4096];
    std::uint64_t total = 0;
    // Read returns 0 once the parent has closed its end.
    for (std::uint64_t count; (count = input->Read(buffer, sizeof buffer)) != 0;) {
        for (std::uint64_t i = 0; i < count; ++i)
            buffer[i] = static_cast<std::uint8_t>(std::toupper(buffer[i]));
        for (std::uint64_t done = 0; done < count;) {
            const std::uint64_t written = output->Write(buffer + done, count - done);
            if (written == 0)
                return 1; // the parent stopped reading
            done += written;
        }
        total += count;
    }
    std::fprintf(stderr, "child: answered %llu bytes, then the parent closed its end\n",
                 static_cast<unsigned long long>(total));
    return 0;
}

// Short enough to fit the pipe, so writing all before reading is safe.
const std::string kText = "hello from the parent\nover the standard handles\n";

#if defined(_WIN32)
using PlainPipe = HANDLE;

// A pipe whose `childEnd` (0: the read end, 1: the write end) the child
// inherits; the parent's end is not inherited, or the child would hold the
// parent's end of its own input and never see its end.
bool MakePipe(PlainPipe ends[2], int childEnd) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreatePipe(&ends[0], &ends[1], &inherit, 0) &&
           SetHandleInformation(ends[1 - childEnd], HANDLE_FLAG_INHERIT, 0);
}
void ClosePlain(PlainPipe end) {
    CloseHandle(end);
}
bool WritePlain(PlainPipe end, const std::string& text) {
    DWORD written = 0;
    return WriteFile(end, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}
long ReadPlain(PlainPipe end, char* buffer, std::size_t size) {
    DWORD got = 0;
    return ReadFile(end, buffer, static_cast<DWORD>(size), &got, nullptr) ? static_cast<long>(got) : 0;
}
#else
using PlainPipe = int;

// Both ends close on exec; the child gets its own end as a standard stream.
bool MakePipe(PlainPipe ends[2], int) {
    return pipe2(ends, O_CLOEXEC) == 0;
}
void ClosePlain(PlainPipe end) {
    close(end);
}
bool WritePlain(PlainPipe end, const std::string& text) {
    return write(end, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}
long ReadPlain(PlainPipe end, char* buffer, std::size_t size) {
    return static_cast<long>(read(end, buffer, size));
}
#endif

// The parent: plain pipes of the system on its side, the library on the
// child's.
int Parent(const char* self) {
    PlainPipe toChild[2], fromChild[2];
    if (!MakePipe(toChild, 0) || !MakePipe(fromChild, 1))
        return 1;
    const Example::Process child = Example::StartSelf(self, {"--child"}, toChild[0], fromChild[1]);
    ClosePlain(toChild[0]);
    ClosePlain(fromChild[1]);
    if (!child) {
        std::fprintf(stderr, "parent: cannot start %s\n", self);
        return 1;
    }
    std::printf("parent sends:\n%s", kText.c_str());
    std::fflush(stdout);
    const bool sent = WritePlain(toChild[1], kText);
    ClosePlain(toChild[1]); // the child's Read returns 0 from here on
    std::string answer;
    char buffer[4096];
    for (long n; (n = ReadPlain(fromChild[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ClosePlain(fromChild[0]);
    const bool childOk = Example::Succeeded(child);
    std::printf("child answered:\n%s", answer.c_str());
    const bool ok = sent && childOk && answer.size() == kText.size();
    std::printf("%s\n", ok ? "done" : "something went wrong");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    if (argc == 2 && std::string(argv[1]) == "--child")
        return Child();
    return Parent(argv[0]);
}
