#pragma once

#include <OrvaneIO/IDataOutput.h>

#include <boost/intrusive_ptr.hpp>

namespace Orvane {
namespace Core {

// A path where an output is expected, with no data: Write writes nothing and
// returns 0, size and position are 0, SetPosition and SetSize are ignored.
// Never touches the file system and never throws.
class ORVANEIO_API DataOutputFF : public virtual IDataOutput {
public:
    static boost::intrusive_ptr<IDataOutput> Create(const ioPath& path);

protected:
    DataOutputFF();
    ~DataOutputFF() override;
};

} // namespace Core
} // namespace Orvane
