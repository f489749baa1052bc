#pragma once

#include <Basalt/ioPath.h>
#include <OrvaneIO/IDataInput.h>

#include <boost/intrusive_ptr.hpp>

namespace Orvane {
namespace Core {

// Reads a file through the C runtime's buffered stream, with 64-bit offsets.
// The size is measured once, at open; a stream that cannot seek (a FIFO, a
// terminal, /proc/self/fd of a pipe) has no size to measure and reports 0,
// and is read from where it stands. Read returns fewer bytes than asked at
// the end of the file (or on a read error) and 0 when nothing is left.
// GetPosition is the offset last set plus the bytes read since. SetPosition
// past the end is accepted, whatever the offset, and the next Read returns
// 0 (an offset the file system refuses counts as past the end). Only Create
// throws: IOException with TagFilename (UTF-8), TagDescription "Can not open
// file for reading", TagDetails (the system's error text) and TagCallStack
// when the file cannot be opened or is a folder.
class ORVANEIO_API DataInputFile : public virtual IDataInput {
public:
    static boost::intrusive_ptr<IDataInput> Create(const ioPath& path);

protected:
    DataInputFile();
    ~DataInputFile() override;
};

} // namespace Core
} // namespace Orvane
