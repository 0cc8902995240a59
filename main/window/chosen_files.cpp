#include "main/window/chosen_files.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "main/cryption/batch.h"

namespace vesquin {

namespace {

namespace fs = std::filesystem;

}  // namespace

ChosenFiles expandChoice(const std::vector<std::string>& chosen) {
    ChosenFiles result;
    for (const std::string& path : chosen) {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            // A folder that cannot be read is named in the errors, and the walk goes on.
            forEachFileIn(
                path, [&result](const std::string& file) { result.files.push_back(file); },
                [&result](const JobFailure& failure) { result.errors.push_back(failure.what()); });
        } else {
            result.files.push_back(path);
        }
    }
    // A file both chosen and inside a chosen folder is one file of the set.
    std::set<std::string> seen;
    std::erase_if(result.files, [&seen](const std::string& file) {
        return !seen.insert(fs::path(file).lexically_normal().string()).second;
    });
    return result;
}

}  // namespace vesquin
