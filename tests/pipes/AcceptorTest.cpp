// One pipe name served to several clients at once: each accepted client is
// a pipe of its own, clients wait for the server while it is busy, and the
// accept's waits end by time-out or Cancel.
#include "support/ChildProcess.h"
#include "support/PipeTestSupport.h"
#include "support/WaitHandle.h"

#include <OrvaneIO/OrvaneIO.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Core;
using namespace OrvaneTest;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Many processes start at once, under Wine too.
constexpr seconds Slow{60};

boost::intrusive_ptr<IByteDataInputOutput> Client(const std::string& name) {
    std::uint64_t bufferSize = 0;
    return DataInputOutputPipe::Create(name, std::make_unique<ByteDataInputDefaultProtocol>(),
                                       std::make_unique<ByteDataOutputDefaultProtocol>(), false, bufferSize);
}

boost::intrusive_ptr<IByteDataInputOutput> AcceptWhole(PipeAcceptor& acceptor, milliseconds timeout = Soon) {
    return acceptor.Accept(std::make_unique<ByteDataInputDefaultProtocol>(),
                           std::make_unique<ByteDataOutputDefaultProtocol>(), timeout);
}

// What the pipe peer's client `id` sends in `round`.
std::string Record(const std::string& id, int round) {
    std::string record = "client " + id + " round " + std::to_string(round);
    record.resize(32, '.');
    return record;
}

// Answers each record of the client reversed, as the peer expects, until
// its data ends; gives the records. `pause` is called before each answer.
template <class Pause>
std::vector<std::string> ServeRounds(IByteDataInputOutput& pipe, Pause pause) {
    std::vector<std::string> records;
    for (;;) {
        const std::string record = ReadText(pipe, 32);
        if (record.size() != 32)
            return records;
        records.push_back(record);
        pause(records);
        if (WriteText(pipe, std::string(record.rbegin(), record.rend())) != 32)
            return records;
    }
}

std::string TwoDigits(int number) {
    return std::string(1, static_cast<char>('0' + number / 10)) + static_cast<char>('0' + number % 10);
}

TEST(PipeAcceptor, ClientsAtOnceEachGetTheirOwnAnswersAndAKilledOneEndsOnlyItsPipe) {
    constexpr int kClients = 32;
    constexpr int kRounds = 40;
    constexpr int kKilled = 13;
    const std::string name = UniquePipeName("acceptor-many");
    auto acceptor = PipeAcceptor::Create(name, kClients);
    // The others wait half way for their answer until the one is killed.
    std::promise<void> killed;
    const std::shared_future<void> afterKill = killed.get_future().share();
    const auto halfWay = [&](const std::vector<std::string>& records) {
        if (records.size() == kRounds / 2 && records[0].substr(7, 2) != TwoDigits(kKilled))
            afterKill.wait_for(Slow);
    };
    // Before the clients: their pipes end when the clients go.
    std::vector<std::future<std::vector<std::string>>> served;
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < kClients; ++i) {
        ChildProcess::Options options;
        std::vector<std::string> arguments = {"rounds", name, TwoDigits(i), std::to_string(kRounds)};
        if (i == kKilled) {
            // One round, then it closes its standard output and waits.
            arguments[3] = "1";
            arguments.push_back("hang");
            options.pipeStdout = true;
        }
        clients.push_back(std::make_unique<ChildProcess>(PipePeerPath(), arguments, options));
    }
    for (int i = 0; i < kClients; ++i) {
        auto pipe = AcceptWhole(*acceptor, Slow);
        ASSERT_TRUE(pipe);
        served.push_back(Async([pipe, halfWay] { return ServeRounds(*pipe, halfWay); }));
    }
    clients[kKilled]->ReadStdoutToEnd(Slow);
    clients[kKilled]->Kill();
    killed.set_value();
    for (int i = 0; i < kClients; ++i) {
        if (i != kKilled) {
            EXPECT_EQ(clients[i]->Wait(Slow), 0) << "client " << i;
        }
    }
    // Each pipe carried one client's records, every one of them, in order.
    std::set<std::string> ids;
    for (auto& serving : served) {
        ASSERT_EQ(serving.wait_for(Slow), std::future_status::ready);
        const std::vector<std::string> records = serving.get();
        ASSERT_FALSE(records.empty());
        const std::string id = records[0].substr(7, 2);
        ids.insert(id);
        ASSERT_EQ(records.size(), id == TwoDigits(kKilled) ? 1u : static_cast<std::size_t>(kRounds)) << id;
        for (std::size_t round = 0; round < records.size(); ++round)
            EXPECT_EQ(records[round], Record(id, static_cast<int>(round)));
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kClients));
}

TEST(PipeAcceptor, AnAcceptTimesOutWithoutAClientThenTakesOneThatComes) {
    const std::string name = UniquePipeName("acceptor-timeout");
    auto acceptor = PipeAcceptor::Create(name);
    EXPECT_THROW(acceptor->Accept(milliseconds(100)), TimeoutException);
    auto accepting = Async([&] { return AcceptWhole(*acceptor); });
    ASSERT_TRUE(StillWaiting(accepting));
    auto client = Client(name);
    ASSERT_TRUE(Finishes(accepting));
    auto server = accepting.get();
    ASSERT_TRUE(server);
    WriteText(*client, "after the time-out");
    EXPECT_EQ(ReadText(*server, 18), "after the time-out");
}

// One Cancel ends one Accept, the one that waits or else the next to wait,
// and never keeps a client that waits from being taken.
TEST(PipeAcceptor, CancelEndsOneAcceptFromAnotherThread) {
    struct Case {
        const char* what;
        bool cancelFirst;
        bool clientWaits;
    };
    const Case cases[] = {
        {"a Cancel while Accept waits", false, false},
        {"a Cancel before Accept", true, false},
        {"a Cancel before Accept, with a client waiting", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniquePipeName("acceptor-cancel");
        auto acceptor = PipeAcceptor::Create(name);
        boost::intrusive_ptr<IByteDataInputOutput> waiting;
        if (c.clientWaits)
            waiting = Client(name);
        if (c.cancelFirst)
            acceptor->Cancel();
        auto accepting = Async([&] { return acceptor->Accept(Soon); });
        if (!c.cancelFirst) {
            ASSERT_TRUE(StillWaiting(accepting));
            acceptor->Cancel();
        }
        ASSERT_TRUE(Finishes(accepting));
        EXPECT_EQ(accepting.get() != nullptr, c.clientWaits);
        // The Cancel not used up by the client ends the next wait instead.
        if (c.clientWaits) {
            EXPECT_FALSE(acceptor->Accept(Soon));
        }
        auto client = Client(name);
        EXPECT_TRUE(acceptor->Accept(Soon));
    }
}

// Wine makes a second first instance of a name one more instance when the
// open modes agree (docs/windows-toolchain.md).
bool UnderWine() {
#if defined(_WIN32)
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

TEST(PipeAcceptor, TheWaitHandleIsSignalledWhileAClientWaitsAndOnlyThen) {
    const std::string name = UniquePipeName("acceptor-waitable");
    auto acceptor = PipeAcceptor::Create(name);
    const NativeHandle ready = acceptor->GetWaitHandle();
    ASSERT_NE(ready, kNoNativeHandle);
    EXPECT_EQ(acceptor->GetWaitHandle(), ready);
    EXPECT_FALSE(Signalled(ready));
    EXPECT_FALSE(acceptor->TryAccept());

    auto first = Client(name);
    auto second = Client(name);
    EXPECT_TRUE(SignalledWithin(ready, Soon));
    auto one = acceptor->TryAccept();
    ASSERT_TRUE(one);
    EXPECT_TRUE(Signalled(ready)) << "a second client still waits";
    auto two = acceptor->TryAccept();
    ASSERT_TRUE(two);
    EXPECT_FALSE(Signalled(ready));
    EXPECT_FALSE(acceptor->TryAccept());
    // Data on an accepted client is that pipe's business only.
    WriteText(*first, "f");
    WriteText(*second, "s");
    const std::set<std::string> got = {ReadText(*one, 1), ReadText(*two, 1)};
    EXPECT_EQ(got, (std::set<std::string>{"f", "s"}));
    EXPECT_FALSE(Signalled(ready));
    auto third = Client(name);
    EXPECT_TRUE(SignalledWithin(ready, Soon));
    EXPECT_TRUE(acceptor->TryAcceptPipes());
    EXPECT_FALSE(Signalled(ready));
}

// One thread serves the acceptor and the channel of each client it takes,
// watching all their handles: clients come while others talk, each gets
// its own answers, and each one's end reaches only its own channel.
TEST(PipeAcceptor, OneThreadServesTheAcceptorAndTheChannelsOfItsClients) {
    constexpr int kClients = 3;
    const std::string name = UniquePipeName("acceptor-loop");
    auto acceptor = PipeAcceptor::Create(name);
    std::vector<std::future<bool>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(Async([name, i] {
            auto pipe = Client(name);
            auto channel = CommunicationChannel::Create(pipe, pipe, true);
            const std::string hello = "hello from " + std::to_string(i);
            channel->Write(Bytes(hello), hello.size());
            std::uint8_t buffer[64];
            const std::uint64_t got = channel->Read(buffer, sizeof buffer);
            channel->Write(nullptr, 0);
            return std::string(reinterpret_cast<char*>(buffer), got) == "got " + hello &&
                   channel->Read(buffer, sizeof buffer) == 0;
        }));
    }
    std::vector<boost::intrusive_ptr<IDataChannel>> open;
    int ended = 0;
    std::uint8_t buffer[64];
    const auto deadline = std::chrono::steady_clock::now() + Slow;
    while (ended < kClients && std::chrono::steady_clock::now() < deadline) {
        std::vector<NativeHandle> handles = {acceptor->GetWaitHandle()};
        for (const auto& channel : open)
            handles.push_back(CommunicationChannel::WaitHandleOf(*channel));
        const int ready = WaitForAny(handles, milliseconds(1000));
        if (ready == 0) {
            while (auto client = acceptor->TryAccept())
                open.push_back(CommunicationChannel::Create(client, client, true));
            continue;
        }
        if (ready < 0)
            continue;
        IDataChannel& channel = *open[static_cast<std::size_t>(ready - 1)];
        std::uint64_t count = 0;
        TryReadResult result;
        while ((result = CommunicationChannel::TryRead(channel, buffer, sizeof buffer, count)) == TryReadResult::Read) {
            const std::string answer = "got " + std::string(reinterpret_cast<char*>(buffer), count);
            channel.Write(Bytes(answer), answer.size());
        }
        if (result == TryReadResult::Ended) {
            channel.Write(nullptr, 0);
            open.erase(open.begin() + (ready - 1));
            ++ended;
        }
    }
    EXPECT_EQ(ended, kClients);
    for (auto& client : clients) {
        ASSERT_TRUE(Finishes(client));
        EXPECT_TRUE(client.get());
    }
}

// An accepted pipe's input goes into an event loop as any pipe's does,
// also when the loop first asks for the handle after a read that found its
// data there: the next data the client writes signals it.
TEST(PipeAcceptor, AnAcceptedPipesInputServesAnEventLoop) {
    const std::string name = UniquePipeName("acceptor-input-loop");
    auto acceptor = PipeAcceptor::Create(name);
    auto client = Client(name);
    auto served = acceptor->Accept(Soon);
    ASSERT_TRUE(served);
    WriteText(*client, "first");
    EXPECT_EQ(ReadText(*served, 5), "first");
    const NativeHandle readable = DataInputPipe::WaitHandleOf(*served);
    ASSERT_NE(readable, kNoNativeHandle);
    WriteText(*client, "next");
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + Soon;
    while (got.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        if (!SignalledWithin(readable, milliseconds(1000)))
            continue;
        std::uint8_t buffer[16];
        std::uint64_t count = 0;
        while (DataInputPipe::TryRead(*served, buffer, sizeof buffer, count) == TryReadResult::Read)
            got.append(reinterpret_cast<char*>(buffer), count);
    }
    EXPECT_EQ(got, "next");
}

// Any thread may accept, and may end after: the instances it made in place
// of the clients it took still take the next clients (Windows aborts the
// connects a thread started when it ends).
TEST(PipeAcceptor, AThreadThatAcceptedMayEnd) {
    const std::string name = UniquePipeName("acceptor-thread");
    auto acceptor = PipeAcceptor::Create(name, 2);
    std::vector<boost::intrusive_ptr<IByteDataInputOutput>> clients, served;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(Client(name));
        std::thread([&] { served.push_back(acceptor->Accept(Soon)); }).join();
        ASSERT_TRUE(served.back());
    }
    EXPECT_FALSE(acceptor->TryAccept());
    EXPECT_FALSE(Signalled(acceptor->GetWaitHandle()));
    for (int i = 0; i < 2; ++i)
        clients.push_back(Client(name));
    EXPECT_TRUE(SignalledWithin(acceptor->GetWaitHandle(), Soon));
    for (int i = 0; i < 2; ++i) {
        served.push_back(acceptor->TryAccept());
        EXPECT_TRUE(served.back()) << i;
    }
    EXPECT_FALSE(Signalled(acceptor->GetWaitHandle()));
    WriteText(*clients[2], "third");
    WriteText(*clients[3], "forth");
    const std::set<std::string> got = {ReadText(*served[2], 5), ReadText(*served[3], 5)};
    EXPECT_EQ(got, (std::set<std::string>{"third", "forth"}));
}

// Clients that come while the server is busy with another wait for it
// without finding the pipe busy, up to the backlog.
TEST(PipeAcceptor, BacklogClientsGetInWhileTheServerIsBusyAndOneMoreFindsItBusy) {
    const std::string name = UniquePipeName("acceptor-backlog");
    auto acceptor = PipeAcceptor::Create(name, 3);
    auto first = Client(name);
    auto served = AcceptWhole(*acceptor);
    ASSERT_TRUE(served);
    std::vector<boost::intrusive_ptr<IByteDataInputOutput>> waiting;
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_THROW(waiting.push_back(Client(name))) << "client " << i << ": " << GetLastPipeError().code;
    WriteText(*first, "busy");
    EXPECT_EQ(ReadText(*served, 4), "busy");
    EXPECT_THROW(Client(name), IOException);
    EXPECT_EQ(GetLastPipeError().code, 231u);
    // Taking one makes room for one more.
    auto next = AcceptWhole(*acceptor);
    ASSERT_TRUE(next);
    EXPECT_NO_THROW(waiting.push_back(Client(name))) << GetLastPipeError().code;
}

// Each client's channel talks with the server's channel over that client,
// whether the server took it as one duplex pipe or as an input and an output.
TEST(PipeAcceptor, AChannelRunsOverEachAcceptedClient) {
    for (const bool asPipes : {false, true}) {
        SCOPED_TRACE(asPipes ? "input and output pipes" : "a duplex pipe");
        const std::string name = UniquePipeName("acceptor-channel");
        auto acceptor = PipeAcceptor::Create(name);
        std::vector<boost::intrusive_ptr<IDataChannel>> clients, servers;
        for (int i = 0; i < 2; ++i) {
            auto pipe = Client(name);
            clients.push_back(CommunicationChannel::Create(pipe, pipe, true));
            if (asPipes) {
                PipeAcceptor::Pipes pipes = acceptor->AcceptPipes(Soon);
                ASSERT_TRUE(pipes);
                servers.push_back(CommunicationChannel::Create(pipes.input, pipes.output, true));
            } else {
                auto accepted = AcceptWhole(*acceptor);
                ASSERT_TRUE(accepted);
                servers.push_back(CommunicationChannel::Create(accepted, accepted, true));
            }
        }
        for (int i = 0; i < 2; ++i) {
            const std::string text = "from client " + std::to_string(i);
            clients[i]->Write(Bytes(text), text.size());
        }
        // Each server channel answers the client it serves, whichever it is.
        for (auto& server : servers) {
            auto answering = Async([&] {
                std::uint8_t buffer[64];
                const std::uint64_t got = server->Read(buffer, sizeof buffer);
                const std::string answer = "to " + std::string(reinterpret_cast<char*>(buffer), got);
                server->Write(Bytes(answer), answer.size());
                return got;
            });
            ASSERT_TRUE(Finishes(answering));
            EXPECT_GT(answering.get(), 0u);
        }
        for (int i = 0; i < 2; ++i) {
            std::uint8_t buffer[64];
            auto reading = Async([&] { return clients[i]->Read(buffer, sizeof buffer); });
            ASSERT_TRUE(Finishes(reading));
            const std::uint64_t got = reading.get();
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "to from client " + std::to_string(i));
            clients[i]->Write(nullptr, 0);
        }
        // The end of one client's stream reaches only its own server channel.
        for (auto& server : servers) {
            std::uint8_t buffer[8];
            auto reading = Async([&] { return server->Read(buffer, sizeof buffer); });
            ASSERT_TRUE(Finishes(reading));
            EXPECT_EQ(reading.get(), 0u);
        }
    }
}

// A name served by an acceptor is taken: neither another acceptor nor a
// one-client server end gets it, and once the acceptor has gone it is free.
TEST(PipeAcceptor, TheNameIsItsOwnWhileItLives) {
    const std::string name = UniquePipeName("acceptor-name");
    auto acceptor = PipeAcceptor::Create(name);
    auto client = Client(name);
    auto accepted = acceptor->TryAccept();
    ASSERT_TRUE(accepted);
    if (!UnderWine()) {
        EXPECT_THROW(PipeAcceptor::Create(name), IOException);
    }
    EXPECT_THROW(DataInputPipe::Create(name, true), IOException);
    acceptor.reset();
    // The accepted client goes on without the acceptor.
    WriteText(*accepted, "still here");
    EXPECT_EQ(ReadText(*client, 10), "still here");
    EXPECT_NO_THROW(PipeAcceptor::Create(name));
}

} // namespace
