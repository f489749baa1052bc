// An input whose reads wait until it is opened. A channel starts reading
// (and may announce a message) the moment it is created, before its user
// can set a listener; putting the channel over a closed gate and opening it
// once the listener is set makes sure that no message goes unannounced.
#pragma once

#include <OrvaneIO/IByteDataInput.h>
#include <OrvaneIO/RefCounted.h>

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Orvane::Tool {

class GatedInput final : public Core::RefCounted<Core::IByteDataInput> {
public:
    explicit GatedInput(boost::intrusive_ptr<Core::IByteDataInput> inner);

    // Lets reads through.
    void Open();

    // Waits until the gate opens (0 when it was cancelled first), then reads
    // from the inner input.
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override;

    // Ends a read waiting at the gate, and cancels the inner input.
    void Cancel() override;

    // True once a read gave nothing or threw: the input ended (or was
    // cancelled) under its reader. A channel that ends on the peer's
    // zero-length frame stops reading before that.
    bool Cut() const { return cut.load(); }

private:
    ~GatedInput() override = default;

    boost::intrusive_ptr<Core::IByteDataInput> inner;
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool cancelled = false;
    std::atomic<bool> cut{false};
};

} // namespace Orvane::Tool
