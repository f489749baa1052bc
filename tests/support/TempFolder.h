#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace OrvaneTest {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempFolder {
public:
    TempFolder() {
#if defined(_WIN32)
        // No mkdtemp: a random name, created only if it is new.
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
            const std::filesystem::path candidate = base / ("orvane-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate))
                folder = candidate;
        }
        if (folder.empty())
            throw std::runtime_error("cannot create a temporary folder in " + base.string());
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("cannot create a temporary folder from " + pattern);
        folder = pattern;
#endif
    }

    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const {
        return folder;
    }

    // A path inside the folder; `relative` is UTF-8.
    std::filesystem::path operator/(const std::string& relative) const {
        return folder / std::filesystem::u8path(relative);
    }

private:
    std::filesystem::path folder;
};

} // namespace OrvaneTest
