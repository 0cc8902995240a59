#include "main/window/chosen_files.h"

#include <algorithm>
#include <filesystem>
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

// A folder that cannot be read is named in `errors`, and the walk goes on with the others.
void addFolder(const fs::path& folder, std::vector<std::string>& files,
               std::vector<std::string>& errors) {
    std::vector<std::string> names;
    std::vector<fs::path> subfolders;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code typeError;
        const fs::file_type type = entries->symlink_status(typeError).type();
        if (type == fs::file_type::regular) {
            names.push_back(entries->path().filename().string());
        } else if (type == fs::file_type::directory) {
            subfolders.push_back(entries->path());
        }
    }
    if (error) {
        errors.push_back("cannot read " + folder.string() + ": " + error.message());
    }
    addFolderFiles(std::move(names), folder, files);
    std::sort(subfolders.begin(), subfolders.end());
    for (const fs::path& subfolder : subfolders) {
        addFolder(subfolder, files, errors);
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
