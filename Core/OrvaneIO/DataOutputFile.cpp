#include <OrvaneIO/DataOutputFile.h>

#include "Internal/ObjectModel.h"

#include <Basalt/Exception.h>
#include <OrvanePlatform/CFile.h>

#include <boost/throw_exception.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Orvane {
namespace Core {
namespace {

// Throws with the runtime's text for `error`, an errno value that is read
// first, straight after the failing call, before anything can change it.
#define ORVANE_THROW_ERRNO(error)                                                           \
    do {                                                                                    \
        const int errorNumber = (error);                                                    \
        BOOST_THROW_EXCEPTION(IOException() << TagDescription(std::strerror(errorNumber))); \
    } while (false)

class FileOutput final : public LockableObject<DataOutputFile> {
public:
    explicit FileOutput(const ioPath& path) : path(path) {
        // A failure shows in the open below.
        ioPath::create_directories(path.parent_path());
        file = Platform::OpenFile(path, "wb");
        if (!file)
            ORVANE_THROW_ERRNO(errno);
        std::FILE* const fp = file.get();
        if (Platform::SeekFile(fp, 0, SEEK_END) != 0)
            ORVANE_THROW_ERRNO(errno);
        const std::int64_t end = Platform::TellFile(fp);
        if (end == -1)
            ORVANE_THROW_ERRNO(errno);
        fileSize = static_cast<std::uint64_t>(end);
        if (Platform::SeekFile(fp, 0, SEEK_SET) != 0)
            ORVANE_THROW_ERRNO(errno);
    }

    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        std::FILE* const fp = file.get();
        errno = 0;
        const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(size), fp);
        // A write of a buffer's size or more goes past the runtime's buffer,
        // so its failure shows in fwrite's count, not in the flush.
        if (written != size) {
            const int error = errno != 0 ? errno : EIO;
            std::clearerr(fp);
            GrowTo(Platform::TellFile(fp));
            ORVANE_THROW_ERRNO(error);
        }
        if (std::fflush(fp) != 0) {
            const int error = errno;
            std::clearerr(fp);
            ORVANE_THROW_ERRNO(error);
        }
        if (written != 0)
            GrowTo(Platform::TellFile(fp));
        return written;
    }

    const ioPath& GetPath() override { return path; }
    std::uint64_t GetSize() override { return fileSize; }

    void SetSize(std::uint64_t size) override {
        std::FILE* const fp = file.get();
        // Buffered bytes must reach the file before it is cut, or they would
        // land after the cut.
        if (std::fflush(fp) != 0)
            ORVANE_THROW_ERRNO(errno);
        if (Platform::ResizeFile(fp, size) != 0)
            ORVANE_THROW_ERRNO(errno);
        fileSize = size;
        const std::int64_t position = Platform::TellFile(fp);
        if (position != -1 && static_cast<std::uint64_t>(position) > size &&
            Platform::SeekFile(fp, size, SEEK_SET) != 0)
            ORVANE_THROW_ERRNO(errno);
    }

    std::uint64_t GetPosition() override { return static_cast<std::uint64_t>(Platform::TellFile(file.get())); }

    void SetPosition(std::uint64_t position) override {
        if (Platform::SeekFile(file.get(), position, SEEK_SET) != 0)
            ORVANE_THROW_ERRNO(errno);
    }

private:
    void GrowTo(std::int64_t end) {
        if (end != -1 && static_cast<std::uint64_t>(end) > fileSize)
            fileSize = static_cast<std::uint64_t>(end);
    }

    const ioPath path;
    Platform::FileHandle file;
    // The file's length: measured at open, then the furthest byte written
    // or the size last set.
    std::uint64_t fileSize = 0;
};

#undef ORVANE_THROW_ERRNO

} // namespace

DataOutputFile::DataOutputFile() = default;
DataOutputFile::~DataOutputFile() = default;

boost::intrusive_ptr<IDataOutput> DataOutputFile::Create(const ioPath& path) {
    return new FileOutput(path);
}

} // namespace Core
} // namespace Orvane
