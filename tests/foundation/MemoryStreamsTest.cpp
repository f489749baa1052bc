/*
 * Exercises data streams that work over a caller's bytes, over a caller's std::string or over
 * nothing at all, and pins down their behaviour at the edges. Input checks run once for each input
 * kind through a parameterised fixture, and a table of steps drives the string output. The string
 * streams work directly on the caller's string, so tests change that string behind the stream and
 * compare it without any flush. A refused position must throw and leave the old one in place,
 * which is why tests go on using the stream after the catch.
 */
#include <OrvaneIO/OrvaneIO.h>

#include "support/ExceptionItems.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Orvane;
using namespace Orvane::Core;
using OrvaneTest::ExceptionItems;

namespace {

// The buffer starts at the requested size and is cut to the count Read returns, so a short read
// gives a short string. The optional count hands out that same number.
std::string ReadText(IByteDataInput& input, std::uint64_t size, std::uint64_t* count = nullptr) {
    std::string buffer(size, '\0');
    const std::uint64_t n = input.Read(reinterpret_cast<std::uint8_t*>(&buffer[0]), size);
    buffer.resize(n);
    if (count)
        *count = n;
    return buffer;
}

// The memory and string inputs share their contract: one fixture makes
// either over the same ten bytes.
struct InputKind {
    const char* name;
    // The string comes by reference because the stream made from it points into it; the caller has
    // to keep it alive as long as the stream.
    std::function<boost::intrusive_ptr<IDataInput>(const std::string&)> make;
    const char* sourceFile;
    const char* function;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const InputKind& kind, std::ostream* out) {
    *out << kind.name;
}

class RandomAccessInput : public testing::TestWithParam<InputKind> {
protected:
    std::string data = "0123456789";
    // Must stay declared after data: members are initialised in order, and the stream refers to
    // that string. Destruction runs in reverse, so the stream goes first.
    boost::intrusive_ptr<IDataInput> input = GetParam().make(data);
};

TEST_P(RandomAccessInput, ReadsStopAtTheEnd) {
    EXPECT_EQ(ReadText(*input, 0), "");
    EXPECT_EQ(input->GetPosition(), 0u);
    input->SetPosition(4);
    EXPECT_EQ(ReadText(*input, 100), "456789");
    EXPECT_EQ(input->GetPosition(), 10u);
    // Starts at a value the read cannot return for five bytes, so the 0 below proves that the
    // count was really stored.
    std::uint64_t count = 99;
    EXPECT_EQ(ReadText(*input, 5, &count), "");
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(input->GetSize(), 10u);
    EXPECT_TRUE(input->GetPath().empty());
}

TEST_P(RandomAccessInput, PositionAtTheEndIsAcceptedBeyondIsRefusedWithTagSeekAlone) {
    input->SetPosition(3);
    input->SetPosition(10);
    EXPECT_EQ(ReadText(*input, 1), "");
    // A position other than the start or the end, so that the check after the catch can tell
    // "unchanged" from a reset or a clamp.
    input->SetPosition(7);
    try {
        input->SetPosition(11);
        FAIL() << "no exception";
    } catch (const IOException& e) {
        // Comparing the whole set of items, with seek alone switched on, also fails when the
        // exception carries an extra one.
        ExceptionItems expected;
        expected.seek = true;
        EXPECT_EQ(ExceptionItems::Of(e), expected);
        EXPECT_EQ(*boost::get_error_info<IOException::TagSeek>(e), 11u);
        EXPECT_STREQ(e.what(), "Orvane::Core::IOException: position 11 is beyond the end");
        OrvaneTest::ExpectLocation(e, GetParam().function, GetParam().sourceFile);
    }
    EXPECT_EQ(input->GetPosition(), 7u);
    EXPECT_EQ(ReadText(*input, 3), "789"); // still usable
}

TEST_P(RandomAccessInput, TwoInputsOverOneBlockKeepTheirOwnPositions) {
    // Built over the same string as the fixture's input. Reading 4 bytes here and 2 there must
    // leave the first stream at 4, so its next read gives "45".
    boost::intrusive_ptr<IDataInput> other = GetParam().make(data);
    EXPECT_EQ(ReadText(*input, 4), "0123");
    EXPECT_EQ(ReadText(*other, 2), "01");
    EXPECT_EQ(ReadText(*input, 2), "45");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RandomAccessInput,
                         testing::Values(InputKind{"Memory",
                                                   [](const std::string& s) {
                                                       return DataInputMemory::Create(
                                                           reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
                                                   },
                                                   "Core/OrvaneIO/DataInputMemory.cpp", "SetPosition"},
                                         InputKind{"String",
                                                   [](const std::string& s) { return DataInputString::Create(&s); },
                                                   "Core/OrvaneIO/DataInputString.cpp", "SetPosition"}),
                         [](const testing::TestParamInfo<InputKind>& info) { return info.param.name; });

TEST(DataInputMemory, EmptyBlockAcceptsPositionZeroOnly) {
    // With size 0 the start is also the end, so position 0 is valid even over a null block, and 1
    // is already beyond it.
    boost::intrusive_ptr<IDataInput> input = DataInputMemory::Create(nullptr, 0);
    input->SetPosition(0);
    EXPECT_EQ(ReadText(*input, 8), "");
    EXPECT_THROW(input->SetPosition(1), IOException);
}

TEST(DataInputString, FollowsTheCallersString) {
    std::string text = "abc";
    boost::intrusive_ptr<IDataInput> input = DataInputString::Create(&text);
    EXPECT_EQ(ReadText(*input, 3), "abc");
    // Growing may move the characters to a new buffer, so the stream has to go through the string
    // object and ask for its size each time: 3 + 5 = 8, and position 8 becomes valid.
    text += "defgh";
    EXPECT_EQ(input->GetSize(), 8u);
    input->SetPosition(8);
    input->SetPosition(1);
    EXPECT_EQ(ReadText(*input, 100), "bcdefgh");
}

TEST(DataInputString, AStringShortenedBelowThePositionReadsNothing) {
    std::string text = "abcdefgh";
    boost::intrusive_ptr<IDataInput> input = DataInputString::Create(&text);
    input->SetPosition(6);
    // The position, 6, now lies past the size, 2. An unsigned 2 - 6 would wrap to a huge
    // remainder, so the read has to compare before it subtracts.
    text.resize(2);
    EXPECT_EQ(ReadText(*input, 10), "");
    EXPECT_EQ(input->GetPosition(), 6u);
    // Position 3 is refused although it moves backwards from 6, because the limit is the present
    // size.
    EXPECT_THROW(input->SetPosition(3), IOException);
    input->SetPosition(1);
    EXPECT_EQ(ReadText(*input, 10), "b");
}

// Each row: the string before, the steps, the string and position after.
struct OutputCase {
    const char* name;
    std::string before;
    std::function<void(IDataOutput&)> steps;
    std::string after;
    std::uint64_t position;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

// Also asserts that the whole text was accepted, so a short write fails at the step that caused
// it.
void WriteText(IDataOutput& out, const std::string& text) {
    EXPECT_EQ(out.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), text.size());
}

class StringOutputCases : public testing::TestWithParam<OutputCase> {};

// The output holds a pointer to the local string, so the result can be compared while the stream
// is still open.
TEST_P(StringOutputCases, LeaveTheStringAndPositionAsExpected) {
    std::string text = GetParam().before;
    boost::intrusive_ptr<IDataOutput> output = DataOutputString::Create(&text);
    GetParam().steps(*output);
    EXPECT_EQ(text, GetParam().after);
    EXPECT_EQ(output->GetPosition(), GetParam().position);
    EXPECT_EQ(output->GetSize(), text.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringOutputCases,
    testing::Values(OutputCase{"AppendToEmpty", "", [](IDataOutput& o) { WriteText(o, "abc"); }, "abc", 3},
                    OutputCase{"OverwriteInPlace", "hello", [](IDataOutput& o) { WriteText(o, "J"); }, "Jello", 1},
                    OutputCase{"OverwriteAndAppend", "abc",
                               [](IDataOutput& o) {
                                   // Writing three bytes from 1 replaces "bc" with "XY" and
                                   // appends "Z", which leaves the position at 1 + 3 = 4.
                                   o.SetPosition(1);
                                   WriteText(o, "XYZ");
                               },
                               "aXYZ", 4},
                    OutputCase{"PositionAtEndAppends", "abc",
                               [](IDataOutput& o) {
                                   o.SetPosition(3);
                                   WriteText(o, "d");
                               },
                               "abcd", 4},
                    OutputCase{"GrowWithZeros", "abc", [](IDataOutput& o) { o.SetSize(5); }, std::string("abc\0\0", 5),
                               0},
                    OutputCase{"CutMovesPosition", "abc",
                               [](IDataOutput& o) {
                                   // The cut to 1 byte leaves position 3 outside the string, so it
                                   // is pulled back to the new end. In the next row position 2 is
                                   // still inside 4 bytes and stays.
                                   o.SetPosition(3);
                                   o.SetSize(1);
                               },
                               "a", 1},
                    OutputCase{"CutKeepsEarlierPosition", "abcdef",
                               [](IDataOutput& o) {
                                   o.SetPosition(2);
                                   o.SetSize(4);
                               },
                               "abcd", 2},
                    OutputCase{"EmptyWriteChangesNothing", "abc",
                               [](IDataOutput& o) { EXPECT_EQ(o.Write(nullptr, 0), 0u); }, "abc", 0},
                    OutputCase{"ExistingContentIsOverwrittenFromTheStart", "xyz",
                               [](IDataOutput& o) { WriteText(o, "A"); }, "Ayz", 1}),
    [](const testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

TEST(DataOutputString, PositionBeyondTheEndIsRefusedWithTagSeekAlone) {
    std::string text = "abc";
    boost::intrusive_ptr<IDataOutput> output = DataOutputString::Create(&text);
    output->SetPosition(2);
    try {
        output->SetPosition(4);
        FAIL() << "no exception";
    } catch (const IOException& e) {
        ExceptionItems expected;
        expected.seek = true;
        EXPECT_EQ(ExceptionItems::Of(e), expected);
        EXPECT_EQ(*boost::get_error_info<IOException::TagSeek>(e), 4u);
        OrvaneTest::ExpectLocation(e, "SetPosition", "Core/OrvaneIO/DataOutputString.cpp");
    }
    EXPECT_EQ(output->GetPosition(), 2u);
    EXPECT_TRUE(output->GetPath().empty());
}

TEST(DataOutputString, AStringShortenedBelowThePositionIsPaddedByTheNextWrite) {
    std::string text = "abcdef";
    boost::intrusive_ptr<IDataOutput> output = DataOutputString::Create(&text);
    output->SetPosition(5);
    text.resize(2);
    // Even an empty write first fills the gap up to the position: 2 bytes grow to 5 with zeros.
    // The "Z" then lands at index 5 and makes the length 6.
    EXPECT_EQ(output->Write(nullptr, 0), 0u);
    EXPECT_EQ(text, std::string("ab\0\0\0", 5));
    WriteText(*output, "Z");
    EXPECT_EQ(text, std::string("ab\0\0\0Z", 6));
}

TEST(DataOutputString, ASizeTheStringCannotHoldFailsAndChangesNothing) {
    std::string text = "abc";
    boost::intrusive_ptr<IDataOutput> output = DataOutputString::Create(&text);
    output->SetPosition(3);
    // The largest 64-bit value exceeds what std::string can hold, so its length_error is expected
    // to reach the caller, not an IOException.
    EXPECT_THROW(output->SetSize(~std::uint64_t{0}), std::length_error);
    const std::uint8_t byte = 'x';
    // From position 1 the end of the next write would be 1 + (2^64 - 1), which wraps to 0 in 64
    // bits. The refusal must also come before any copying, as only one source byte exists.
    output->SetPosition(1);
    EXPECT_THROW(output->Write(&byte, ~std::uint64_t{0}), std::length_error);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(output->GetPosition(), 1u);
}

TEST(NullStreams, CarryTheirPathAndNothingElse) {
    ioPath path("no/such/folder/file.bin");
    boost::intrusive_ptr<IDataInput> input = DataInputFF::Create(path);
    boost::intrusive_ptr<IDataOutput> output = DataOutputFF::Create(path);
    // Reassigning the caller's path shows that the streams keep their own copy.
    path = ioPath("changed");
    EXPECT_EQ(input->GetPath().utf8string(), "no/such/folder/file.bin");
    EXPECT_EQ(output->GetPath().utf8string(), "no/such/folder/file.bin");
    // The path is relative, so a folder made by the output would appear in the current folder
    // under this name.
    EXPECT_FALSE(std::filesystem::exists("no"));

    std::uint8_t buffer[100];
    // A known fill makes any byte stored by Read visible; all 100 must survive.
    std::fill(std::begin(buffer), std::end(buffer), 0xAB);
    EXPECT_EQ(input->Read(buffer, 100), 0u);
    EXPECT_EQ(std::count(std::begin(buffer), std::end(buffer), 0xAB), 100);
    EXPECT_EQ(output->Write(buffer, 100), 0u);
    // Unlike the streams above, these ignore positions and sizes without throwing, and keep
    // reporting 0.
    input->SetPosition(1000);
    output->SetPosition(1000);
    output->SetSize(10);
    EXPECT_EQ(input->GetPosition(), 0u);
    EXPECT_EQ(input->GetSize(), 0u);
    EXPECT_EQ(output->GetPosition(), 0u);
    EXPECT_EQ(output->GetSize(), 0u);
    EXPECT_TRUE(DataInputFF::Create(ioPath())->GetPath().empty());
}

} // namespace
