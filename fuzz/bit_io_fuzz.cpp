// The bit writer and the bit reader against a vector of bits: random field
// widths and values, whole bytes and flushes on the writing side, random
// widths and byte skips on the reading side. Checks every byte written and
// when it is written, every field read back and the bits left at each step.
#include <OrvaneIO/OrvaneIO.h>

#include <Basalt/Exception.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Core;

namespace {

// Aborts rather than throws, so no catch block in the tests below can swallow a finding, and the
// fuzzer sees a crash it can save.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bit_io_fuzz: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what) {
    if (!condition)
        Fail(what);
}

// The stream as bits, first written first.
struct BitModel {
    // One element per bit. Write leaves a whole number of bytes here, and Read relies on that.
    std::vector<bool> bits;

    // Appends the low `count` bits, highest first: value 5 with count 4 adds 0101. A count of 0
    // adds nothing, and the test against 64 keeps the shift defined for larger counts, giving
    // zeros there.
    void Append(std::uint64_t value, std::uint64_t count) {
        for (std::uint64_t i = count; i-- > 0;)
            bits.push_back(i < 64 && ((value >> i) & 1));
    }
    void PadToByte() {
        while (bits.size() % 8 != 0)
            bits.push_back(false);
    }
    // Packs the first `count` bytes, with the earliest bit as the top bit of its byte: 1, 0, 1 and
    // five zeros give 0xA0. The model must hold at least count * 8 bits; later ones are left out.
    std::string Bytes(std::size_t count) const {
        std::string out(count, '\0');
        for (std::size_t i = 0; i < count * 8; ++i)
            if (bits[i])
                out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
        return out;
    }
    // The inverse of Append: bits 1, 0, 1 give 5, and a count of 0 gives 0. The caller makes sure
    // the range lies inside the model.
    std::uint64_t Field(std::size_t at, std::uint64_t count) const {
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < count; ++i)
            value = (value << 1) | (bits[at + i] ? 1 : 0);
        return value;
    }
};

void Write(FuzzedDataProvider& provider, std::string& text, BitModel& model) {
    auto output = DataOutputString::Create(&text);
    DataBitOutput writer(output);
    const int operations = provider.ConsumeIntegralInRange<int>(0, 200);
    // Stops early once the input is used up, as the provider would then return only the lowest
    // value of each range.
    for (int i = 0; i < operations && provider.remaining_bytes() != 0; ++i) {
        switch (provider.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: {
            const std::uint8_t value = provider.ConsumeIntegral<std::uint8_t>();
            // The model is left alone here, so the checks after the switch also catch a refused
            // call that wrote something.
            const std::uint64_t count = provider.ConsumeIntegralInRange<std::uint64_t>(65, 1000);
            bool refused = false;
            try {
                writer.WriteBits(value, count);
            } catch (const std::invalid_argument&) {
                refused = true;
            }
            Check(refused, "a count above 64 was accepted");
            break;
        }
        // Whole bytes go in at the current bit position without padding: after 3 bits, the first
        // byte takes bits 3 to 10.
        case 1: {
            const std::string data = provider.ConsumeRandomLengthString(16);
            writer.WriteData(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
            for (char c : data)
                model.Append(static_cast<std::uint8_t>(c), 8);
            break;
        }
        case 2:
            writer.Flush();
            model.PadToByte();
            break;
        // With count 3, 0xFF adds 111; with count 12, 0xAB adds 000010101011.
        default: {
            const std::uint8_t value = provider.ConsumeIntegral<std::uint8_t>();
            const std::uint64_t count = provider.ConsumeIntegralInRange<std::uint64_t>(0, 64);
            writer.WriteBits(value, count);
            // Above 8 bits the value is a number: zeros, then its 8 bits.
            if (count <= 8)
                model.Append(value & ((1u << count) - 1u), count);
            else
                model.Append(value, count);
            break;
        }
        }
        // A byte is written the moment it is full, and not before.
        Check(text.size() == model.bits.size() / 8, "a full byte was not written at once");
        // Relies on the size check before it, which keeps Bytes within the model. With 13 bits
        // written, one byte is compared and 5 bits are still held back.
        Check(text == model.Bytes(text.size()), "a written byte differs from the model");
    }
    // The loop can end in the middle of a byte; this writes out the rest, so Read starts from a
    // complete stream.
    writer.Flush();
    model.PadToByte();
    Check(text == model.Bytes(model.bits.size() / 8), "the flushed stream differs from the model");
}

void Read(FuzzedDataProvider& provider, const std::string& text, const BitModel& model) {
    auto input = DataInputString::Create(&text);
    DataBitInput reader(input);
    std::size_t at = 0;
    for (;;) {
        // Runs before each step and so also judges the one before it: a refused count must not
        // have consumed any bits.
        Check(reader.BitsLeft() == model.bits.size() - at, "BitsLeft differs from the model");
        if (provider.remaining_bytes() == 0)
            break;
        const int choice = provider.ConsumeIntegralInRange<int>(0, 15);
        if (choice == 0) {
            const std::uint64_t count = provider.ConsumeIntegralInRange<std::uint64_t>(65, 1000);
            bool refused = false;
            try {
                reader.ReadBits(count);
            } catch (const std::invalid_argument&) {
                refused = true;
            }
            Check(refused, "a count above 64 was accepted");
        } else if (choice == 1) {
            reader.SkipBitsToNextByte();
            // Rounds up to a byte boundary: 13 becomes 16, and 16 stays 16. As the model is whole
            // bytes, `at` cannot pass its end.
            at = (at + 7) / 8 * 8;
        } else {
            const std::uint64_t count = provider.ConsumeIntegralInRange<std::uint64_t>(0, 64);
            // Ends the run after the exception, since the model does not say where a failed read
            // leaves the reader.
            if (count > model.bits.size() - at) {
                bool ended = false;
                try {
                    reader.ReadBits(count);
                } catch (const IOException&) {
                    ended = true;
                }
                Check(ended, "a read past the end did not throw");
                break;
            }
            Check(reader.ReadBits(count) == model.Field(at, count), "a field differs from the model");
            at += static_cast<std::size_t>(count);
        }
    }
}

} // namespace

// Write must come first: it fills both the text and the model that Read compares. Read's choices
// come from the input Write left over; with none left, it checks BitsLeft once and stops.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    std::string text;
    BitModel model;
    Write(provider, text, model);
    Read(provider, text, model);
    return 0;
}
