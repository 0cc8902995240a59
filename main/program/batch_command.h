#pragma once

// The command line for scripts: `vesquin --encrypt FILE...` and `vesquin --decrypt
// FILE.qvl...` run every file without a window, a display or the toolkit.

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace vesquin {

// An error in the arguments, worded as the toolkit's parser words its own; the program then
// exits with exitUsage, as the manual page promises.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
inline constexpr int exitUsage = 2;

struct BatchRequest {
    enum class Answer { ask, replace, keep };

    bool decrypt = false;
    bool recursive = false;
    std::optional<std::string> keyFile;  // "-": standard input; none: beside each file
    Answer answer = Answer::ask;         // ask only where there is a terminal to answer
    std::vector<std::string> files;
};

// The request when the arguments (the program's name first) hold --encrypt or --decrypt
// before any "--" and no option that the toolkit's parser answers (--help, --version);
// nothing otherwise. Throws UsageError.
std::optional<BatchRequest> batchRequest(const std::vector<std::string>& arguments);

// Runs every file and returns the exit status: 0 when every file succeeded and its line was
// written, 1 otherwise. A stop of `stop`, or standard output that takes no more lines,
// cancels the current file, lets the files already written be put in place and leaves
// those not begun.
int runBatch(const BatchRequest& request, const std::stop_token& stop);
// runBatch as the program runs it, with no toolkit at all: as many files open as the
// system allows, room made for them, interrupts that cancel. What escapes ends the batch
// with a word, never an abort.
int runFromConsole(const BatchRequest& request);
// The exit status of the batch that the arguments ask for, or of their usage error, said
// with a hint; nothing when the arguments are the window's.
std::optional<int> runIfBatch(int argc, char** argv);

// Options that only a batch takes, for the toolkit's parser to describe and to refuse alone.
struct BatchOption {
    const char* name;
    const char* valueName;  // nullptr: takes no value
    const char* description;
};
extern const std::vector<BatchOption> batchOptions;
// What --help says of the program and of its FILE arguments, with or without the toolkit.
extern const char* const programDescription;
extern const char* const fileArgumentDescription;

}  // namespace vesquin
