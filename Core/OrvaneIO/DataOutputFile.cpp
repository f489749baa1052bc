#include <OrvaneIO/DataOutputFile.h>

#include "Internal/NativeHandleSource.h"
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

class FileOutput final : public LockableObject<DataOutputFile>, public NativeHandleSource {
public:
    NativeHandle Native() const override { return Platform::NativeHandleOfFile(file.get()); }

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
            // Where a failed write leaves the offset is the runtime's to say.
            ForgetPosition();
            GrowTo(CurrentPosition());
            ORVANE_THROW_ERRNO(error);
        }
        if (std::fflush(fp) != 0) {
            const int error = errno;
            std::clearerr(fp);
            ForgetPosition();
            ORVANE_THROW_ERRNO(error);
        }
        // Counted here rather than asked of the runtime: ftell after a flush
        // is a system call on every Write. A Write of nothing at a position
        // past the end leaves the size.
        if (written != 0) {
            if (positionKnown) {
                position += written;
                if (position > fileSize)
                    fileSize = position;
            } else {
                GrowTo(CurrentPosition());
            }
        }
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
        const std::int64_t current = CurrentPosition();
        if (current != -1 && static_cast<std::uint64_t>(current) > size) {
            if (Platform::SeekFile(fp, size, SEEK_SET) != 0) {
                const int error = errno;
                ForgetPosition();
                ORVANE_THROW_ERRNO(error);
            }
            position = size;
            positionKnown = true;
        }
    }

    std::uint64_t GetPosition() override { return static_cast<std::uint64_t>(CurrentPosition()); }

    void SetPosition(std::uint64_t requested) override {
        if (Platform::SeekFile(file.get(), requested, SEEK_SET) != 0) {
            const int error = errno;
            ForgetPosition();
            ORVANE_THROW_ERRNO(error);
        }
        position = requested;
        positionKnown = true;
    }

private:
    void GrowTo(std::int64_t end) {
        if (end != -1 && static_cast<std::uint64_t>(end) > fileSize)
            fileSize = static_cast<std::uint64_t>(end);
    }

    // The runtime's offset, from the count kept when there is one; -1 when
    // the runtime cannot tell either.
    std::int64_t CurrentPosition() {
        if (positionKnown)
            return static_cast<std::int64_t>(position);
        const std::int64_t current = Platform::TellFile(file.get());
        if (current != -1) {
            position = static_cast<std::uint64_t>(current);
            positionKnown = true;
        }
        return current;
    }

    void ForgetPosition() { positionKnown = false; }

    const ioPath path;
    Platform::FileHandle file;
    // The file's length: measured at open, then the furthest byte written
    // or the size last set.
    std::uint64_t fileSize = 0;
    // The offset of the next Write, kept in step with the runtime's; after a
    // failure it is asked of the runtime again.
    std::uint64_t position = 0;
    bool positionKnown = true;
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
