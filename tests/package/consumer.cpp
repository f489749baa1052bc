// Creates each stream through the installed headers and library.
#include <OrvaneIO/OrvaneIO.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace Orvane::Core;

#ifdef _WIN32
// The file and product version in OrvaneIO.dll's version resource, as
// "MAJOR.MINOR.PATCH" each, or "" when it has none.
std::string DllVersions() {
    const char* dll = "OrvaneIO.dll";
    DWORD ignored = 0;
    // The size call returns 0 when the file or its version resource can't be found, so the vector
    // is empty and the test below returns "" before data() is used.
    std::vector<char> data(GetFileVersionInfoSizeA(dll, &ignored));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT size = 0;
    // On success info points into data rather than to a copy, so its fields are usable only while
    // data lives; the function returns strings built from them.
    if (data.empty() || !GetFileVersionInfoA(dll, 0, static_cast<DWORD>(data.size()), data.data()) ||
        !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &size) || size < sizeof *info)
        return "";
    // Each DWORD packs two 16-bit numbers: 0x00010002 and 0x00030000 give "1.2.3". The low word of
    // the second, a fourth number, is dropped.
    auto text = [](DWORD high, DWORD low) {
        return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low));
    };
    return text(info->dwFileVersionMS, info->dwFileVersionLS) + " " +
           text(info->dwProductVersionMS, info->dwProductVersionLS);
}
#endif

int main() {
    const std::uint8_t block[3] = {1, 2, 3};
    std::string in = "text", out;
    boost::intrusive_ptr<IDataInput> inputs[] = {DataInputMemory::Create(block, 3), DataInputString::Create(&in),
                                                 DataInputFF::Create("some/path")};
    boost::intrusive_ptr<IDataOutput> outputs[] = {DataOutputString::Create(&out), DataOutputFF::Create("other/path")};
    std::uint8_t buffer[4];
    std::uint64_t total = 0;
    // The order matters: the block gives 3 bytes, the string 4 and the file input must give 0,
    // which makes the 7 checked below. The buffer must then still begin with "te" from the string,
    // since the outputs write its first two bytes.
    for (auto& input : inputs)
        total += input->Read(buffer, sizeof buffer);
    for (auto& output : outputs)
        output->Write(buffer, 2);
    // Position 4 lies beyond the 3-byte block, so the call must throw, and the exception must be
    // catchable here by its type from the installed headers.
    try {
        inputs[0]->SetPosition(4);
        return 1;
    } catch (const IOException&) {
    }
    if (total != 7 || out != "te")
        return 1;
    // The directly constructed bit classes and the free functions link too.
    std::string bits;
    // 0xA5 is 1010 0101, so reading back 0xA from four bits shows that the high bits come first;
    // low bits first would give 5.
    DataBitOutput(DataOutputString::Create(&bits)).WriteBits(0xA5, 8);
    if (DataBitInput(DataInputString::Create(&bits)).ReadBits(4) != 0xA || GeneratePipeName().size() != 45)
        return 1;
    // Converting to std::string compares the characters; two plain C strings would be compared by
    // address.
    if (std::string(GetLibraryVersion()) != ORVANEIO_VERSION_STRING) {
        std::printf("consumer: the library is %s, the headers %s\n", GetLibraryVersion(), ORVANEIO_VERSION_STRING);
        return 1;
    }
#ifdef _WIN32
    const std::string expected = std::string(ORVANEIO_VERSION_STRING) + " " + ORVANEIO_VERSION_STRING;
    if (DllVersions() != expected) {
        std::printf("consumer: OrvaneIO.dll's version resource says \"%s\", not \"%s\"\n", DllVersions().c_str(),
                    expected.c_str());
        return 1;
    }
#endif
    std::printf("consumer: the installed OrvaneIO package works\n");
    return 0;
}
