#pragma once

#include <OrvaneIO/IDataInput.h>

#include <boost/intrusive_ptr.hpp>

namespace Orvane {
namespace Core {

// A path where an input is expected, with no data: Read returns 0, size and
// position are 0, SetPosition is ignored. Never touches the file system and
// never throws.
class ORVANEIO_API DataInputFF : public virtual IDataInput {
public:
    static boost::intrusive_ptr<IDataInput> Create(const ioPath& path);

protected:
    DataInputFF();
    ~DataInputFF() override;
};

} // namespace Core
} // namespace Orvane
