#include <OrvaneIO/DataInputFile.h>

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

class FileInput final : public LockableObject<DataInputFile> {
public:
    // Never throws for a file that cannot be opened: Create looks at the
    // result, so that the failure is reported with the open's own errno.
    explicit FileInput(const ioPath& path) : path(path) {
        file = Platform::OpenFile(path, "rb");
        openError = errno;
        if (file != nullptr) {
            Platform::SeekFile(file, 0, SEEK_END);
            fileSize = static_cast<std::uint64_t>(Platform::TellFile(file));
            Platform::SeekFile(file, 0, SEEK_SET);
        }
    }

    ~FileInput() override {
        if (file != nullptr)
            std::fclose(file);
    }

    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        return std::fread(buffer, 1, static_cast<std::size_t>(size), file);
    }

    const ioPath& GetPath() override { return path; }
    std::uint64_t GetSize() override { return fileSize; }
    std::uint64_t GetPosition() override { return static_cast<std::uint64_t>(Platform::TellFile(file)); }

    // A failed seek is not reported: reads from an unreachable position
    // simply return nothing.
    void SetPosition(std::uint64_t position) override { Platform::SeekFile(file, position, SEEK_SET); }

    bool IsOpen() const { return file != nullptr; }
    int OpenError() const { return openError; }

private:
    const ioPath path;
    std::FILE* file = nullptr;
    std::uint64_t fileSize = 0;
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
        BOOST_THROW_EXCEPTION(IOException() << TagFilename(path.utf8string())
                                            << TagDescription("Can not open file for reading")
                                            << TagDetails(std::strerror(object->OpenError()))
                                            << TagCallStack(GetCallStack()));
    return input;
}

} // namespace Core
} // namespace Orvane
