#pragma once

// The system's own files with every call that changes the disk recorded, for tests that
// replay a job under power cuts or check which flushes it made.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "cryption/files/file_system.h"

namespace vesquin::testing {

// One call that changed the disk, as the model sees it.
struct Step {
    enum Kind {
        create,
        write,
        flushFile,
        name,
        rename,
        exchange,
        link,
        remove,
        flushFolder,
        flushAll
    } kind;
    int file = 0;
    std::string from = {};  // name, rename, exchange, link, remove; create for a named file
    std::string to = {};    // rename, exchange, link
    std::string bytes = {};
};

// The system's own files, with every call that changes the disk recorded.
class RecordingFiles final : public FileSystem {
  public:
    // `unnamed` false: no file without a name, as on file systems that lack them;
    // `exchange` false: no swap of two names, as on Windows and some file systems.
    explicit RecordingFiles(bool unnamed = true, bool exchange = true)
        : unnamed_(unnamed), exchange_(exchange) {}

    std::vector<Step> steps;

    Folder openFolder(const std::string& path) override { return real_.openFolder(path); }
    bool checkReplaceable(const Folder& folder, const std::string& name,
                          const std::string& target) override {
        return real_.checkReplaceable(folder, name, target);
    }
    FileHandle createUnnamed(const Folder& folder, const std::string& name, const NewFile& how,
                             const std::string& target) override {
        if (!unnamed_) {
            return {};
        }
        FileHandle file = real_.createUnnamed(folder, name, how, target);
        if (file) {
            created(file, "");
        }
        return file;
    }
    FileHandle createNamed(const Folder& folder, const std::string& temporary,
                           const std::string& name, const NewFile& how,
                           const std::string& target) override {
        FileHandle file = real_.createNamed(folder, temporary, name, how, target);
        if (file) {
            created(file, temporary);
        }
        return file;
    }
    std::size_t writeSome(const FileHandle& file, std::span<const std::uint8_t> bytes,
                          const std::string& target) override {
        const std::size_t written = real_.writeSome(file, bytes, target);
        steps.push_back(
            {.kind = Step::write,
             .file = number(file),
             .bytes = std::string(reinterpret_cast<const char*>(bytes.data()), written)});
        return written;
    }
    void flushFile(FileHandle& file, const std::string& name, const std::string& target) override {
        const int flushed = number(file);
        real_.flushFile(file, name, target);
        steps.push_back({.kind = Step::flushFile, .file = flushed});
    }
    bool linkUnnamed(const FileHandle& file, const Folder& folder, const std::string& name,
                     const std::string& target) override {
        const bool linked = real_.linkUnnamed(file, folder, name, target);
        if (linked) {
            steps.push_back({.kind = Step::name, .file = number(file), .from = name});
        }
        return linked;
    }
    void rename(const Folder& folder, const std::string& from, const std::string& to,
                const std::string& target) override {
        real_.rename(folder, from, to, target);
        steps.push_back({.kind = Step::rename, .from = from, .to = to});
    }
    void remove(const Folder& folder, const std::string& name) noexcept override {
        real_.remove(folder, name);
        steps.push_back({.kind = Step::remove, .from = name});
    }
    bool flushFileSystem(const FileHandle& file, const std::string& target) override {
        const bool flushed = real_.flushFileSystem(file, target);
        if (flushed) {
            steps.push_back({.kind = Step::flushAll});
        }
        return flushed;
    }
    void flushFolder(const Folder& folder, const FileHandle& file,
                     const std::string& target) override {
        real_.flushFolder(folder, file, target);
        steps.push_back({.kind = folder.readable ? Step::flushFolder : Step::flushAll});
    }
    Exchange exchange(const Folder& folder, const std::string& first, const std::string& second,
                      const std::string& target) override {
        const Exchange done =
            exchange_ ? real_.exchange(folder, first, second, target) : Exchange::unsupported;
        if (done == Exchange::done) {
            steps.push_back({.kind = Step::exchange, .from = first, .to = second});
        }
        return done;
    }
    bool linkName(const Folder& folder, const std::string& name, const std::string& alias,
                  const std::string& target) override {
        const bool linked = real_.linkName(folder, name, alias, target);
        if (linked) {
            steps.push_back({.kind = Step::link, .from = name, .to = alias});
        }
        return linked;
    }

  private:
    void created(const FileHandle& file, const std::string& name) {
        numbers_[file.native()] = ++lastNumber_;
        steps.push_back({.kind = Step::create, .file = lastNumber_, .from = name});
    }
    int number(const FileHandle& file) const { return numbers_.at(file.native()); }

    FileSystem& real_ = systemFiles();
    bool unnamed_;
    bool exchange_;
    std::map<FileHandle::Native, int> numbers_;
    int lastNumber_ = 0;
};

}  // namespace vesquin::testing
