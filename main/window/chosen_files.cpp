#include "window/chosen_files.h"

#include <set>

#include "cryption/batch.h"
#include "cryption/files/files.h"
#include "window/utf8_path.h"

namespace vesquin {

ChosenFiles expandChoice(const std::vector<std::string>& chosen) {
    ChosenFiles result;
    for (const std::string& path : chosen) {
        if (isFolder(path)) {
            // A folder that cannot be read is named in the errors, and the walk goes on.
            forEachFileIn(
                path, [&result](const std::string& file) { result.files.push_back(file); },
                [&result](const std::string&, const JobFailure& failure) {
                    result.errors.push_back(failure.what());
                });
        } else {
            result.files.push_back(path);
        }
    }
    // A file both chosen and inside a chosen folder is one file of the set.
    std::set<std::string> seen;
    std::erase_if(result.files, [&seen](const std::string& file) {
        const std::u8string normal = utf8Path(file).lexically_normal().u8string();
        return !seen.insert(std::string(normal.begin(), normal.end())).second;
    });
    return result;
}

}  // namespace vesquin
