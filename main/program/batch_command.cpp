#include "program/batch_command.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <system_error>

#include "cryption.h"
#include "cryption/batch.h"
#include "cryption/files/files.h"
#include "cryption/unicode.h"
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

const char* const programDescription =
    "Protects single files with a key taken from the clock.\n"
    "\n"
    "With --encrypt or --decrypt no window opens: each FILE is its own run, and\n"
    "standard output holds one line for each, its fields separated by tabs:\n"
    "  encrypted FILE FILE.qvl KEY, decrypted FILE.qvl FILE, cancelled FILE or\n"
    "  failed FILE.\n"
    "Standard error says why a file failed or was kept; it also holds the console\n"
    "trace and, on a terminal, the progress.\n"
    "Exit status: 0 when every file succeeded; 1 when a file failed or was\n"
    "cancelled, standard output took no more lines, or the window found no\n"
    "graphical session; 2 for an error in the arguments; 128+N when a second\n"
    "signal N ended the program at once.";
const char* const fileArgumentDescription =
    "The files to choose at start: each one is encrypted, or decrypted if it is a .qvl file; "
    "a folder stands for the files inside it.";

namespace {

constexpr std::string_view program = "vesquin";
// A key file is 14 characters; a larger one is refused, not read whole.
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
    writeText(stderr, std::string(program) + ": " + text + "\n");
}

// UTF-16 code units after the byte-order mark; a unit that pairs with nothing becomes
// U+FFFD, which no key holds.
std::string fromUtf16(std::string_view bytes, bool bigEndian) {
    std::u32string characters;
    char32_t high = 0;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        const char32_t unit = bigEndian ? (first << 8U) | second : (second << 8U) | first;
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (high != 0) {
                characters += U'\uFFFD';
            }
            high = unit;
        } else if (unit >= 0xDC00 && unit < 0xE000) {
            characters +=
                high != 0 ? 0x10000 + ((high - 0xD800) << 10U) + (unit - 0xDC00) : U'\uFFFD';
            high = 0;
        } else {
            if (high != 0) {
                characters += U'\uFFFD';
                high = 0;
            }
            characters += unit;
        }
    }
    if (high != 0 || bytes.size() % 2 != 0) {
        characters += U'\uFFFD';
    }
    return encodeUtf8(characters);
}

// The key that the bytes of a key file or of standard input hold: UTF-8, or UTF-16 after
// its byte-order mark; a UTF-8 byte-order mark, the spaces and tabs around the key and the
// line end after it, as editors on any system write them, are not part of it.
std::string keyInText(std::string_view bytes) {
    std::string text;
    if (bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff")) {
        text = fromUtf16(bytes.substr(2), bytes.front() == '\xfe');
    } else {
        text = bytes.starts_with("\xef\xbb\xbf") ? bytes.substr(3) : bytes;
    }
    constexpr std::string_view around = " \t\r\n";
    const std::size_t first = text.find_first_not_of(around);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(around) - first + 1);
}

std::string nameOfKeySource(const std::string& source) {
    return source == "-" ? "standard input" : source;
}

// At most one byte past keyReadLimit, so that an endless input is never held. A terminal
// gives the line typed, and an interrupt ends the wait for it.
std::string keyBytesIn(const std::string& source, const std::stop_token& stop) {
    std::string bytes(keyReadLimit + 1, '\0');
    std::size_t got = 0;
    if (source == "-" && isTerminal(stdin)) {
        if (isTerminal(stderr)) {
            writeText(stderr, "Key: ");
        }
        bytes = readLineUnlessStopped(stop, keyReadLimit).value_or("");
        got = bytes.size();
    } else if (source == "-") {
        while (got < bytes.size()) {
            const std::size_t read = std::fread(bytes.data() + got, 1, bytes.size() - got, stdin);
            if (read == 0) {
                if (std::ferror(stdin)) {
                    throw std::system_error(errno, std::generic_category(), "read");
                }
                break;
            }
            got += read;
        }
    } else {
        InputFile file(source);
        got = file.readBlock({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    }
    bytes.resize(got);
    if (got > keyReadLimit) {
        throw JobFailure("the key in " + nameOfKeySource(source) + " is longer than " +
                         std::to_string(keyReadLimit) + " bytes, which no key is");
    }
    return bytes;
}

// The key in `source`, or a failure that names it.
std::string readKey(const std::string& source, const std::stop_token& stop = {}) {
    const std::string name = nameOfKeySource(source);
    std::string bytes;
    try {
        bytes = failingAs("read the key from", name, [&] { return keyBytesIn(source, stop); });
    } catch (const JobFailure& failure) {
        // A FIFO or a device may never end; a pipe is what standard input is for.
        if (failure.errorNumber() == ENXIO) {
            throw JobFailure("cannot read the key from " + name +
                                 ": it is not a regular file (--key-file - reads standard input)",
                             ENXIO);
        }
        throw;
    }
    const std::string key = keyInText(bytes);
    if (const std::optional<std::string> fault = keyFault(key)) {
        throw JobFailure("the key in " + name + " " + *fault);
    }
    return key;
}

// The console trace, kept with the rest of standard error's text until the batch writes it:
// a group's lines go out together once its files are on the disk.
class TraceBuffer : public std::streambuf {
  public:
    explicit TraceBuffer(std::string& pending) : pending_(pending) {}

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        return count;
    }

  private:
    std::string& pending_;
};

// What the batch takes in turn: a file, or a folder that could not be listed.
struct BatchItem {
    std::string path;
    std::string unlisted;  // why the folder could not be listed; empty for a file
};

// Hands `each` every file that the arguments stand for, and each folder that could not be
// listed, as the walk finds them, so that memory stays flat however many files there are;
// stops once `each` says false.
void forEachItem(const BatchRequest& request, const std::function<bool(const BatchItem&)>& each) {
    bool going = true;
    for (const std::string& argument : request.files) {
        if (!going) {
            return;
        }
        if (!request.recursive || !isFolder(argument)) {
            going = each({argument, {}});
            continue;
        }
        forEachFileIn(
            argument,
            [&](const std::string& file) {
                if (going && isEncryptedPath(file) == request.decrypt) {
                    going = each({file, {}});
                }
            },
            [&](const std::string& folder, const JobFailure& failure) {
                if (going) {
                    going = each({folder, failure.what()});
                }
            },
            // A decryption takes only ".qvl" files: the others are not even kept in memory.
            request.decrypt ? &isEncryptedPath : nullptr);
    }
}

// Redraws at most this often: a terminal that takes every step of 10,000 small files slows
// the batch down.
constexpr std::chrono::milliseconds progressInterval{100};
// A terminal that does not say how wide it is.
constexpr std::size_t defaultColumns = 80;
// Longer than any answer to a question.
constexpr std::size_t answerLimit = 64;

class BatchRun {
  public:
    BatchRun(const BatchRequest& request, const std::stop_token& stop)
        : request_(request),
          forwardStop_(stop, StopForward{&stop_}),
          trace_(pendingErrors_),
          traceStream_(&trace_),
          batch_(context(), [this](const FileReport& report) { reported(report); }) {
        batch_.whenGroupReported([this] { writePending(); });
    }
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;
    // What the batch still reports as it ends goes out too.
    ~BatchRun() {
        try {
            batch_.finish();
        } catch (...) {
            // Told by whoever ends the batch with it.
        }
        writePending();
    }

    // The key of --key-file, read once for every file; a key that cannot be read fails
    // each file in turn.
    void useKeyFile(const std::string& source) {
        try {
            key_ = readKey(source, stop_.get_token());
        } catch (const JobFailure& failure) {
            keyFailure_ = failure.what();
        }
    }

    // `count`: how many files the progress line says there are.
    int run(const BatchRequest& request, std::size_t count) {
        fileCount_ = count;
        forEachItem(request, [this](const BatchItem& item) {
            // Files left undone are no success, even before the first one began.
            if (stop_.stop_requested()) {
                ++failures_;
                return false;
            }
            ++fileNumber_;
            if (!item.unlisted.empty()) {
                failedBeforeItsJob(item.path, item.unlisted);
                return true;
            }
            if (!take(item.path)) {
                // A stop came while the batch took it: the file was left undone.
                ++failures_;
                return false;
            }
            return true;
        });
        batch_.finish();
        writePending();
        clearProgress();
        return failures_ == 0 && !outputFailed_ ? 0 : 1;
    }

  private:
    struct StopForward {
        std::stop_source* to;
        void operator()() const noexcept { to->request_stop(); }
    };

    JobContext context() {
        JobContext context{.trace = &traceStream_, .stop = stop_.get_token()};
        context.confirmReplace = [this](const std::string& path) {
            return answer(path +
                              " already exists and differs from what this decryption gives, "
                              "as it does with a wrong key.",
                          path + " kept: it differs from what " + current_ +
                              " decrypts to (a wrong key?); --replace replaces it");
        };
        context.confirmKeyReplace = [this](const std::string& keyFile) {
            return answer(keyFile +
                              " holds the key of another encrypted file, which cannot be "
                              "decrypted without it.",
                          keyFile + " kept, and " + current_ +
                              " not encrypted: it holds the key of another encrypted file, "
                              "which cannot be decrypted without it; --replace replaces it");
        };
        if (isTerminal(stderr)) {
            context.progress = [this](std::uint64_t done, std::uint64_t total) {
                showProgress(done, total);
            };
        }
        return context;
    }

    // False once a stop has ended the batch.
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
            std::string failure = keyFailure_;
            if (!key_ && failure.empty()) {
                try {
                    key = readKey(keyFilePathFor(outputPathFor(file)));
                } catch (const JobFailure& unread) {
                    failure = unread.what();
                    if (unread.errorNumber() == ENOENT) {
                        failure += "; --key-file takes the key from another file";
                    }
                }
            } else if (key_) {
                key = *key_;
            }
            if (!failure.empty()) {
                failedBeforeItsJob(file, unreadableInput(file).value_or("cannot decrypt " + file +
                                                                        ": " + failure));
                return true;
            }
        }
        current_ = file;
        // What the file's job says waits with its group's lines, until the group is on the disk.
        return batch_.add(file, key);
    }

    // A missing input is what to fix first, before the key that would decrypt it.
    static std::optional<std::string> unreadableInput(const std::string& file) {
        try {
            const InputFile input(file);
        } catch (const std::system_error& error) {
            return failureOf("read", file, error).what();
        }
        return std::nullopt;
    }

    // In its place among the others: those before it are reported first.
    void failedBeforeItsJob(const std::string& file, const std::string& error) {
        batch_.finish();
        say(error);
        result("failed\t" + resultField(file) + "\n");
        writePending();
        ++failures_;
    }

    void reported(const FileReport& report) {
        const std::string input = resultField(report.input);
        if (!report.failure.empty()) {
            say(report.failure);
            result("failed\t" + input + "\n");
        } else if (report.outcome.end == RunEnd::cancelled) {
            if (const auto kept = kept_.find(report.input); kept != kept_.end()) {
                say(kept->second);
                kept_.erase(kept);
            }
            result("cancelled\t" + input + "\n");
        } else if (report.outcome.end == RunEnd::failed) {
            say("cannot write " + report.output + ": " + report.outcome.error);
            result("failed\t" + input + "\n");
        } else {
            // The output is in place, and its key must be seen, even when a later step failed.
            if (request_.decrypt) {
                result("decrypted\t" + input + '\t' + resultField(report.output) + "\n");
            } else {
                result("encrypted\t" + input + '\t' + resultField(report.output) + '\t' +
                       report.timeKey + "\n");
            }
            if (report.outcome.end == RunEnd::failedAfterPlacing) {
                say(report.outcome.error);
            }
        }
        if (!report.succeeded()) {
            ++failures_;
        }
    }

    // A group's result lines and standard error's text wait until its files are on the
    // disk, and then go out together: a write for each line would cost more than many of
    // the files.
    void result(const std::string& line) {
        if (!outputFailed_) {
            pendingResults_ += line;
        }
    }

    void say(const std::string& text) {
        pendingErrors_ += std::string(program) + ": " + text + "\n";
    }

    // A line that cannot be written is a result lost: the batch stops as an interrupt
    // stops it, so that no more files are done than a script can learn of.
    void writePending() {
        if (pendingErrors_.empty() && pendingResults_.empty()) {
            return;
        }
        clearProgress();
        if (!pendingErrors_.empty()) {
            writeText(stderr, pendingErrors_);
            pendingErrors_.clear();
        }
        if (!pendingResults_.empty() && !writeText(stdout, pendingResults_)) {
            const int error = errno;
            outputFailed_ = true;
            std::clearerr(stdout);
            sayError("cannot write to standard output (" + systemMessage(error) +
                     "): stopped, and the files not yet begun are left as they are");
            stop_.request_stop();
        }
        pendingResults_.clear();
    }

    // False, keeping the file, unless the answer is to replace it; `kept` then says why.
    bool answer(const std::string& question, const std::string& kept) {
        bool replace = request_.answer == BatchRequest::Answer::replace;
        if (request_.answer == BatchRequest::Answer::ask && isTerminal(stdin) &&
            isTerminal(stderr) && request_.keyFile != "-") {
            writePending();
            clearProgress();
            writeText(stderr, question + " Replace it, or keep it? [r/K] ");
            const std::optional<std::string> reply =
                readLineUnlessStopped(stop_.get_token(), answerLimit);
            if (!reply) {
                writeText(stderr, "\n");
            }
            replace = reply && (*reply == "r" || *reply == "R" || *reply == "replace");
        }
        if (!replace) {
            kept_[current_] = kept;
        }
        return replace;
    }

    // "[3/10] name 45%", within one line of the terminal so that "\r" goes back to its start.
    void showProgress(std::uint64_t done, std::uint64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - lastDrawn_ < progressInterval) {
            return;
        }
        drawn_ = true;
        lastDrawn_ = now;
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        const std::string counted =
            "[" + std::to_string(fileNumber_) + "/" + std::to_string(fileCount_) + "] ";
        const std::string after = " " + std::to_string(percent) + "%";
        std::size_t columns = terminalColumns(stderr);
        columns = columns == 0 ? defaultColumns : columns;
        const std::size_t room = columns > counted.size() + after.size() + 4
                                     ? columns - 1 - counted.size() - after.size()
                                     : 0;
        writeText(stderr, clearLine(stderr) + counted + shownName(current_, room) + after);
        progressShown_ = true;
    }

    // The end of the name, which tells files apart, in at most `room` characters; control
    // characters, which a terminal would act on, shown as "?".
    static std::string shownName(const std::string& path, std::size_t room) {
        std::string name = resultField(path);
        for (char& c : name) {
            if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
                c = '?';
            }
        }
        const auto startsCharacter = [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
        };
        std::size_t characters = 0;
        for (const char c : name) {
            characters += startsCharacter(c) ? 1 : 0;
        }
        if (characters <= room) {
            return name;
        }
        if (room < 4) {
            return {};
        }
        std::size_t keep = room - 3;
        std::size_t from = name.size();
        while (from > 0 && keep > 0) {
            --from;
            if (startsCharacter(name[from])) {
                --keep;
            }
        }
        return "..." + name.substr(from);
    }

    void clearProgress() {
        if (progressShown_) {
            writeText(stderr, clearLine(stderr));
            progressShown_ = false;
        }
    }

    const BatchRequest& request_;
    // The caller's stop, and a stop of the batch's own when its lines cannot be written.
    std::stop_source stop_;
    std::stop_callback<StopForward> forwardStop_;
    std::string pendingErrors_;   // the trace and the reasons, for standard error
    std::string pendingResults_;  // result lines, for standard output
    TraceBuffer trace_;
    std::ostream traceStream_;
    std::optional<std::string> key_;
    std::string keyFailure_;
    std::string current_;
    std::map<std::string, std::string> kept_;  // why a file's question kept it, by input
    std::size_t fileNumber_ = 0;
    std::size_t fileCount_ = 0;
    bool progressShown_ = false;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDrawn_{};
    std::size_t failures_ = 0;
    bool outputFailed_ = false;
    // Last: its destructor reports what is left, with everything above still there.
    Batch batch_;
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
    // Counted first where a progress line says how many files there are: a second walk
    // rather than a list of every file.
    std::size_t count = 0;
    if (isTerminal(stderr)) {
        forEachItem(request, [&count](const BatchItem&) {
            ++count;
            return true;
        });
    }
    BatchRun run(request, stop);
    if (request.keyFile) {
        run.useKeyFile(*request.keyFile);
    }
    const int status = run.run(request, count);
    // A stop that came while a group was being placed let that group finish; it is told.
    if (stop.stop_requested()) {
        sayError("stopped on request: the files not reported were left as they were");
    }
    return status;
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
    ignoreBrokenPipeSignal();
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
