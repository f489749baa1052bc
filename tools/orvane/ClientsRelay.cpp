/*
 * Serves one named pipe to a fixed number of clients, with a reader thread for each and the
 * calling thread as the sender. Clients are accepted one by one, and their readers copy messages
 * to standard output from that moment, taking turns under a mutex. Once the last has come,
 * standard input is sent to all that still take it. The readers are then joined, and only after
 * that are the outcomes judged and reported.
 */
#include "ClientsRelay.h"

#include "Cli.h"
#include "MessageChannel.h"
#include "PipeEnds.h"
#include "StdStreams.h"
#include "SystemTools.h"
#include "ToolLog.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::Tool {
namespace {

// Kept behind a unique_ptr, because the reader thread holds a plain pointer to it that must stay
// valid when the owner is moved into the vector.
struct Client {
    explicit Client(const boost::intrusive_ptr<Core::IByteDataInputOutput>& pipe) : channel(pipe, pipe) {}

    MessageChannel channel;
    std::thread reader;
    // Set by the reader as its last step and looked at after the join.
    bool endedByPeer = false;
    // Sending stops at the first message it did not take.
    bool sending = true;
    std::string problem;
};

} // namespace

int RunClientsRelay(const std::string& name, std::uint32_t clients, double waitSeconds, FrameRelayOptions options) {
    PipeClients served = ServePipeClients(name, clients);
    StdStreams stdio = OpenStdStreams();
    // One message at a time on standard output, whichever client sent it.
    std::mutex outputMutex;
    std::string outputProblem;

    std::vector<std::unique_ptr<Client>> all;
    // No push may fail once a client's reader runs.
    all.reserve(clients);
    // Cancel comes before join so that a reader waiting in Next is released. A std::thread
    // destroyed while still joinable would terminate the program.
    const auto stopReaders = [&] {
        for (const std::unique_ptr<Client>& client : all) {
            client->channel.Cancel();
            client->reader.join();
        }
    };
    try {
        while (all.size() < clients) {
            auto client = std::make_unique<Client>(AcceptPipeClient(served, name, waitSeconds));
            Client* const reading = client.get();
            client->reader = std::thread([&outputMutex, &outputProblem, &stdio, options, reading] {
                std::vector<std::uint8_t> message;
                for (;;) {
                    try {
                        if (!reading->channel.Next(message))
                            break;
                    } catch (const std::exception& error) {
                        reading->problem = "receiving failed: " + ErrorText(error);
                        break;
                    }
                    // Locked only once a message is in hand, so a client that is silent does not
                    // hold up the output of the others.
                    std::lock_guard<std::mutex> lock(outputMutex);
                    // After an output failure the reader goes on taking messages and drops them,
                    // so it still reaches the end of the stream and can record how it ended.
                    if (!outputProblem.empty())
                        continue;
                    try {
                        if (!WriteMessage(stdio, message, options))
                            outputProblem = "standard output was closed";
                    } catch (const std::exception& error) {
                        outputProblem = "writing standard output failed: " + StdOutputErrorText(error);
                    }
                }
                reading->endedByPeer = reading->channel.EndedByPeer();
            });
            all.push_back(std::move(client));
        }
    } catch (...) {
        // Accepting a later client can fail while earlier readers run; they use locals of this
        // function by reference and must be joined before it is left.
        stopReaders();
        throw;
    }

    std::uint64_t sent = 0;
    std::string inputProblem;
    // Returns false once no client took the message. The counter rises after the loop, so a client
    // that refuses the fourth message is reported as gone after 3.
    const auto send = [&](const std::vector<std::uint8_t>& message) {
        bool anyTook = false;
        for (const std::unique_ptr<Client>& client : all) {
            if (!client->sending)
                continue;
            client->sending = client->channel.Send(message.data(), message.size());
            if (!client->sending)
                client->problem = "it closed the pipe after " + std::to_string(sent) + " messages";
            anyTook = anyTook || client->sending;
        }
        ++sent;
        return anyTook;
    };
    try {
        SendInput(stdio, options, send);
        for (const std::unique_ptr<Client>& client : all)
            if (client->sending)
                client->channel.End();
    } catch (const std::exception& error) {
        inputProblem = "sending failed: " + ErrorText(error);
        // Nothing more will be sent; a client that has gone must not keep
        // the relay waiting.
        for (const std::unique_ptr<Client>& client : all)
            client->channel.Cancel();
    }
    for (const std::unique_ptr<Client>& client : all)
        client->reader.join();
    EndSharedStandardOutput();
    stdio.output.reset();

    bool clean = inputProblem.empty() && outputProblem.empty();
    for (std::size_t i = 0; i < all.size(); ++i) {
        Client& client = *all[i];
        // Blamed on the client only if nothing else is known about it and the input did not fail:
        // after such a failure the relay cancelled the channels itself, so a missing end proves
        // nothing.
        if (client.problem.empty() && !client.endedByPeer && inputProblem.empty())
            client.problem = "it went without ending its stream (its last message may have been cut short)";
        if (!client.problem.empty()) {
            Say("client " + std::to_string(i + 1) + ": " + client.problem);
            clean = false;
        }
    }
    for (const std::string* problem : {&inputProblem, &outputProblem})
        if (!problem->empty())
            Say(*problem);
    return clean ? 0 : 1;
}

} // namespace Orvane::Tool
