#pragma once

#include <Basalt/ioPath.h>
#include <OrvaneIO/IDataInput.h>

#include <boost/intrusive_ptr.hpp>

namespace Orvane {
namespace Core {

// Reads a file through the C runtime's buffered stream, with 64-bit offsets.
// The size is measured once, at open. Read returns fewer bytes than asked
// at the end of the file (or on a read error) and 0 when nothing is left;
// SetPosition past the end is accepted and the next Read returns 0. Only
// Create throws: IOException with TagFilename (UTF-8), TagDescription "Can
// not open file for reading", TagDetails (the system's error text) and
// TagCallStack when the file cannot be opened.
class ORVANEIO_API DataInputFile : public virtual IDataInput {
public:
    static boost::intrusive_ptr<IDataInput> Create(const ioPath& path);

protected:
    DataInputFile();
    ~DataInputFile() override;
};

} // namespace Core
} // namespace Orvane
