#include "main/window/chosen_files.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "main/cryption/log.h"
#include "main/cryption/paths.h"

namespace vesquin {

namespace {

namespace fs = std::filesystem;

// Files of one folder, by name, with what they leave out.
void addFolderFiles(std::vector<std::string> names, const fs::path& folder,
                    std::vector<std::string>& files) {
    std::set<std::string> keyFiles;
    for (const std::string& name : names) {
        if (isEncryptedPath(name)) {
            keyFiles.insert(keyFilePathFor(outputPathFor(name)));
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name != activityLogName && !keyFiles.contains(name)) {
            files.push_back((folder / name).string());
        }
    }
}

void addFolder(const fs::path& top, std::vector<std::string>& files,
               std::vector<std::string>& errors) {
    std::map<fs::path, std::vector<std::string>> byFolder;
    std::error_code error;
    fs::recursive_directory_iterator walk(top, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code typeError;
        if (walk->symlink_status(typeError).type() == fs::file_type::regular) {
            byFolder[walk->path().parent_path()].push_back(walk->path().filename().string());
        }
    }
    if (error) {
        errors.push_back("cannot read " + top.string() + ": " + error.message());
    }
    for (auto& [folder, names] : byFolder) {
        addFolderFiles(std::move(names), folder, files);
    }
}

}  // namespace

ChosenFiles expandChoice(const std::vector<std::string>& chosen) {
    ChosenFiles result;
    for (const std::string& path : chosen) {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            addFolder(path, result.files, result.errors);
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
