#pragma once

#include <Basalt/Lock.h>
#include <Basalt/ioPath.h>
#include <OrvaneIO/IByteDataInput.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// A random-access input: a byte source with a path, a size and a position.
// Its lock is for callers that share the stream between threads; the library
// never takes it.
class ORVANEIO_API IDataInput : public virtual IByteDataInput, public virtual IRefCountable, public virtual ILockable {
public:
    // The path the stream was created with; empty for memory and strings.
    virtual const ioPath& GetPath() = 0;
    // The bytes the stream holds, and where the next Read starts.
    virtual std::uint64_t GetSize() = 0;
    virtual std::uint64_t GetPosition() = 0;
    // Where the next Read starts. Whether a position past the size is
    // refused (IOException with IOException::TagSeek) depends on the stream.
    virtual void SetPosition(std::uint64_t position) = 0;

protected:
    IDataInput();
    ~IDataInput() override;
};

} // namespace Core
} // namespace Orvane
