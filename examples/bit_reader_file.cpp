// Reading bit fields from a file: a small header of packed fields is written
// with a bit writer, then read back through a DataBitInput over a file input.
//   bit_reader_file [FILE]   reads FILE's first bytes as 3/5/8/16-bit fields
#include <OrvaneIO/OrvaneIO.h>

#include <glog/logging.h>

#include <cstdio>
#include <exception>
#include <string>

using namespace Orvane::Core;

namespace {

// A made-up header: version (3 bits), flags (5 bits), a count (8 bits) and
// a length (16 bits), most significant bit first.
void WriteHeader(const std::string& path) {
    boost::intrusive_ptr<IDataOutput> file = DataOutputFile::Create(path);
    DataBitOutput bits(file);
    bits.WriteBits(5, 3);
    bits.WriteBits(0x13, 5);
    bits.WriteBits(200, 8);
    bits.WriteBits(0xBE, 8); // the writer takes at most 8 bits a call
    bits.WriteBits(0xEF, 8);
    bits.Flush();
}

} // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    try {
        std::string path;
        if (argc > 1) {
            path = argv[1];
        } else {
            path = GenerateTempFileName();
            WriteHeader(path);
            std::printf("wrote a 4-byte header to %s\n", path.c_str());
        }
        DataBitInput bits(DataInputFile::Create(path));
        std::printf("%llu bits to read\n", static_cast<unsigned long long>(bits.BitsLeft()));
        for (const unsigned width : {3u, 5u, 8u, 16u}) {
            if (bits.BitsLeft() < width)
                break; // ReadBits would throw at the end of the file
            std::printf("  %2u bits: %llu\n", width, static_cast<unsigned long long>(bits.ReadBits(width)));
        }
        if (argc == 1)
            std::remove(path.c_str());
        return 0;
    } catch (const std::exception& error) {
        // A file that cannot be opened: IOException, whose text names it.
        std::fprintf(stderr, "bit_reader_file: %s\n", error.what());
        return 1;
    }
}
