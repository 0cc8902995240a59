#pragma once

// One file job: encrypts a file into "<file>.qvl" with a key taken from the clock, or
// decrypts a ".qvl" file with a typed key, and keeps the activity log "log.txt".

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "main/cryption_clock.h"
#include "main/cryption_key.h"
#include "main/cryption_paths.h"

namespace vesquin {

class Buffer;
class InputFile;

// Any failure that ends a job's operation. what() names what failed, on which file, and
// carries the system's message where there is one.
class JobFailure : public std::runtime_error {
  public:
    explicit JobFailure(const std::string& description, int errorNumber = 0);
    // errno of the failed system call, 0 when the failure is not a system error.
    int errorNumber() const noexcept { return errorNumber_; }

  private:
    int errorNumber_;
};

// What a job needs from the world besides files; tests replace both.
struct JobContext {
    LocalClock clock = systemLocalTime;
    std::ostream* trace = &std::cout;  // the console trace
};

// How a completed run ended. A write error is recorded in the log and reported here,
// not thrown, so that the caller can tell the user the output was not written.
struct RunOutcome {
    bool written = false;   // every byte reached the output path
    std::string errorText;  // e.g. "[Errno 28] No space left on device" when not written
};

class CryptionAction {
  public:
    // An empty key asks the job for a time key (encryption); a non-empty key is used as
    // given (decryption). A missing or unreadable input is recorded, not thrown: the run
    // that follows then fails. Throws JobFailure only when that record cannot be kept.
    explicit CryptionAction(std::string file, std::string file_key = "", JobContext context = {});
    ~CryptionAction();
    CryptionAction(const CryptionAction&) = delete;
    CryptionAction& operator=(const CryptionAction&) = delete;

    // Makes a time key from the clock, stores it in key() and returns it.
    std::string get_key();
    // Reads, transforms, writes and records. Throws JobFailure; a write error is returned.
    [[nodiscard]] RunOutcome cryption();
    // Saves the time key beside the input, readable by its owner only, and returns it.
    std::string put_key();

    const std::string& fileAll() const noexcept { return fileAll_; }
    const std::string& key() const noexcept { return key_; }  // empty unless get_key ran
    const std::u32string& keyList() const noexcept { return keyList_; }
    bool hasInput() const noexcept { return actionFile_ != nullptr; }
    const std::string& fileName() const noexcept { return fileName_; }
    const std::string& fileType() const noexcept { return fileType_; }
    const std::string& outPutFileName() const noexcept { return outPutFileName_; }

  private:
    Buffer readInput();
    std::string logTime() const;
    void trace(const std::string& line) const;

    JobContext context_;
    std::string fileAll_;
    std::string key_;
    std::u32string keyList_;
    std::unique_ptr<InputFile> actionFile_;
    std::string openError_;  // the system's message when the input could not be opened
    std::string fileName_;
    std::string fileType_;
    std::string outPutFileName_;
};

}  // namespace vesquin
