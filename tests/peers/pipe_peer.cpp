// The other end of the pipe tests, run as a separate process:
//   pipe_peer write NAME TEXT        client output: writes TEXT, then exits
//   pipe_peer write-and-hang NAME N  client output: writes N bytes, then waits to be killed
//   pipe_peer serve-and-hang NAME    server input: closes standard output once it exists, then
//                                    waits to be killed
//   pipe_peer read NAME N            client input: reads N bytes, prints them, exits
//   pipe_peer std-echo-counts        reads standard input chunk by chunk and prints each count
//   pipe_peer std-no-input           exits 0 when the process has no standard input
//   pipe_peer std-close-output TEXT  writes TEXT to standard output, closes it, then lingers
//   pipe_peer std-copy               copies standard input to standard output, both through the library
//   pipe_peer std-read-timeout NAME  a read of standard input with a time-out, which must run out; then
//                                    writes a byte to the pipe NAME, reads standard input without one
//                                    and prints what came
//   pipe_peer rounds NAME ID N [hang] client of the duplex pipe NAME: N times sends a record naming
//                                    ID and the round and reads it back reversed; with hang, then
//                                    closes standard output and waits to be killed
#include <OrvaneIO/OrvaneIO.h>

#include <glog/logging.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Core;

namespace {

int Write(const std::string& name, const std::string& text) {
    auto out = DataOutputPipe::Create(name, false);
    return out->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) == text.size() ? 0 : 1;
}

int WriteAndHang(const std::string& name, std::uint64_t count) {
    auto out = DataOutputPipe::Create(name, false);
    const std::vector<std::uint8_t> data(count, 'k');
    out->Write(data.data(), data.size());
    // Closing standard output tells a test that reads it to its end that the
    // data is on its way, so that it kills this process after the write.
    std::fclose(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 2;
}

int ServeAndHang(const std::string& name) {
    auto in = DataInputPipe::Create(name, true);
    std::fclose(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 2;
}

int Read(const std::string& name, std::uint64_t count) {
    auto in = DataInputPipe::Create(name, false);
    std::string buffer(count, '\0');
    buffer.resize(in->Read(reinterpret_cast<std::uint8_t*>(&buffer[0]), count));
    std::fwrite(buffer.data(), 1, buffer.size(), stdout);
    return 0;
}

int StdEchoCounts() {
    std::uint64_t bufferSize = 0;
    auto in = DataStdInput::Create(bufferSize);
    if (!in)
        return 3;
    std::printf("buffer %llu\n", static_cast<unsigned long long>(bufferSize));
    std::vector<std::uint8_t> buffer(10000);
    for (;;) {
        const std::uint64_t n = in->Read(buffer.data(), buffer.size());
        std::printf("read %llu\n", static_cast<unsigned long long>(n));
        if (n == 0)
            break;
    }
    try {
        in->Read(buffer.data(), buffer.size());
        std::printf("no exception\n");
    } catch (const std::invalid_argument& e) {
        std::printf("then: %.15s\n", e.what());
    }
    return 0;
}

int StdNoInput() {
    std::uint64_t bufferSize = 77;
    auto in = DataStdInput::Create(bufferSize);
    return !in && bufferSize == 77 ? 0 : 1;
}

int StdCloseOutput(const std::string& text) {
    std::uint64_t bufferSize = 0;
    {
        auto out = DataStdOutput::Create(bufferSize);
        if (!out || bufferSize != 4096)
            return 1;
        out->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return 0;
}

int StdCopy() {
    std::uint64_t inSize = 0, outSize = 0;
    auto in = DataStdInput::Create(inSize);
    auto out = DataStdOutput::Create(outSize);
    if (!in || !out)
        return 3;
    std::vector<std::uint8_t> buffer(inSize);
    for (;;) {
        const std::uint64_t n = in->Read(buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        // A Raw protocol moves at most one buffer per Write.
        for (std::uint64_t done = 0; done < n;) {
            const std::uint64_t written = out->Write(buffer.data() + done, n - done);
            if (written == 0)
                return 1;
            done += written;
        }
    }
}

int StdReadTimeout(const std::string& name) {
    std::uint64_t bufferSize = 0;
    auto in = DataStdInput::Create(bufferSize);
    if (!in || !DataStdInput::SetTimeout(*in, std::chrono::milliseconds(100)))
        return 3;
    std::vector<std::uint8_t> buffer(bufferSize);
    try {
        in->Read(buffer.data(), buffer.size());
        return 4;
    } catch (const TimeoutException&) {
    }
    // The test sends its data only once it has heard this.
    auto told = DataOutputPipe::Create(name, false);
    const std::uint8_t byte = 't';
    told->Write(&byte, 1);
    DataStdInput::SetTimeout(*in, NoTimeout);
    const std::uint64_t n = in->Read(buffer.data(), buffer.size());
    std::fwrite(buffer.data(), 1, n, stdout);
    return 0;
}

// What the client `id` sends in `round`; the server answers it reversed.
std::string Record(const std::string& id, int round) {
    std::string record = "client " + id + " round " + std::to_string(round);
    record.resize(32, '.');
    return record;
}

int Rounds(const std::string& name, const std::string& id, int rounds, bool hang) {
    std::uint64_t bufferSize = 0;
    auto pipe = DataInputOutputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(),
                                            std::make_unique<ByteDataOutputDefaultProtocol>(), false, bufferSize,
                                            std::chrono::seconds(60));
    for (int round = 0; round < rounds; ++round) {
        const std::string record = Record(id, round);
        if (pipe->Write(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()) != record.size())
            return 1;
        std::string answer(record.size(), '\0');
        if (pipe->Read(reinterpret_cast<std::uint8_t*>(&answer[0]), answer.size()) != answer.size())
            return 2;
        if (std::string(answer.rbegin(), answer.rend()) != record)
            return 3;
    }
    if (!hang)
        return 0;
    std::fclose(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 6;
}

} // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
#if defined(_WIN32)
    // The tests compare the output byte for byte: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "write")
            return Write(args[1], args[2]);
        if (args.size() == 3 && args[0] == "write-and-hang")
            return WriteAndHang(args[1], std::strtoull(args[2].c_str(), nullptr, 10));
        if (args.size() == 2 && args[0] == "serve-and-hang")
            return ServeAndHang(args[1]);
        if (args.size() == 3 && args[0] == "read")
            return Read(args[1], std::strtoull(args[2].c_str(), nullptr, 10));
        if (args.size() == 1 && args[0] == "std-echo-counts")
            return StdEchoCounts();
        if (args.size() == 1 && args[0] == "std-no-input")
            return StdNoInput();
        if (args.size() == 2 && args[0] == "std-close-output")
            return StdCloseOutput(args[1]);
        if (args.size() == 1 && args[0] == "std-copy")
            return StdCopy();
        if (args.size() == 2 && args[0] == "std-read-timeout")
            return StdReadTimeout(args[1]);
        if ((args.size() == 4 || (args.size() == 5 && args[4] == "hang")) && args[0] == "rounds")
            return Rounds(args[1], args[2], std::atoi(args[3].c_str()), args.size() == 5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pipe_peer: %s\n", e.what());
        return 4;
    }
    std::fprintf(stderr, "pipe_peer: bad arguments\n");
    return 5;
}
