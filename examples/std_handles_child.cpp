// A parent and a child talking over the child's standard handles. The
// parent starts this program again with --child (Subprocess), its standard
// input and output pipes to the parent; the child reads them with
// DataStdInput and answers with DataStdOutput, and sees the end of the data
// when the parent closes.
#include <OrvaneIO/OrvaneIO.h>

#include <glog/logging.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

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

// The parent: the child's standard input and output are pipes whose other
// ends it writes and reads as the library's pipes.
int Parent(const char* self) {
    FLAGS_minloglevel = google::GLOG_ERROR;
    Subprocess::Options options;
    options.input = Subprocess::Stream::Pipe();
    options.output = Subprocess::Stream::Pipe();
    auto child = Subprocess::Create(self, {"--child"}, options);
    const std::string text = "hello from the parent\nover the standard handles\n";
    std::printf("parent sends:\n%s", text.c_str());
    std::fflush(stdout);
    // Short enough to fit the pipe, so writing all before reading is safe.
    const bool sent =
        child->Input()->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) == text.size();
    child->CloseInput(); // the child's Read returns 0 from here on
    // With the Default protocol a Read waits until it has all it asked for,
    // or the data ends.
    std::string answer(4096, '\0');
    answer.resize(child->Output()->Read(reinterpret_cast<std::uint8_t*>(&answer[0]), answer.size()));
    const bool childOk = child->Wait(std::chrono::seconds(30)) == 0;
    std::printf("child answered:\n%s", answer.c_str());
    const bool ok = sent && childOk && answer.size() == text.size();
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
