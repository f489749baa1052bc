/*
 * Tests reading and writing bit fields, most significant bit first, over the library's byte inputs
 * and outputs. Table-driven cases run a list of steps on one reader or writer and compare the
 * state after each: bits left and input position for the reader, the bytes written so far for the
 * writer. Reader cases are repeated over several kinds of input, one of them a plain forwarding
 * wrapper. Separate tests cover refused counts, inputs moved or changed between fields, and an
 * output whose Write throws. The last tests write fields and read them back, so both directions
 * must agree.
 */
#include <OrvaneIO/OrvaneIO.h>

#include "support/ExceptionItems.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Core;
using OrvaneTest::ExceptionItems;

namespace {

// Appends byte by byte, so zero bytes are kept; a string made from a plain literal would end at
// the first one. Taking ints lets the cases write 0xA5 without a cast.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

// ---- the reader ------------------------------------------------------------

// A caller's own input over the library's memory input: the reader can only
// use its Read.
class ForwardingInput final : public RefCounted<IDataInput> {
public:
    // In the initializer the name in parentheses is the parameter, which hides the member, so the
    // caller's reference is moved and not the member itself.
    explicit ForwardingInput(boost::intrusive_ptr<IDataInput> inner) : inner(std::move(inner)) {}
    void Lock() override { inner->Lock(); }
    bool TryLock() override { return inner->TryLock(); }
    void Unlock() override { inner->Unlock(); }
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override { return inner->Read(buffer, size); }
    const ioPath& GetPath() override { return inner->GetPath(); }
    std::uint64_t GetSize() override { return inner->GetSize(); }
    std::uint64_t GetPosition() override { return inner->GetPosition(); }
    void SetPosition(std::uint64_t position) override { inner->SetPosition(position); }

private:
    boost::intrusive_ptr<IDataInput> inner;
};

// The same bytes behind each kind of input the reader may be given; the
// string stays alive and in place for the input's life.
struct InputKind {
    const char* name;
    std::function<boost::intrusive_ptr<IDataInput>(std::string& bytes)> open;
};

const std::vector<InputKind>& InputKinds() {
    // Static, so the lambdas below can use it without a capture, and built before the list, so it
    // is destroyed after it.
    static OrvaneTest::TempFolder folder;
    static const std::vector<InputKind> kinds = {
        {"string", [](std::string& bytes) { return DataInputString::Create(&bytes); }},
        {"memory",
         [](std::string& bytes) {
             return DataInputMemory::Create(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
         }},
        {"file",
         [](std::string& bytes) {
             const std::string path = (folder / "bits.bin").string();
             // The unnamed stream is destroyed at the end of this statement, which flushes and
             // closes the file before it is opened for reading. The same path is used for each
             // case, and opening it for writing drops the former content.
             std::ofstream(path, std::ios::binary) << bytes;
             return DataInputFile::Create(ioPath(path));
         }},
        {"own input",
         [](std::string& bytes) -> boost::intrusive_ptr<IDataInput> {
             return new ForwardingInput(
                 DataInputMemory::Create(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
         }},
    };
    return kinds;
}

// One call on a reader: ReadBits(count) returning `value`, or throwing
// IOException; or SkipBitsToNextByte when count is kSkip. After it, the
// reader has `bitsLeft` bits and the input is at `position`.
constexpr std::uint64_t kSkip = ~0ull;

// The position counts whole bytes taken from the input, so a field that ends inside a byte already
// includes that byte: 4 bits of a 2-byte input leave 12 bits and position 1. The value is not
// looked at for a skip or a throwing step.
struct ReadStep {
    std::uint64_t count;
    std::uint64_t value;
    bool throws;
    std::uint64_t bitsLeft;
    std::uint64_t position;
};

// The steps run in order on one reader, so what a step expects depends on those before it.
struct ReaderCase {
    const char* name;
    std::string bytes;
    std::vector<ReadStep> steps;
};

// Found by gtest through argument-dependent lookup; failures then show the case's name instead of
// a dump of the struct's bytes.
void PrintTo(const ReaderCase& c, std::ostream* out) {
    *out << c.name;
}

class BitReader : public testing::TestWithParam<ReaderCase> {};

// Runs the steps of one case against each kind of input. For the bytes A5 0F, 4 bits give 0xA and
// leave 12; the next 8 join the low half of A5 with the high half of 0F, which gives 0x50 at
// position 2; 4 more give 0xF, and a further bit throws.
TEST_P(BitReader, ReadsFieldsMostSignificantBitFirst) {
    for (const InputKind& kind : InputKinds()) {
        SCOPED_TRACE(kind.name);
        // A fresh copy for each kind of input, declared before the input so that it outlives it.
        std::string bytes = GetParam().bytes;
        boost::intrusive_ptr<IDataInput> input = kind.open(bytes);
        DataBitInput reader(input);
        EXPECT_EQ(reader.BitsLeft(), bytes.size() * 8);
        const std::vector<ReadStep>& steps = GetParam().steps;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const ReadStep& step = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // Tested first because kSkip is the largest count there is and must not reach
            // ReadBits.
            if (step.count == kSkip) {
                reader.SkipBitsToNextByte();
            } else if (step.throws) {
                try {
                    reader.ReadBits(step.count);
                    // ADD_FAILURE records the failure without leaving the test, so the bits left
                    // and the position are still compared below.
                    ADD_FAILURE() << "no exception";
                } catch (const IOException& e) {
                    // Nothing but the location, which names the single step.
                    EXPECT_EQ(ExceptionItems::Of(e), ExceptionItems());
                    OrvaneTest::ExpectLocation(e, "ReadBitsInt", "Core/OrvaneIO/DataBitInput.cpp");
                }
            } else {
                EXPECT_EQ(reader.ReadBits(step.count), step.value);
            }
            // Checked after a throwing step as well: asking for 9 bits of a one-byte input throws,
            // yet leaves 0 bits and position 1, so the last byte counts as consumed.
            EXPECT_EQ(reader.BitsLeft(), step.bitsLeft);
            // Never ahead: the input is just past the byte being read.
            EXPECT_EQ(input->GetPosition(), step.position);
        }
    }
}

// The expected values can be worked out by hand from the bytes. In WideFieldsUpToTheEnd the 13
// bits after the first nibble are 2, 3, 4 and the top bit of 5, that is 0 0100 0110 1000 or
// 0x0468; 17 bits are then used, so the position is 3 and 71 of the 88 bits are left. A 64-bit
// field that starts inside a byte touches nine bytes, which is why SixtyFourBitsOffTheByteBoundary
// ends that step at position 9.
INSTANTIATE_TEST_SUITE_P(
    Examples, BitReader,
    testing::Values(
        ReaderCase{"NibbleByteNibbleThenEnd",
                   Bytes({0xA5, 0x0F}),
                   {{4, 0xA, false, 12, 1}, {8, 0x50, false, 4, 2}, {4, 0xF, false, 0, 2}, {1, 0, true, 0, 2}}},
        ReaderCase{"SixteenBitsBigEndian", Bytes({0x12, 0x34}), {{16, 0x1234, false, 0, 2}}},
        ReaderCase{"SixtyFourBits", Bytes({1, 2, 3, 4, 5, 6, 7, 8}), {{64, 0x0102030405060708ull, false, 0, 8}}},
        ReaderCase{"SixtyFourBitsOffTheByteBoundary",
                   Bytes({0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}),
                   {{4, 0xF, false, 68, 1}, {64, 0xF010203040506070ull, false, 4, 9}, {4, 0x8, false, 0, 9}}},
        ReaderCase{"ZeroBitsTouchNothing", Bytes({0xFF, 0x00, 0x00}), {{0, 0, false, 24, 0}, {3, 7, false, 21, 1}}},
        ReaderCase{"SkipDropsTheRestOfTheByte",
                   Bytes({0xE1, 0x5A}),
                   {{3, 7, false, 13, 1}, {kSkip, 0, false, 8, 1}, {8, 0x5A, false, 0, 2}}},
        ReaderCase{"SkipOnABoundaryChangesNothing",
                   Bytes({0x12, 0x34}),
                   {{8, 0x12, false, 8, 1}, {kSkip, 0, false, 8, 1}, {8, 0x34, false, 0, 2}}},
        ReaderCase{"PastTheEndConsumesTheLastByte", Bytes({0xFF}), {{9, 0, true, 0, 1}}},
        ReaderCase{"EmptyInput", "", {{0, 0, false, 0, 0}, {1, 0, true, 0, 0}}},
        // Eight bytes and more ahead, then fewer, then the end inside a
        // field that needs two more bytes than there are.
        ReaderCase{"WideFieldsUpToTheEnd",
                   Bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33}),
                   {{4, 0x1, false, 84, 1},
                    {13, 0x0468, false, 71, 3},
                    {32, 0xACF13579, false, 39, 7},
                    {7, 0x5E, false, 32, 7},
                    {20, 0xF0112, false, 12, 10},
                    {4, 0x2, false, 8, 10},
                    {24, 0, true, 0, 11}}},
        // Fields inside the current byte, across bytes and after a skip,
        // with eight bytes and more still ahead of each.
        ReaderCase{"SmallFieldsAndASkipWithBytesAhead",
                   Bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55}),
                   {{4, 0x1, false, 100, 1},
                    {2, 0x0, false, 98, 1},
                    {8, 0x8D, false, 90, 2},
                    {3, 0x0, false, 87, 3},
                    {kSkip, 0, false, 80, 3},
                    {8, 0x78, false, 72, 4},
                    {12, 0x9AB, false, 60, 6},
                    {1, 0x1, false, 59, 6},
                    {7, 0x4D, false, 52, 7},
                    {16, 0xEF01, false, 36, 9},
                    {5, 0x2, false, 31, 10}}},
        ReaderCase{"SixtyFourBitsWithMoreBehind",
                   Bytes({0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
                   {{1, 1, false, 79, 1}, {64, 0x00020406080A0C0Eull, false, 15, 9}, {15, 0x809, false, 0, 10}}}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// A refused count differs from reading past the end: it throws std::invalid_argument and leaves
// the reader where it was. After the 3 bits 101 of A5, the 13 bits left are 00101 and 00001111,
// which together are 0x050F.
TEST(BitReaderLimits, CountAboveSixtyFourIsRefusedAndConsumesNothing) {
    const std::string bytes = Bytes({0xA5, 0x0F});
    boost::intrusive_ptr<IDataInput> input = DataInputString::Create(&bytes);
    DataBitInput reader(input);
    EXPECT_EQ(reader.ReadBits(3), 0x5u);
    try {
        reader.ReadBits(65);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        // The message has to name the refused count.
        EXPECT_NE(std::string(e.what()).find("65"), std::string::npos) << e.what();
    }
    EXPECT_EQ(reader.BitsLeft(), 13u);
    EXPECT_EQ(reader.ReadBits(13), 0x050Fu);
}

// With the position at 4 and the size at 2, an unsigned size minus position would wrap to a huge
// number. Only the 6 bits left of the byte already fetched may be counted.
TEST(BitReaderLimits, AnInputBehindItsSizeLeavesNoWholeBytes) {
    // A string shortened under its input leaves the position past the size.
    std::string bytes = "abcd";
    boost::intrusive_ptr<IDataInput> input = DataInputString::Create(&bytes);
    DataBitInput reader(input);
    EXPECT_EQ(reader.ReadBits(2), 1u);
    input->SetPosition(4);
    bytes.resize(2);
    EXPECT_EQ(reader.BitsLeft(), 6u);
}

// The caller reads and moves the input between fields: the reader's unread
// bits of the current byte come first, then the bytes from where the caller
// left the input.
TEST(BitReaderMixed, ReadsAndMovesOfTheInputBetweenFieldsAreSeen) {
    for (const InputKind& kind : InputKinds()) {
        SCOPED_TRACE(kind.name);
        std::string bytes;
        // Byte i holds 0x10 + i, so a value read back tells which position it came from.
        for (int i = 0; i < 24; ++i)
            bytes += static_cast<char>(0x10 + i);
        boost::intrusive_ptr<IDataInput> input = kind.open(bytes);
        DataBitInput reader(input);
        // Takes the high half of byte 0; its low half stays with the reader while the caller uses
        // the input directly.
        EXPECT_EQ(reader.ReadBits(4), 0x1u);
        std::uint8_t taken[2] = {};
        ASSERT_EQ(input->Read(taken, 2), 2u);
        EXPECT_EQ(taken[0], 0x11);
        EXPECT_EQ(taken[1], 0x12);
        // The low half of byte 0, which is 0, followed by byte 3 (0x13), since the caller took
        // bytes 1 and 2.
        EXPECT_EQ(reader.ReadBits(12), 0x013u);
        EXPECT_EQ(input->GetPosition(), 4u);
        input->SetPosition(20);
        // The field before ended on a byte boundary, so nothing is carried over: byte 20 (0x24)
        // and the high half of byte 21 (0x25) give 0x242.
        EXPECT_EQ(reader.ReadBits(12), 0x242u);
        EXPECT_EQ(input->GetPosition(), 22u);
        input->SetPosition(1);
        // The four bits left of byte 21, then bytes 1 to 4.
        EXPECT_EQ(reader.ReadBits(36), 0x511121314ull);
        EXPECT_EQ(input->GetPosition(), 5u);
        EXPECT_EQ(reader.BitsLeft(), 19u * 8);
    }
}

// The reader must not hold on to the string's old address or size. Each change below is followed
// by a read whose value is right only if the current bytes are used.
TEST(BitReaderMixed, AStringThatGrowsOrIsReplacedBetweenFieldsIsReadAsItIsNow) {
    std::string bytes = "ab";
    boost::intrusive_ptr<IDataInput> input = DataInputString::Create(&bytes);
    DataBitInput reader(input);
    // All of 'a' (0x61) and the high half of 'b' (0x62).
    EXPECT_EQ(reader.ReadBits(12), 0x616u);
    // Longer than the string's own buffer, so that its bytes move.
    bytes += std::string(100, 'c') + "de";
    // The low half of 'b', then the first 'c' (0x63), which was not there when the reader was
    // made.
    EXPECT_EQ(reader.ReadBits(12), 0x263u);
    // Two old bytes and 100 of 'c' come before the "de", so 'd' is at index 102.
    input->SetPosition(102);
    EXPECT_EQ(reader.ReadBits(16), 0x6465u);
    bytes.assign(200, 'z');
    input->SetPosition(190);
    EXPECT_EQ(reader.ReadBits(64), 0x7A7A7A7A7A7A7A7Aull);
    EXPECT_EQ(input->GetPosition(), 198u);
}

// ---- the writer ------------------------------------------------------------

// One call on a writer: WriteBits(value, count), WriteData(data), or Flush.
struct WriteStep {
    // Unscoped inside the struct, so the names are written WriteStep::Bits and so on and do not
    // clash with the helper functions Bits, Data and Flush below.
    enum Kind { Bits, Data, Flush } kind;
    // One byte even when the count is above 8; the writer then puts zeros in front of it.
    std::uint8_t value;
    std::uint64_t count;
    std::string data;
    std::string outputAfter; // everything written so far, checked after the call
};

// This and the two helpers below let a case read like the calls it makes. Fields that the kind of
// step does not use are left zero or empty.
WriteStep Bits(std::uint8_t value, std::uint64_t count, const std::string& after) {
    return {WriteStep::Bits, value, count, "", after};
}
WriteStep Data(const std::string& data, const std::string& after) {
    return {WriteStep::Data, 0, 0, data, after};
}
WriteStep Flush(const std::string& after) {
    return {WriteStep::Flush, 0, 0, "", after};
}

// The steps share one writer, so bits left pending by one step go in front of those of the next.
struct WriterCase {
    const char* name;
    std::vector<WriteStep> steps;
};

void PrintTo(const WriterCase& c, std::ostream* out) {
    *out << c.name;
}

class BitWriter : public testing::TestWithParam<WriterCase> {};

// Comparing the whole output after each call catches a byte that goes out too early as well as one
// that is late or wrong. For example, 3 bits of 5 (101) write nothing, and 5 bits of 31 (11111)
// then complete 10111111, so 0xBF appears at that step.
TEST_P(BitWriter, WritesEachByteWhenItsLastBitArrives) {
    std::string written;
    DataBitOutput writer(DataOutputString::Create(&written));
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const WriteStep& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.kind) {
        case WriteStep::Bits:
            writer.WriteBits(step.value, step.count);
            break;
        case WriteStep::Data:
            writer.WriteData(reinterpret_cast<const std::uint8_t*>(step.data.data()), step.data.size());
            break;
        case WriteStep::Flush:
            writer.Flush();
            break;
        }
        EXPECT_EQ(written, step.outputAfter);
    }
}

// In TwelveBitsThenFlush, 255 in 12 bits is 0000 1111 1111: 0x0F goes out at once, and Flush fills
// the remaining 1111 with zeros to 0xF0. In SixtyFourBitsOffTheBoundary a single 1 comes before 56
// zeros and 8 ones, so the output is 0x80, six zero bytes and 0x7F, with one last 1 pending until
// Flush makes it 0x80.
INSTANTIATE_TEST_SUITE_P(
    Examples, BitWriter,
    testing::Values(
        WriterCase{"ThreeThenFiveBits", {Bits(5, 3, ""), Bits(31, 5, Bytes({0xBF}))}},
        WriterCase{"TwelveBitsThenFlush", {Bits(255, 12, Bytes({0x0F})), Flush(Bytes({0x0F, 0xF0}))}},
        WriterCase{"OneBitThenFlush", {Bits(1, 1, ""), Flush(Bytes({0x80}))}},
        WriterCase{"DataOffTheBoundary",
                   {Bits(1, 1, ""), Data(Bytes({0xAB}), Bytes({0xD5})), Flush(Bytes({0xD5, 0x80}))}},
        WriterCase{"DataOnTheBoundary", {Data("xyz", "xyz"), Flush("xyz")}},
        WriterCase{"FlushOnABoundaryWritesNothing", {Flush(""), Bits(0xAB, 8, Bytes({0xAB})), Flush(Bytes({0xAB}))}},
        WriterCase{"ZeroCountsWriteNothing",
                   {Bits(0xFF, 0, ""), Data("", ""), Bits(1, 1, ""), Bits(0xFF, 0, ""), Flush(Bytes({0x80}))}},
        WriterCase{"HighBitsAboveTheCountAreIgnored", {Bits(0xFF, 3, ""), Bits(0x00, 5, Bytes({0xE0}))}},
        WriterCase{"FortyBitsAreLeadingZerosThenTheValue", {Bits(0xAB, 40, Bytes({0, 0, 0, 0, 0xAB}))}},
        WriterCase{"SixtyFourBitsOffTheBoundary",
                   {Bits(1, 1, ""), Bits(0xFF, 64, Bytes({0x80, 0, 0, 0, 0, 0, 0, 0x7F})),
                    Flush(Bytes({0x80, 0, 0, 0, 0, 0, 0, 0x7F, 0x80}))}}),
    [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

TEST(BitWriterLimits, CountAboveSixtyFourIsRefusedAndWritesNothing) {
    std::string written;
    DataBitOutput writer(DataOutputString::Create(&written));
    writer.WriteBits(1, 1);
    // The bit written before must stay pending and none of the refused call's bits may join it;
    // the 7 ones written next then complete exactly 0xFF.
    EXPECT_THROW(writer.WriteBits(0xFF, 65), std::invalid_argument);
    EXPECT_EQ(written, "");
    writer.WriteBits(0x7F, 7);
    EXPECT_EQ(written, Bytes({0xFF}));
}

// The destructor does not flush, so a caller that wants the last partial byte must call Flush
// itself. Seven bits are the most that can be pending here without a byte going out.
TEST(BitWriterLimits, DestroyingWithPendingBitsWritesNothing) {
    std::string written;
    {
        DataBitOutput writer(DataOutputString::Create(&written));
        writer.WriteBits(0x7F, 7);
    }
    EXPECT_EQ(written, "");
}

// An output over a string whose Write throws while `failing` is set.
class FailingOutput final : public RefCounted<IDataOutput> {
public:
    explicit FailingOutput(std::string* data) : inner(DataOutputString::Create(data)) {}
    void Lock() override { inner->Lock(); }
    bool TryLock() override { return inner->TryLock(); }
    void Unlock() override { inner->Unlock(); }
    std::uint64_t Write(const std::uint8_t* data, std::uint64_t size) override {
        // Counted before the throw, so refused calls are included.
        ++writes;
        if (failing)
            throw std::runtime_error("output refuses");
        return inner->Write(data, size);
    }
    const ioPath& GetPath() override { return inner->GetPath(); }
    std::uint64_t GetSize() override { return inner->GetSize(); }
    void SetSize(std::uint64_t size) override { inner->SetSize(size); }
    std::uint64_t GetPosition() override { return inner->GetPosition(); }
    void SetPosition(std::uint64_t position) override { inner->SetPosition(position); }

    // Public, so that a test can switch it while the writer holds the output.
    bool failing = false;
    int writes = 0;

private:
    boost::intrusive_ptr<IDataOutput> inner;
};

TEST(BitWriterLimits, AByteWhoseWriteThrewGoesOutFirstOnTheNextWrite) {
    std::string written;
    // Kept as the concrete type, since the failing switch and the write counter are not part of
    // IDataOutput.
    boost::intrusive_ptr<FailingOutput> output(new FailingOutput(&written));
    DataBitOutput writer(output);
    writer.WriteBits(0xA, 4);
    output->failing = true;
    // These 4 bits complete 0xA5, whose Write throws; the byte stays pending in the writer.
    EXPECT_THROW(writer.WriteBits(0x5, 4), std::runtime_error);
    output->failing = false;
    // The pending 0xA5 is written before this bit is taken, and the bit then waits for the Flush,
    // which pads it to 0x80.
    writer.WriteBits(0x1, 1);
    EXPECT_EQ(written, Bytes({0xA5}));
    writer.Flush();
    EXPECT_EQ(written, Bytes({0xA5, 0x80}));
    // The refused attempt, the repeated 0xA5 and the 0x80 from Flush.
    EXPECT_EQ(output->writes, 3);
}

// What a caller can rely on after a Write threw: the byte Write was given is
// pending, and a Flush once the output works again writes exactly it; the
// failing call's bits after that byte were not taken.
struct FailedWriteCase {
    const char* name;
    std::function<void(DataBitOutput&)> before;  // while the output works
    std::function<void(DataBitOutput&)> failing; // throws from Write
    std::string afterFlush;                      // once the output works again
};

void PrintTo(const FailedWriteCase& c, std::ostream* out) {
    *out << c.name;
}

class BitWriterAfterAFailedWrite : public testing::TestWithParam<FailedWriteCase> {};

// Each case brings the writer to some state, makes one call fail, and then checks that Flush adds
// just the pending byte and that a second Flush adds nothing.
TEST_P(BitWriterAfterAFailedWrite, FlushWritesThePendingByte) {
    std::string written;
    boost::intrusive_ptr<FailingOutput> output(new FailingOutput(&written));
    DataBitOutput writer(output);
    GetParam().before(writer);
    // Whatever the first calls wrote successfully, such as the 0x01 of WideField, is kept apart so
    // that the case only states what the later Flush adds.
    const std::string before = written;
    output->failing = true;
    EXPECT_THROW(GetParam().failing(writer), std::runtime_error);
    // A Flush while the output still fails keeps the byte too.
    EXPECT_THROW(writer.Flush(), std::runtime_error);
    output->failing = false;
    writer.Flush();
    EXPECT_EQ(written, before + GetParam().afterFlush);
    // Back on a byte boundary: nothing more to flush.
    writer.Flush();
    EXPECT_EQ(written, before + GetParam().afterFlush);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitWriterAfterAFailedWrite,
    testing::Values(FailedWriteCase{"AlignedByte", [](DataBitOutput&) {},
                                    [](DataBitOutput& w) { w.WriteBits(0xC3, 8); }, Bytes({0xC3})},
                    FailedWriteCase{"ByteCompletedByAField", [](DataBitOutput& w) { w.WriteBits(0xA, 4); },
                                    [](DataBitOutput& w) { w.WriteBits(0x5, 4); }, Bytes({0xA5})},
                    // Of the 12 bits, the first byte (4 zeros, then 1111) is pending;
                    // the 4 bits below it were not taken.
                    FailedWriteCase{"WideField", [](DataBitOutput& w) { w.WriteBits(0x1, 8); },
                                    [](DataBitOutput& w) { w.WriteBits(0xFF, 12); }, Bytes({0x0F})},
                    // Off a byte boundary: 0x12's high half completes the pending byte;
                    // its low half and 0x34 were not taken.
                    FailedWriteCase{"UnalignedData", [](DataBitOutput& w) { w.WriteBits(0xA, 4); },
                                    [](DataBitOutput& w) {
                                        const std::uint8_t data[] = {0x12, 0x34};
                                        w.WriteData(data, 2);
                                    },
                                    Bytes({0xA1})}),
    [](const testing::TestParamInfo<FailedWriteCase>& info) { return std::string(info.param.name); });

// ---- round trip --------------------------------------------------------------

// Writes a field of up to 64 bits as the writer takes it: the top bits that
// do not fill a byte first, then whole bytes.
void WriteField(DataBitOutput& writer, std::uint64_t value, std::uint64_t width) {
    std::uint64_t rest = width;
    // A width that is a multiple of 8 gets a full byte as its head. Either way a multiple of 8
    // bits remains, so the loop below ends at exactly 0.
    const std::uint64_t head = width % 8 != 0 ? width % 8 : 8;
    writer.WriteBits(static_cast<std::uint8_t>(value >> (rest - head)), head);
    rest -= head;
    while (rest != 0) {
        rest -= 8;
        writer.WriteBits(static_cast<std::uint8_t>(value >> rest), 8);
    }
}

TEST(BitRoundTrip, ManyRandomFieldsOfRandomWidthsComeBackUnchanged) {
    // A fixed seed, and plain remainders instead of library distributions, give the same fields on
    // each run and platform, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    struct Field {
        // Split goes through WriteField, Wide is one WriteBits call with a count above 8, and
        // Bytes is one WriteData call.
        enum { Split, Wide, Bytes } how;
        std::uint64_t width;
        std::uint64_t value;
        std::string data;
    };
    std::vector<Field> fields;
    std::uint64_t totalBits = 0;
    for (int i = 0; i < 20000; ++i) {
        Field field{Field::Split, 0, 0, ""};
        // On average one field in eight is Wide, one is Bytes and the other six are Split.
        const auto kind = random() % 8;
        if (kind == 0) {
            // WriteBits with a count above 8: leading zeros, then the byte.
            field.how = Field::Wide;
            // Gives 9 to 64. The value is a single byte, so reading the whole width back must
            // return that byte with zeros above it.
            field.width = 9 + random() % 56;
            field.value = random() & 0xFF;
        } else if (kind == 1) {
            field.how = Field::Bytes;
            // Gives 0 to 4 bytes, so empty WriteData calls at arbitrary bit offsets are covered
            // too.
            field.data.resize(random() % 5);
            for (char& c : field.data)
                c = static_cast<char>(random());
            field.width = field.data.size() * 8;
        } else {
            field.width = 1 + random() % 64;
            // Keeps only the bits that fit the width, since the reader returns no others. Width 64
            // is handled apart because shifting a 64-bit value by 64 is undefined.
            field.value = random() & (field.width == 64 ? ~0ull : (1ull << field.width) - 1);
        }
        totalBits += field.width;
        fields.push_back(field);
    }

    std::string stream;
    {
        DataBitOutput writer(DataOutputString::Create(&stream));
        for (const Field& field : fields) {
            if (field.how == Field::Split)
                WriteField(writer, field.value, field.width);
            else if (field.how == Field::Wide)
                writer.WriteBits(static_cast<std::uint8_t>(field.value), field.width);
            else
                writer.WriteData(reinterpret_cast<const std::uint8_t*>(field.data.data()), field.data.size());
        }
        // Writes out the last partial byte, which the destructor would drop.
        writer.Flush();
    }
    // Rounded up to whole bytes: 13 bits would take (13 + 7) / 8 = 2. ASSERT, since reading back a
    // stream of the wrong length would only add noise.
    ASSERT_EQ(stream.size(), (totalBits + 7) / 8);

    boost::intrusive_ptr<IDataInput> input = DataInputString::Create(&stream);
    DataBitInput reader(input);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        if (field.how == Field::Bytes) {
            // Read one by one as 8-bit fields. The cast to an unsigned byte keeps a char above
            // 0x7F from turning negative in the comparison.
            for (char c : field.data)
                ASSERT_EQ(reader.ReadBits(8), static_cast<std::uint8_t>(c)) << "field " << i;
        } else {
            // Stops at the first mismatch, because a reader that is off by some bits would fail on
            // nearly all the fields after it.
            ASSERT_EQ(reader.ReadBits(field.width), field.value) << "field " << i << ", width " << field.width;
        }
    }
    EXPECT_EQ(reader.BitsLeft(), stream.size() * 8 - totalBits);
    // What is left is the padding from Flush, 0 to 7 bits, and it must be zero. If the fields
    // happen to end on a boundary, this reads 0 bits, which also gives 0.
    EXPECT_EQ(reader.ReadBits(reader.BitsLeft()), 0u);
}

// The widths add up to 24. The fields 110 and 10001 make 0xD1, 0xC3 stands alone, and 1 with
// 1010101 makes 0xD5, so the Flush falls on a boundary and adds no fourth byte.
TEST(BitRoundTrip, TheSpecimenFieldsFillExactlyThreeBytes) {
    const std::uint64_t widths[] = {3, 5, 8, 1, 7};
    const std::uint8_t values[] = {6, 17, 0xC3, 1, 0x55};
    std::string stream;
    {
        DataBitOutput writer(DataOutputString::Create(&stream));
        for (int i = 0; i < 5; ++i)
            writer.WriteBits(values[i], widths[i]);
        writer.Flush();
    }
    EXPECT_EQ(stream.size(), 3u);
    DataBitInput reader(DataInputString::Create(&stream));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(reader.ReadBits(widths[i]), values[i]);
}

} // namespace
