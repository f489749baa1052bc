// The string output against a std::string and a position kept by hand,
// under random Write, SetPosition and SetSize calls, and the caller
// shortening the string under the stream. After every call the string,
// the size and the position must match the model.
#include <OrvaneIO/OrvaneIO.h>

#include <Basalt/Exception.h>

#include <boost/exception/get_error_info.hpp>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Orvane;
using namespace Orvane::Core;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "string_output_fuzz: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what) {
    if (!condition)
        Fail(what);
}

// Sizes stay small so that a run spends its time on sequences, not memset.
constexpr std::uint64_t kMaxSize = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // The stream writes over whatever the string already holds.
    std::string text = provider.ConsumeRandomLengthString(64);
    std::string model = text;
    std::uint64_t position = 0;
    auto output = DataOutputString::Create(&text);

    while (provider.remaining_bytes() != 0) {
        switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            const std::string bytes = provider.ConsumeRandomLengthString(300);
            const std::uint64_t written =
                output->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            Check(written == bytes.size(), "Write did not write everything");
            // A gap below the position (the caller shortened the string) is
            // zero-filled.
            if (position + bytes.size() > model.size())
                model.resize(static_cast<std::size_t>(position + bytes.size()), '\0');
            model.replace(static_cast<std::size_t>(position), bytes.size(), bytes);
            position += bytes.size();
            break;
        }
        case 1: {
            const std::uint64_t requested = provider.ConsumeIntegralInRange<std::uint64_t>(0, model.size() + 8);
            bool refused = false;
            try {
                output->SetPosition(requested);
            } catch (const IOException& error) {
                refused = true;
                Check(boost::get_error_info<IOException::TagSeek>(error) != nullptr, "a seek error without its item");
            }
            Check(refused == (requested > model.size()),
                  "SetPosition refused a position within the size or the reverse");
            if (!refused)
                position = requested;
            break;
        }
        case 2: {
            const std::uint64_t newSize = provider.ConsumeIntegralInRange<std::uint64_t>(0, kMaxSize);
            output->SetSize(newSize);
            model.resize(static_cast<std::size_t>(newSize), '\0');
            position = std::min(position, newSize);
            break;
        }
        case 3: {
            // The caller cuts its string; the stream keeps its position.
            const std::size_t newSize = provider.ConsumeIntegralInRange<std::size_t>(0, text.size());
            text.resize(newSize);
            model.resize(newSize);
            break;
        }
        }
        Check(text == model, "the string differs from the model");
        Check(output->GetSize() == model.size(), "GetSize differs from the string's size");
        Check(output->GetPosition() == position, "GetPosition differs from the model");
        if (model.size() > 4 * kMaxSize) {
            // Keep the string short; the model follows.
            output->SetSize(0);
            model.clear();
            position = 0;
        }
    }
    return 0;
}
