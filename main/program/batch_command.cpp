#include "program/batch_command.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <span>
#include <string_view>
#include <system_error>

#include "cryption.h"
#include "cryption/batch.h"
#include "cryption/files/files.h"
#include "program/console.h"

namespace vesquin {

const std::vector<BatchOption> batchOptions = {
    {"encrypt", nullptr, "Encrypt each FILE without a window, and print its key."},
    {"decrypt", nullptr, "Decrypt each FILE.qvl without a window."},
    {"recursive", nullptr, "A folder stands for the files inside it and below it."},
    {"key-file", "path",
     "Decrypt with the key in <path> (- for standard input) instead of each file's key file."},
    {"replace", nullptr, "Replace a file that a question asks about."},
    {"keep", nullptr, "Keep a file that a question asks about (without a terminal, the answer)."},
};

namespace {

constexpr std::string_view program = "vesquin";
// A key file is 14 characters; a larger one is not read whole.
constexpr std::size_t keyReadLimit = 256;

bool isOption(std::string_view argument, std::string_view name) {
    return argument.size() == name.size() + 2 && argument.starts_with("--") &&
           argument.substr(2) == name;
}

// The toolkit's parser answers these, also beside --encrypt.
bool answeredElsewhere(std::string_view argument) {
    return argument == "-h" || argument == "-v" || isOption(argument, "help") ||
           isOption(argument, "help-all") || isOption(argument, "version");
}

void setAnswer(BatchRequest& request, BatchRequest::Answer answer) {
    if (request.answer != BatchRequest::Answer::ask && request.answer != answer) {
        throw UsageError("--replace and --keep exclude each other");
    }
    request.answer = answer;
}

void setMode(BatchRequest& request, bool& modeSet, bool decrypt) {
    if (modeSet && request.decrypt != decrypt) {
        throw UsageError("--encrypt and --decrypt exclude each other");
    }
    modeSet = true;
    request.decrypt = decrypt;
}

// One option at `index`, which may take the argument after it; returns the last used.
std::size_t takeOption(const std::vector<std::string>& arguments, std::size_t index,
                       BatchRequest& request, bool& modeSet) {
    const std::string& argument = arguments[index];
    if (isOption(argument, "encrypt")) {
        setMode(request, modeSet, false);
    } else if (isOption(argument, "decrypt")) {
        setMode(request, modeSet, true);
    } else if (isOption(argument, "recursive")) {
        request.recursive = true;
    } else if (isOption(argument, "replace")) {
        setAnswer(request, BatchRequest::Answer::replace);
    } else if (isOption(argument, "keep")) {
        setAnswer(request, BatchRequest::Answer::keep);
    } else if (argument.starts_with("--key-file=")) {
        request.keyFile = argument.substr(std::string_view("--key-file=").size());
    } else if (isOption(argument, "key-file")) {
        if (index + 1 == arguments.size()) {
            throw UsageError("Missing value after '--key-file'.");
        }
        request.keyFile = arguments[++index];
    } else {
        const std::size_t dashes = argument.starts_with("--") ? 2 : 1;
        throw UsageError("Unknown option '" + argument.substr(dashes) + "'.");
    }
    return index;
}

std::optional<BatchRequest> parse(const std::vector<std::string>& arguments) {
    BatchRequest request;
    bool modeSet = false;
    bool options = true;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (options && argument == "--") {
            options = false;
        } else if (options && argument.size() > 1 && argument.front() == '-') {
            index = takeOption(arguments, index, request, modeSet);
        } else {
            request.files.push_back(argument);
        }
    }
    if (request.keyFile && !request.decrypt) {
        throw UsageError("--key-file is for --decrypt");
    }
    if (request.files.empty()) {
        throw UsageError(request.decrypt ? "no FILE.qvl to decrypt" : "no FILE to encrypt");
    }
    return request;
}

void sayError(const std::string& text) {
    std::cerr << program << ": " << text << std::endl;
}

// The text of a key file or of standard input, without the line break an editor or echo adds.
std::string keyIn(const std::string& source) {
    std::string text;
    if (source == "-") {
        std::getline(std::cin, text);
    } else {
        InputFile file(source);
        std::uint8_t bytes[keyReadLimit];
        text.assign(reinterpret_cast<const char*>(bytes), file.readBlock(bytes));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// The key in `source`, or a failure that names it.
std::string readKey(const std::string& source) {
    const std::string name = source == "-" ? "standard input" : source;
    const std::string key = failingAs("read the key from", name, [&] { return keyIn(source); });
    if (!isAcceptableKey(key)) {
        throw JobFailure("the key in " + name + " is not 14 characters");
    }
    return key;
}

class BatchRun {
  public:
    BatchRun(const BatchRequest& request, const std::stop_token& stop)
        : request_(request),
          batch_(context(stop), [this](const FileReport& report) { reported(report); }) {}

    // False once a stop has ended the batch.
    bool run(const std::string& argument) {
        if (request_.recursive && isFolder(argument)) {
            bool going = true;
            forEachFileIn(
                argument,
                [&](const std::string& file) {
                    if (going && isEncryptedPath(file) == request_.decrypt) {
                        going = take(file);
                    }
                },
                [&](const JobFailure& failure) { failedBeforeItsJob(argument, failure.what()); });
            return going;
        }
        return take(argument);
    }

    int finish() {
        batch_.finish();
        return failures_ == 0 ? 0 : 1;
    }

    void useKey(std::string key) { key_ = std::move(key); }

  private:
    JobContext context(const std::stop_token& stop) {
        JobContext context{.stop = stop};
        context.confirmReplace = [this](const std::string& path) {
            return answer(path +
                          " already exists and differs from what this decryption gives, "
                          "as it does with a wrong key.");
        };
        context.confirmKeyReplace = [this](const std::string& keyFile) {
            return answer(keyFile +
                          " holds the key of another encrypted file, which cannot be "
                          "decrypted without it.");
        };
        if (isTerminal(stderr)) {
            context.progress = [this](std::uint64_t done, std::uint64_t total) {
                showProgress(done, total);
            };
        }
        return context;
    }

    bool take(const std::string& file) {
        if (isEncryptedPath(file) != request_.decrypt) {
            failedBeforeItsJob(file, request_.decrypt ? "only a .qvl file is decrypted: " + file
                                                      : "a .qvl file is decrypted with --decrypt, "
                                                        "not encrypted: " +
                                                            file);
            return true;
        }
        std::string key;
        if (request_.decrypt) {
            try {
                key = key_ ? *key_ : readKey(keyFilePathFor(outputPathFor(file)));
            } catch (const JobFailure& failure) {
                failedBeforeItsJob(file, failure.what());
                return true;
            }
        }
        current_ = file;
        shown_ = -1;
        return batch_.add(file, key);
    }

    // In its place among the others: those before it are reported first.
    void failedBeforeItsJob(const std::string& file, const std::string& error) {
        batch_.finish();
        sayError(error);
        std::cout << "failed\t" << resultField(file) << std::endl;
        ++failures_;
    }

    void reported(const FileReport& report) {
        clearProgress();
        const std::string input = resultField(report.input);
        if (!report.failure.empty()) {
            sayError(report.failure);
            std::cout << "failed\t" << input << std::endl;
        } else if (report.outcome.end == RunEnd::cancelled) {
            std::cout << "cancelled\t" << input << std::endl;
        } else if (report.outcome.end == RunEnd::failed) {
            sayError("cannot write " + report.output + ": " + report.outcome.error);
            std::cout << "failed\t" << input << std::endl;
        } else {
            // The output is in place, and its key must be seen, even when a later step failed.
            if (request_.decrypt) {
                std::cout << "decrypted\t" << input << '\t' << resultField(report.output)
                          << std::endl;
            } else {
                std::cout << "encrypted\t" << input << '\t' << resultField(report.output) << '\t'
                          << report.timeKey << std::endl;
            }
            if (report.outcome.end == RunEnd::failedAfterPlacing) {
                sayError(report.outcome.error);
            }
        }
        if (!report.succeeded()) {
            ++failures_;
        }
    }

    bool answer(const std::string& question) {
        if (request_.answer != BatchRequest::Answer::ask) {
            return request_.answer == BatchRequest::Answer::replace;
        }
        if (!isTerminal(stdin) || !isTerminal(stderr) || request_.keyFile == "-") {
            return false;
        }
        clearProgress();
        std::cerr << question << " Replace it, or keep it? [r/K] " << std::flush;
        std::string reply;
        std::getline(std::cin, reply);
        return reply == "r" || reply == "R" || reply == "replace";
    }

    void showProgress(std::uint64_t done, std::uint64_t total) {
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == shown_) {
            return;
        }
        shown_ = percent;
        std::cerr << clearLine(stderr) << current_ << ": " << percent << "%" << std::flush;
    }

    void clearProgress() {
        if (shown_ >= 0) {
            std::cerr << clearLine(stderr) << std::flush;
        }
        shown_ = -1;
    }

    const BatchRequest& request_;
    Batch batch_;
    std::optional<std::string> key_;
    std::string current_;
    int shown_ = -1;
    std::size_t failures_ = 0;
};

}  // namespace

std::optional<BatchRequest> batchRequest(const std::vector<std::string>& arguments) {
    bool batch = false;
    for (std::size_t index = 1; index < arguments.size() && arguments[index] != "--"; ++index) {
        if (answeredElsewhere(arguments[index])) {
            return std::nullopt;
        }
        batch |= isOption(arguments[index], "encrypt") || isOption(arguments[index], "decrypt");
    }
    if (!batch) {
        return std::nullopt;
    }
    return parse(arguments);
}

int runBatch(const BatchRequest& request, const std::stop_token& stop) {
    BatchRun run(request, stop);
    if (request.keyFile) {
        try {
            run.useKey(readKey(*request.keyFile));
        } catch (const JobFailure& failure) {
            sayError(failure.what());
            return 1;
        }
    }
    for (const std::string& file : request.files) {
        if (!run.run(file)) {
            break;
        }
    }
    return run.finish();
}

std::optional<int> runIfBatch(int argc, char** argv) {
    try {
        if (const std::optional<BatchRequest> request =
                batchRequest(commandArguments(argc, argv))) {
            return runFromConsole(*request);
        }
    } catch (const UsageError& error) {
        std::cerr << program << ": " << error.what() << "\nTry '" << program << " --help'."
                  << std::endl;
        return exitUsage;
    }
    return std::nullopt;
}

int runFromConsole(const BatchRequest& request) {
    raiseOpenFileLimit();
    reserveOpenFiles(Batch::openFilesHeld());
    std::stop_source stop;
    stopOnInterrupt(stop);
    try {
        return runBatch(request, stop.get_token());
    } catch (const std::exception& failure) {
        std::cerr << "vesquin: " << failure.what() << std::endl;
        return 1;
    }
}

}  // namespace vesquin
