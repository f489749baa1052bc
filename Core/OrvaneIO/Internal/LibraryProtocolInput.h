#pragma once

// Offered by the library's own inputs that read through a protocol (the
// pipes): whether Read is one of the library's own protocols over ReadRaw,
// so that a reader taking single ReadRaw transfers instead gets the same
// bytes. An input made with a caller's protocol says no: its Read may do
// anything, and the caller is promised that it is used.

namespace Orvane {
namespace Core {

class LibraryProtocolInput {
public:
    virtual bool ReadsThroughLibraryProtocol() const = 0;

protected:
    ~LibraryProtocolInput() = default;
};

} // namespace Core
} // namespace Orvane
