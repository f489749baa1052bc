#pragma once

// String streams that own their string. A C caller has no std::string to
// lend, and the stream may outlive the handle that made it: a bit reader,
// bit writer or channel holds its own reference.

#include <OrvaneIO/DataInputString.h>
#include <OrvaneIO/DataOutputString.h>

#include "../Internal/ObjectModel.h"

#include <cstdint>
#include <string>

namespace Orvane {
namespace Core {
namespace CApi {

class OwnedStringInput final : public LockableObject<IDataInput> {
public:
    OwnedStringInput(const void* data, std::uint64_t size)
        : bytes(size ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string()),
          inner(DataInputString::Create(&bytes)) {}

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override { return inner->Read(buffer, size); }
    const ioPath& GetPath() override { return inner->GetPath(); }
    std::uint64_t GetSize() override { return inner->GetSize(); }
    std::uint64_t GetPosition() override { return inner->GetPosition(); }
    void SetPosition(std::uint64_t position) override { inner->SetPosition(position); }

private:
    // Before `inner`, which points into it.
    const std::string bytes;
    const boost::intrusive_ptr<IDataInput> inner;
};

class OwnedStringOutput final : public LockableObject<IDataOutput> {
public:
    OwnedStringOutput() : inner(DataOutputString::Create(&bytes)) {}

    const std::string& Bytes() const { return bytes; }

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override { return inner->Write(data, size); }
    const ioPath& GetPath() override { return inner->GetPath(); }
    std::uint64_t GetSize() override { return inner->GetSize(); }
    void SetSize(std::uint64_t size) override { inner->SetSize(size); }
    std::uint64_t GetPosition() override { return inner->GetPosition(); }
    void SetPosition(std::uint64_t position) override { inner->SetPosition(position); }

private:
    std::string bytes;
    const boost::intrusive_ptr<IDataOutput> inner;
};

} // namespace CApi
} // namespace Core
} // namespace Orvane
