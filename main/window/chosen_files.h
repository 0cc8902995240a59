#pragma once

// What a choice of paths stands for: the files themselves, and for a folder the regular
// files inside it and its subfolders.

#include <string>
#include <vector>

namespace vesquin {

struct ChosenFiles {
    std::vector<std::string> files;   // each once, in the order chosen; a folder's sorted
    std::vector<std::string> errors;  // folders that could not be read, described
};

// Symbolic links inside a folder are not followed, nor taken as files; a chosen link to a
// folder is taken as that folder. Inside folders, the activity log and each key file of a
// ".qvl" file beside it are left out: neither is a file to protect on its own.
ChosenFiles expandChoice(const std::vector<std::string>& chosen);

}  // namespace vesquin
