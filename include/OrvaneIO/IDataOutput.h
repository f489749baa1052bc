#pragma once

#include <Basalt/Lock.h>
#include <Basalt/ioPath.h>
#include <OrvaneIO/IByteDataOutput.h>

#include <cstdint>

namespace Orvane {
namespace Core {

// A random-access output: a byte sink with a path, a size and a position.
// Its lock is for callers that share the stream between threads; the library
// never takes it.
class ORVANEIO_API IDataOutput : public virtual IByteDataOutput,
                                 public virtual IRefCountable,
                                 public virtual ILockable {
public:
    // The path the stream was created with; empty for strings.
    virtual const ioPath& GetPath() = 0;
    // The bytes the stream holds.
    virtual std::uint64_t GetSize() = 0;
    // Asks for a new size; what the stream does with it depends on the stream.
    virtual void SetSize(std::uint64_t size) = 0;
    // Where the next Write starts.
    virtual std::uint64_t GetPosition() = 0;
    // Where the next Write starts. Whether a position past the size is
    // refused (IOException with IOException::TagSeek) depends on the stream.
    virtual void SetPosition(std::uint64_t position) = 0;

protected:
    IDataOutput();
    ~IDataOutput() override;
};

} // namespace Core
} // namespace Orvane
