// A CommunicationChannel with a reader thread, seen as whole messages: the
// channel's listener queues the length of each message as it becomes
// pending, and Next reads exactly that many bytes. The listener may hear of
// the next message before Next has taken the length of the one it read, so
// each Next takes the oldest length, never the latest.
#pragma once

#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/IByteDataOutput.h>
#include <OrvaneIO/IDataChannel.h>
#include <OrvaneIO/INotifyingByteDataInput.h>

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Orvane::Tool {

class GatedInput;

class MessageChannel : private Core::IByteDataInputListener {
public:
    // `input` should deliver whole requests (a pipe with a Default protocol).
    MessageChannel(boost::intrusive_ptr<Core::IByteDataInput> input,
                   boost::intrusive_ptr<Core::IByteDataOutput> output);
    // Stops and joins the reader thread; an unread message is dropped.
    ~MessageChannel() override;
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Waits for the next message and puts it in `message`. False once the
    // peer has ended the stream or the input has ended. One thread at a time.
    bool Next(std::vector<std::uint8_t>& message);

    // Sends one message of 1 byte or more; false when the output took less
    // (its reader has gone). Exceptions of the output pass through.
    bool Send(const std::uint8_t* data, std::uint64_t size);

    // Sends the zero-length frame that ends the stream.
    void End();

    // Ends a Next that waits, from any thread (the input is cancelled).
    void Cancel();

    // Once Next has returned false: true when the peer ended its stream with
    // the zero-length frame, false when the input ended, broke, or was
    // cancelled first (a frame cut short among them).
    bool EndedByPeer() const;

    // How many messages the listener has been told of.
    std::uint64_t Announced() const { return announcedCount.load(); }

private:
    void OnDataAvailable(std::uint64_t size) override;
    // The length of the oldest message not yet taken by Next.
    std::uint64_t TakeAnnouncedSize();

    boost::intrusive_ptr<GatedInput> gate;
    boost::intrusive_ptr<Core::IDataChannel> channel;
    // At most two: the message being read and the one published after it.
    std::mutex sizesMutex;
    std::deque<std::uint64_t> announcedSizes;
    std::atomic<std::uint64_t> announcedCount{0};
    // Where each message is read first, so that most come whole in one Read
    // (straight into it, when the reader hands over in place).
    std::unique_ptr<std::uint8_t[]> firstRead;
};

} // namespace Orvane::Tool
