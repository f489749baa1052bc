#pragma once

#include <OrvaneIO/IDataInput.h>

#include <boost/intrusive_ptr.hpp>

#include <string>

namespace Orvane {
namespace Core {

// Reads a std::string that the caller keeps alive; nothing is copied. The
// size is the string's length at each call, so the stream follows what the
// caller appends. A string shortened below the position reads as ended
// (Read returns 0) until the position is set again. SetPosition past the
// size throws IOException with IOException::TagSeek and leaves the position.
class ORVANEIO_API DataInputString : public virtual IDataInput {
public:
    // A stream over `*data`, which must outlive it. Throws nothing of its own.
    static boost::intrusive_ptr<IDataInput> Create(const std::string* data);

protected:
    DataInputString();
    ~DataInputString() override;
};

} // namespace Core
} // namespace Orvane
