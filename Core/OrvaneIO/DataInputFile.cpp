#include <OrvaneIO/DataInputFile.h>

#include "Internal/NativeHandleSource.h"
#include "Internal/ObjectModel.h"

#include <Basalt/CallStack.h>
#include <Basalt/Exception.h>
#include <OrvanePlatform/CFile.h>

#include <boost/throw_exception.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Orvane {
namespace Core {
namespace {

class FileInput final : public LockableObject<DataInputFile>, public NativeHandleSource {
public:
    NativeHandle Native() const override { return Platform::NativeHandleOfFile(file.get()); }
    void SettleForHandOver() override {
        if (file)
            Platform::SettleFile(file.get());
    }

    // Never throws for a file that cannot be opened: Create looks at the
    // result, so that the failure is reported with the open's own errno.
    explicit FileInput(const ioPath& path) : path(path), file(Platform::OpenFile(path, "rb")) {
        openError = errno;
        if (!file)
            return;
        // A stream that cannot seek (a FIFO, a terminal) has no size to
        // measure: it reports 0 and is read from where it stands.
        std::int64_t end = -1;
        if (Platform::SeekFile(file.get(), 0, SEEK_END) == 0)
            end = Platform::TellFile(file.get());
        if (end > 0)
            fileSize = static_cast<std::uint64_t>(end);
        Platform::SeekFile(file.get(), 0, SEEK_SET);
    }

    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        if (unreachable)
            return 0;
        const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(size), file.get());
        position += count;
        return count;
    }

    const ioPath& GetPath() override { return path; }
    std::uint64_t GetSize() override { return fileSize; }
    // Counted here rather than asked of the runtime, which has no answer for
    // a stream that cannot seek, nor for an offset it refused.
    std::uint64_t GetPosition() override { return position; }

    // An offset the file system refuses lies past any end it can have: the
    // stream stands there and reads nothing until it is moved again. A
    // stream that cannot seek stays usable at the place it stands.
    void SetPosition(std::uint64_t offset) override {
        if (Platform::SeekFile(file.get(), offset, SEEK_SET) == 0) {
            unreachable = false;
        } else if (offset != position || unreachable) {
            unreachable = true;
        }
        std::clearerr(file.get());
        position = offset;
    }

    bool IsOpen() const { return file != nullptr; }
    int OpenError() const { return openError; }

private:
    const ioPath path;
    const Platform::FileHandle file;
    std::uint64_t fileSize = 0;
    std::uint64_t position = 0;
    // The last SetPosition asked for an offset the runtime refused.
    bool unreachable = false;
    int openError = 0;
};

} // namespace

DataInputFile::DataInputFile() = default;
DataInputFile::~DataInputFile() = default;

boost::intrusive_ptr<IDataInput> DataInputFile::Create(const ioPath& path) {
    FileInput* const object = new FileInput(path);
    // Owned from here: leaving by the throw below destroys it.
    boost::intrusive_ptr<IDataInput> input(object);
    if (!object->IsOpen())
        BOOST_THROW_EXCEPTION(IOException()
                              << TagFilename(path.utf8string()) << TagDescription("Can not open file for reading")
                              << TagDetails(std::strerror(object->OpenError())) << TagCallStack(GetCallStack()));
    return input;
}

} // namespace Core
} // namespace Orvane
