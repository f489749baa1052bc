// A tour of the stream model: create streams, share them through two
// interfaces, read, seek, write, and see a refused position's exception.
#include <OrvaneIO/OrvaneIO.h>

#include <boost/exception/diagnostic_information.hpp>

#include <cstdio>
#include <string>

using namespace Orvane;
using namespace Orvane::Core;

namespace {

// Returns only the bytes the stream delivered: the buffer starts at the full request and shrinks
// to the count Read gives back, so a read near the end yields a shorter string without padding.
// The read moves the position of the stream passed in.
std::string ReadSome(IByteDataInput& input, std::uint64_t size) {
    std::string buffer(size, '\0');
    buffer.resize(input.Read(reinterpret_cast<std::uint8_t*>(&buffer[0]), size));
    return buffer;
}

} // namespace

int main() {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    std::printf("source string: \"%s\" (%zu bytes)\n\n", text.c_str(), text.size());

    boost::intrusive_ptr<IDataInput> input = DataInputString::Create(&text);
    std::printf("created a string input: size %llu, position %llu, references %u\n",
                static_cast<unsigned long long>(input->GetSize()),
                static_cast<unsigned long long>(input->GetPosition()), input->GetRefCount());

    // A second interface pointer to the same object shares its one count.
    boost::intrusive_ptr<IByteDataInput> bytes(input.get());
    std::printf("shared it as a plain byte input: references %u\n", input->GetRefCount());

    // Nine bytes are "The quick". The read goes through `bytes`, yet the position printed from
    // `input` moves too, because both pointers lead to one object.
    const std::string first = ReadSome(*bytes, 9);
    std::printf("read 9 bytes: \"%s\", position now %llu\n", first.c_str(),
                static_cast<unsigned long long>(input->GetPosition()));
    input->SetPosition(16);
    std::printf("seek to 16, read 10: \"%s\"\n", ReadSome(*input, 10).c_str());
    // Taken before the read, which moves it. Reading 10 bytes from 16 gave "fox jumps " and left
    // the position at 26, so only 17 of the 43 bytes remain for a request of 100.
    const std::uint64_t from = input->GetPosition();
    const std::string rest = ReadSome(*input, 100);
    std::printf("read 100 from position %llu: \"%s\" (a short count marks the end)\n",
                static_cast<unsigned long long>(from), rest.c_str());

    try {
        // One past the size, 44 here, is refused with an IOException that carries the position
        // asked for as error info, which the handler reads back by its tag.
        input->SetPosition(input->GetSize() + 1);
    } catch (const IOException& e) {
        std::printf("\nseek past the end refused: %s\n", e.what());
        std::printf("  asked-for position (TagSeek): %llu\n",
                    static_cast<unsigned long long>(*boost::get_error_info<IOException::TagSeek>(e)));
        std::printf("  thrown by %s\n", *boost::get_error_info<boost::throw_function>(e));
    }

    // Declared before the stream that writes into it, so it is destroyed after it. "J" replaces
    // the first letter; the 14 bytes written at 6 run past the original 11 and grow the string to
    // 20: "Jello there, streams".
    std::string target = "hello world";
    boost::intrusive_ptr<IDataOutput> output = DataOutputString::Create(&target);
    const std::string word = "J";
    output->Write(reinterpret_cast<const std::uint8_t*>(word.data()), word.size());
    output->SetPosition(6);
    const std::string tail = "there, streams";
    output->Write(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size());
    std::printf("\nstring output over \"hello world\": wrote \"J\" at 0 and \"%s\" at 6 -> \"%s\"\n", tail.c_str(),
                target.c_str());
    output->SetSize(5);
    std::printf("cut to 5 bytes -> \"%s\", position %llu\n", target.c_str(),
                static_cast<unsigned long long>(output->GetPosition()));

    const std::uint8_t block[] = {0xDE, 0xAD, 0xBE, 0xEF};
    boost::intrusive_ptr<IDataInput> memory = DataInputMemory::Create(block, sizeof block);
    std::uint8_t last[2];
    memory->SetPosition(2);
    // From position 2 the two bytes left in the block are BE and EF, exactly filling `last`.
    memory->Read(last, 2);
    std::printf("\nmemory input over DE AD BE EF: bytes at 2 are %02X %02X\n", last[0], last[1]);

    boost::intrusive_ptr<IDataOutput> placeholder = DataOutputFF::Create("reports/summary.txt");
    std::printf("null output bound to \"%s\": Write returns %llu, nothing touches the disk\n",
                placeholder->GetPath().utf8string().c_str(),
                static_cast<unsigned long long>(placeholder->Write(block, sizeof block)));

    // From here the count must be asked through `input`, since `bytes` is now null. `input` still
    // owns the stream until main returns.
    bytes.reset();
    std::printf("\ndropped the shared pointer: references %u; the last drop destroys the stream\n",
                input->GetRefCount());
    return 0;
}
