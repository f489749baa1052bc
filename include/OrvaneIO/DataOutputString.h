#pragma once

#include <OrvaneIO/IDataOutput.h>

#include <boost/intrusive_ptr.hpp>

#include <string>

namespace Orvane {
namespace Core {

// Writes into a std::string that the caller keeps alive, in place, starting
// at position 0 over whatever it holds. Write always writes everything,
// growing the string as needed, and returns the size; SetSize cuts or
// zero-extends the string (the position follows a cut); SetPosition past the
// size throws IOException with IOException::TagSeek. If the string cannot
// grow, its own exception (std::length_error, std::bad_alloc) passes through
// with the string and the position unchanged.
class ORVANEIO_API DataOutputString : public virtual IDataOutput {
public:
    // A stream over `*data`, which must outlive it. Throws nothing of its own.
    static boost::intrusive_ptr<IDataOutput> Create(std::string* data);

protected:
    DataOutputString();
    ~DataOutputString() override;
};

} // namespace Core
} // namespace Orvane
