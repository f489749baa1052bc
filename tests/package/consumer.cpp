// Creates each stream through the installed headers and library.
#include <OrvaneIO/OrvaneIO.h>

#include <cstdio>
#include <string>

using namespace Orvane::Core;

int main() {
    const std::uint8_t block[3] = {1, 2, 3};
    std::string in = "text", out;
    boost::intrusive_ptr<IDataInput> inputs[] = {DataInputMemory::Create(block, 3), DataInputString::Create(&in),
                                                 DataInputFF::Create("some/path")};
    boost::intrusive_ptr<IDataOutput> outputs[] = {DataOutputString::Create(&out),
                                                   DataOutputFF::Create("other/path")};
    std::uint8_t buffer[4];
    std::uint64_t total = 0;
    for (auto& input : inputs)
        total += input->Read(buffer, sizeof buffer);
    for (auto& output : outputs)
        output->Write(buffer, 2);
    try {
        inputs[0]->SetPosition(4);
        return 1;
    } catch (const IOException&) {
    }
    if (total != 7 || out != "te")
        return 1;
    // The directly constructed bit classes and the free functions link too.
    std::string bits;
    DataBitOutput(DataOutputString::Create(&bits)).WriteBits(0xA5, 8);
    if (DataBitInput(DataInputString::Create(&bits)).ReadBits(4) != 0xA || GeneratePipeName().size() != 45)
        return 1;
    std::printf("consumer: the installed OrvaneIO package works\n");
    return 0;
}
