// The bit reader and writer over random-access streams.
#include "Handles.h"

using namespace Orvane::Core;
using namespace Orvane::Core::CApi;

namespace {

// Wraps DataBitInput and DataBitOutput in C handles. A create call needs a stream handle whose
// `random` side is set; the read, write and query calls check their arguments, then run one
// operation under Guard, which turns an exception into a status and a message for the thread. A
// read or query stores its result only after the operation has returned, so one that throws leaves
// the caller's variable as it was.
constexpr unsigned kMostBits = 64;

// Shared by the read and write_bits calls, so both refuse with the same status and text, each
// under its own name.
int TooManyBits(const char* function) {
    return Fail(ORVANE_E_INVALID_ARGUMENT, function, nullptr, "a bit count above 64");
}

} // namespace

extern "C" {

int orvane_bit_reader_create(orvane_input* input, orvane_bit_reader** reader) {
    static const char* const function = "orvane_bit_reader_create";
    if (reader)
        *reader = nullptr;
    if (!input || !reader)
        return NullArgument(function);
    // `random` is null for a plain byte stream, so the handle is refused before a null pointer
    // could reach DataBitInput.
    if (!input->random)
        return Unsupported(function, "bits are read from a random-access input only");
    return Guard(function, nullptr, [&]() -> int {
        *reader = new orvane_bit_reader(input->random);
        return ORVANE_OK;
    });
}

int orvane_bit_reader_read(orvane_bit_reader* reader, unsigned count, uint64_t* value) {
    static const char* const function = "orvane_bit_reader_read";
    if (!reader || !value)
        return NullArgument(function);
    // Refused before the reader is touched, so no bits are consumed: 64 passes, as a uint64_t can
    // hold them, and 65 does not. A count of 0 goes on to ReadBits.
    if (count > kMostBits)
        return TooManyBits(function);
    return Guard(function, nullptr, [&]() -> int {
        *value = reader->bits.ReadBits(count);
        return ORVANE_OK;
    });
}

int orvane_bit_reader_bits_left(orvane_bit_reader* reader, uint64_t* bits) {
    static const char* const function = "orvane_bit_reader_bits_left";
    if (!reader || !bits)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        *bits = reader->bits.BitsLeft();
        return ORVANE_OK;
    });
}

int orvane_bit_reader_skip_to_byte(orvane_bit_reader* reader) {
    static const char* const function = "orvane_bit_reader_skip_to_byte";
    if (!reader)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        reader->bits.SkipBitsToNextByte();
        return ORVANE_OK;
    });
}

void orvane_bit_reader_release(orvane_bit_reader* reader) {
    // A void function cannot return Guard's status, so it is dropped. A NULL reader goes through
    // delete with no effect.
    Guard("orvane_bit_reader_release", nullptr, [&]() -> int {
        delete reader;
        return ORVANE_OK;
    });
}

int orvane_bit_writer_create(orvane_output* output, orvane_bit_writer** writer) {
    static const char* const function = "orvane_bit_writer_create";
    if (writer)
        *writer = nullptr;
    if (!output || !writer)
        return NullArgument(function);
    if (!output->random)
        return Unsupported(function, "bits are written to a random-access output only");
    return Guard(function, nullptr, [&]() -> int {
        *writer = new orvane_bit_writer(output->random);
        return ORVANE_OK;
    });
}

int orvane_bit_writer_write_bits(orvane_bit_writer* writer, uint8_t value, unsigned count) {
    static const char* const function = "orvane_bit_writer_write_bits";
    if (!writer)
        return NullArgument(function);
    if (count > kMostBits)
        return TooManyBits(function);
    return Guard(function, nullptr, [&]() -> int {
        writer->bits.WriteBits(value, count);
        return ORVANE_OK;
    });
}

int orvane_bit_writer_write_data(orvane_bit_writer* writer, const void* data, uint64_t size) {
    static const char* const function = "orvane_bit_writer_write_data";
    // NULL data is accepted with a size of 0, so an empty buffer needs no special case in the
    // caller; NULL with a size of 3 is refused.
    if (!writer || (!data && size != 0))
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        writer->bits.WriteData(static_cast<const std::uint8_t*>(data), size);
        return ORVANE_OK;
    });
}

int orvane_bit_writer_flush(orvane_bit_writer* writer) {
    static const char* const function = "orvane_bit_writer_flush";
    if (!writer)
        return NullArgument(function);
    return Guard(function, nullptr, [&]() -> int {
        writer->bits.Flush();
        return ORVANE_OK;
    });
}

void orvane_bit_writer_release(orvane_bit_writer* writer) {
    // NULL has no effect here either. Where the outcome of the last write matters, flush first,
    // since release returns no status.
    Guard("orvane_bit_writer_release", nullptr, [&]() -> int {
        delete writer;
        return ORVANE_OK;
    });
}

} // extern "C"
