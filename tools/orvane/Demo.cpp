// orvane demo: the typical exchange between two processes, told step by
// step. This process is A, the server; it starts a second copy of the tool
// as B, the client (orvane demo-peer, DemoPeer.cpp).
#include "ChildPrograms.h"
#include "Commands.h"
#include "DemoExchange.h"
#include "MessageChannel.h"
#include "PipeEnds.h"
#include "Progress.h"
#include "SystemTools.h"

#include <OrvaneIO/DataInputPipe.h>
#include <OrvaneIO/DataOutputPipe.h>
#include <OrvaneIO/IPCTools.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Orvane::Tool {
namespace {

using Demo::Step;

// B is given this long for the whole exchange before it is killed.
constexpr std::chrono::seconds kPeerDeadline{120};

// One byte is spelt out for the singular; other sizes go through FormatBytes.
std::string Size(std::uint64_t bytes) {
    return bytes == 1 ? "1 byte" : FormatBytes(static_cast<double>(bytes));
}

// Watches B. If B ends before the exchange is over, or outlives the
// deadline, A's pipes are cancelled (again and again, since a Cancel made
// while no transfer waits is forgotten) so that A is not left waiting for
// a peer that will never come.
class PeerWatch {
public:
    // `peer` is kept by reference and `cancel` runs on the watch's own thread, so whatever both
    // refer to must outlive the watch.
    PeerWatch(Core::Subprocess& peer, std::function<void()> cancel)
        : peer(peer), cancel(std::move(cancel)), thread([this] { Watch(); }) {}

    // Marking the exchange as over has to come first, or Watch could go on cancelling for ever and
    // the join would not return. The join can still last until B ends or the deadline has passed.
    ~PeerWatch() {
        ExchangeOver();
        if (thread.joinable())
            thread.join();
    }

    // From now on nothing is cancelled; A may release its pipes.
    void ExchangeOver() {
        // Taking the mutex waits out a cancel in progress, and Watch checks `over` under the same
        // mutex before the next one. That is what lets A reset its pipes after this call.
        std::lock_guard<std::mutex> guard(mutex);
        over = true;
    }

    // B's exit code once it has ended (the watch then stops).
    std::optional<int> Finish() {
        // The join makes it sound to read exitCode here, since the watch thread is its only
        // writer. It stays empty if B's end was not seen even after the kill.
        ExchangeOver();
        if (thread.joinable())
            thread.join();
        return exitCode;
    }

    bool TimedOut() const { return timedOut; }

private:
    // Works in two phases: it polls for B's end every 50 ms up to the deadline, then, unless B
    // exited with 0 in time, cancels A's pipes until the exchange is marked as over.
    void Watch() {
        const auto deadline = std::chrono::steady_clock::now() + kPeerDeadline;
        while (!exitCode) {
            exitCode = peer.Wait(std::chrono::milliseconds(50));
            if (!exitCode && std::chrono::steady_clock::now() >= deadline) {
                timedOut = true;
                peer.Kill();
                // Bounded, so that the watch gets on to the cancelling even if the killed process
                // is slow to go.
                exitCode = peer.Wait(std::chrono::seconds(10));
                break;
            }
        }
        // An empty exitCode does not compare equal to 0, so a B whose end was not seen also leads
        // to the cancelling.
        if (exitCode == 0 && !timedOut)
            return;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (over)
                    return;
                cancel();
            }
            // Sleeps outside the locked block, so ExchangeOver need not wait out the pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    Core::Subprocess& peer;
    std::function<void()> cancel;
    std::mutex mutex;
    bool over = false;
    std::optional<int> exitCode;
    std::atomic<bool> timedOut{false};
    // Declared last because members are initialised in this order: the thread starts running Watch
    // at once and uses the mutex, flags and callback above it.
    std::thread thread;
};

int RunDemo(const Arguments& arguments) {
    const std::uint64_t count = arguments.Count("--messages", Demo::kDefaultMessages);

    Step('A', "1. A generates two pipe names, one for each direction:");
    const std::string nameAB = Core::GeneratePipeName();
    const std::string nameBA = Core::GeneratePipeName();
    Step('A', "     A to B: " + nameAB);
    Step('A', "     B to A: " + nameBA);
    // Outlives the pipes, whose destructors remove the files themselves.
    ServerFiles serverFiles;
    boost::intrusive_ptr<Core::IByteDataOutputEx> output;
    boost::intrusive_ptr<Core::IByteDataInputEx> input;
    {
        // One scope covers creating both pipes and noting their files, so both are entered in
        // serverFiles before `held` is released.
        const InterruptsHeld held;
        output = Core::DataOutputPipe::Create(nameAB, true);
        AddServerFiles(nameAB, serverFiles);
        input = Core::DataInputPipe::Create(nameBA, true);
        AddServerFiles(nameBA, serverFiles);
    }
    Step('A', "1. A creates the server ends: an output pipe on A to B, an input pipe on B to A");

    // B is started only now, when both server ends exist, so the names it receives can already be
    // opened.
    const auto peer = StartProgram(ExecutablePath(), {"demo-peer", nameAB, nameBA, std::to_string(count)});
    Step('A', "2. A starts B (process " + std::to_string(peer->Id()) + ") and hands it both names on its command line");

    std::optional<MessageChannel> channel;
    channel.emplace(input, output);
    Step('A', "3. A builds its CommunicationChannel with a reader thread and a listener; the reader's");
    Step('A', "   first read waits until B's client end is there");

    // Declared after the pipes and the channel, so if an exception leaves the function the watch
    // is destroyed first and its callback cannot reach pipes that are gone.
    std::optional<PeerWatch> watch;
    watch.emplace(*peer, [&] {
        output->Cancel();
        input->Cancel();
    });

    // index lives outside the loop because the summary uses it: after a break it is the number of
    // completed round trips, and after a full run it equals count.
    std::uint64_t intact = 0, bytes = 0, index = 0;
    std::string problem;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> echo;
    for (; index < count; ++index) {
        const std::vector<std::uint8_t> message = Demo::MessageBytes(index, count);
        // Keeps the log short: with 300 messages it reports 1, 2, 50, 100 and so on up to 300.
        const bool told = index < 2 || index + 1 == count || (index + 1) % 50 == 0;
        if (index == 0)
            Step('A', "4. A writes message 1 (" + Size(message.size()) +
                          "): 8 bytes of length, then the bytes; the first write accepts B");
        // Each message waits for its echo before the next is sent, so the time measured is that of
        // round trips. A false result here can also come from the watch cancelling the pipes.
        if (!channel->Send(message.data(), message.size())) {
            problem = "B stopped reading at message " + std::to_string(index + 1);
            break;
        }
        if (!channel->Next(echo)) {
            problem = "B ended before echoing message " + std::to_string(index + 1);
            break;
        }
        // Counts damaged echoes too: this is traffic, while `intact` counts the matches.
        bytes += message.size();
        if (echo == message)
            ++intact;
        if (told)
            Step('A', "6. message " + std::to_string(index + 1) + "/" + std::to_string(count) + " (" +
                          Size(message.size()) + ") came back " + (echo == message ? "intact" : "DAMAGED"));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // After a broken exchange the closing frames are skipped and A goes straight to releasing its
    // pipes.
    if (problem.empty()) {
        channel->End();
        Step('A', "7. A ends its stream with a write of 0 bytes: the zero-length frame");
        if (channel->Next(echo))
            problem = "B sent more than the echoes";
        else
            Step('A', "7. A's reader thread has read B's zero-length frame and ended");
    }
    // Must precede the resets below, as the watch's callback uses output and input through
    // references and would otherwise call Cancel on an empty pointer.
    watch->ExchangeOver();
    // The channel goes before the pipes because its reader thread works on them.
    channel.reset();
    output.reset();
    input.reset();
    Step('A', "7. A releases its channel and pipes: its reader thread is joined and the pipes close");

    // Called after A's ends are released, so that B is not kept waiting on them while this waits
    // for B. The deadline still runs from the creation of the watch, not from here.
    const std::optional<int> peerExit = watch->Finish();
    const bool timedOut = watch->TimedOut();
    watch.reset();
    // A timeout replaces any earlier problem, since a stopped transfer is then probably just its
    // result. Otherwise the exit code is added to what is known, as in "B ended before echoing
    // message 5; B exited with 1".
    if (timedOut)
        problem = "B did not finish within " + std::to_string(kPeerDeadline.count()) + " s and was killed";
    else if (!peerExit || *peerExit != 0)
        problem += std::string(problem.empty() ? "" : "; ") + "B exited with " +
                   (peerExit ? std::to_string(*peerExit) : std::string("no code"));

    // Doubled because the bytes travel to B and back: 1000 bytes echoed in 0.5 s make 4000 bytes a
    // second.
    const double rate = seconds > 0 ? 2.0 * static_cast<double>(bytes) / seconds : 0;
    std::printf("\nsummary\n");
    // count - 1 cannot wrap, since Count accepts only positive numbers; it is the index of the
    // last message.
    std::printf("  messages:   %llu of %llu each way, 1 byte to %s\n", static_cast<unsigned long long>(index),
                static_cast<unsigned long long>(count), Size(Demo::MessageSize(count - 1, count)).c_str());
    std::printf("  bytes:      %s each way, %s in all\n", FormatBytes(static_cast<double>(bytes)).c_str(),
                FormatBytes(2.0 * static_cast<double>(bytes)).c_str());
    std::printf("  time:       %.3f s, %s/s through both pipes, %.0f round trips/s\n", seconds,
                FormatBytes(rate).c_str(), seconds > 0 ? static_cast<double>(index) / seconds : 0.0);
    std::printf("  intact:     %llu of %llu echoes equal what A sent; B checked each message (exit code %s)\n",
                static_cast<unsigned long long>(intact), static_cast<unsigned long long>(count),
                peerExit ? std::to_string(*peerExit).c_str() : "none");
    // A damaged echo sets no problem text and does not stop the loop, so the count of intact
    // echoes has to be checked as well.
    const bool ok = problem.empty() && intact == count;
    if (ok)
        std::printf("  result:     every message arrived intact\n");
    else
        std::printf("  result:     FAILED%s%s\n", problem.empty() ? "" : ": ", problem.c_str());
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace

// The deadline in the help text is taken from kPeerDeadline and follows it, whereas the default of
// 300 messages is plain text to be kept in step with Demo::kDefaultMessages by hand.
Command DemoCommand() {
    CommandSpec usage;
    usage.name = "demo";
    usage.summary = "run the typical exchange between two processes, step by step";
    usage.details = "This process (A) generates two pipe names, creates the server ends, and starts\n"
                    "a second copy of orvane (B) that opens the client ends. Each side builds a\n"
                    "CommunicationChannel with a reader thread and a listener. A sends messages of\n"
                    "growing size; B checks each against the bytes both sides derive from its index\n"
                    "and echoes it; A compares each echo with what it sent. A ends with the\n"
                    "zero-length frame, B answers with its own, both release their pipes. Every step\n"
                    "is printed as it happens, then a summary: messages, bytes, throughput, and\n"
                    "whether every message arrived intact.\n"
                    "\n"
                    "B is given " +
                    std::to_string(kPeerDeadline.count()) +
                    " s for the whole exchange (a large --messages count may need\n"
                    "more); past that it is killed and the demo fails.\n"
                    "\n"
                    "Exits with 0 when every message arrived intact, 1 otherwise.\n";
    usage.options = {{"--messages", "N", "how many messages each way (default 300)"}};
    return {usage, RunDemo};
}

} // namespace Orvane::Tool
