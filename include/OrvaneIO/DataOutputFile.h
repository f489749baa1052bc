#pragma once

#include <Basalt/ioPath.h>
#include <OrvaneIO/IDataOutput.h>

#include <boost/intrusive_ptr.hpp>

namespace Orvane {
namespace Core {

// Writes a file through the C runtime's buffered stream, with 64-bit
// offsets. Create makes the missing folders of the path, then creates the
// file or empties an existing one. Each Write is flushed before it returns
// and returns its whole size; a Write of any size that cannot be written
// whole throws. GetSize is the file's current length: the furthest byte
// written or the size last set. SetSize cuts the file or extends it with
// zero bytes; a position beyond the new end moves to it. SetPosition past
// the end is accepted; a later Write leaves a gap that reads as zeros. A
// failed open (a folder too), seek, write, flush or resize throws
// IOException whose TagDescription is the system's error text. After a
// failed Write the stream stays usable: part of the bytes may be in the
// file, and the position has moved by what the runtime accepted.
class ORVANEIO_API DataOutputFile : public virtual IDataOutput {
public:
    static boost::intrusive_ptr<IDataOutput> Create(const ioPath& path);

protected:
    DataOutputFile();
    ~DataOutputFile() override;
};

} // namespace Core
} // namespace Orvane
