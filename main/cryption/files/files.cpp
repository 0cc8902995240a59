// The life of a file, the same on every platform, over the primitives of platform.h.

#include "cryption/files/files.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "cryption/files/platform.h"

namespace vesquin {

using namespace platform;

namespace {

// At most `limit` bytes, never ending inside a UTF-8 character.
std::string utf8Prefix(std::string_view text, std::size_t limit) {
    std::size_t end = std::min(limit, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

std::string randomSuffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string suffix(8, ' ');
    for (char& c : suffix) {
        c = alphabet[pick(generator)];
    }
    return suffix;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void writeAll(FileSystem& files, const FileHandle& file, std::span<const std::uint8_t> bytes,
              const std::string& path) {
    while (!bytes.empty()) {
        bytes = bytes.subspan(files.writeSome(file, bytes, path));
    }
}

// A text cut short would leave the log unreadable from there on, so a failed append is
// cut back to where it began, unless the size shows that someone else appended since.
void appendWhole(Handle handle, std::span<const std::uint8_t> bytes, const std::string& path) {
    const std::uint64_t start = sizeOf(handle, path);
    std::size_t written = 0;
    try {
        while (written < bytes.size()) {
            written += writeSome(handle, bytes.subspan(written), path);
        }
    } catch (...) {
        try {
            if (written > 0 && sizeOf(handle, path) == start + written) {
                truncateTo(handle, path, start);
            }
        } catch (const std::system_error&) {
            // The failure of the write is the one to report.
        }
        throw;
    }
}

// Groups of at most this many sets flush each of their files: a flush of the whole file
// system would also wait for whatever other programs have written and not yet flushed (some
// 140 ms after another program wrote 2 GiB), which only a large group's many flushes outweigh.
constexpr std::size_t largestGroupFlushedByFile = 8;

// How many threads are placing files now: a request to end the process waits for them.
std::mutex placingMutex;
std::condition_variable placingEnded;
std::size_t placingNow = 0;

class Placing {
  public:
    Placing() {
        const std::lock_guard lock(placingMutex);
        ++placingNow;
    }
    ~Placing() {
        {
            const std::lock_guard lock(placingMutex);
            --placingNow;
        }
        placingEnded.notify_all();
    }
    Placing(const Placing&) = delete;
    Placing& operator=(const Placing&) = delete;
};

}  // namespace

namespace platform {

// The name shortened at a character boundary, so that a target whose name is near the
// system's limit still gets one.
std::string temporaryNameFor(std::string_view name) {
    constexpr std::size_t maxNameKept = 200;
    return "." + utf8Prefix(name, maxNameKept) + "." + randomSuffix();
}

void throwSystemError(int errorNumber, const std::string& what) {
    throw std::system_error(errorNumber, std::generic_category(), what);
}

}  // namespace platform

FileHandle::FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, none)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        reset();
        native_ = std::exchange(other.native_, none);
    }
    return *this;
}

void FileHandle::reset() noexcept {
    if (native_ != none) {
        closeQuietly(std::exchange(native_, none));
    }
}

void FileHandle::close(const char* operation, const std::string& path) {
    if (native_ != none) {
        closeChecked(std::exchange(native_, none), operation, path);
    }
}

InputFile::InputFile(const std::string& path)
    : handle_(openForReading(path)), path_(path), status_(statusOf(handle_.native(), path)) {
    switch (status_.kind) {
        case FileKind::regular:
            break;
        case FileKind::folder:
            throwSystemError(EISDIR, "open " + path);
        case FileKind::other:
            // A FIFO may never end and a device may never stop giving bytes; ENXIO is
            // what opening a socket already answers, and it names no wrong argument.
            throwSystemError(ENXIO, "open " + path);
    }
    // O_NONBLOCK stays: it changes nothing in the reads of a regular file.
}

InputFile::~InputFile() = default;

// A read that stops short where the file ended when it was opened has reached its end: asking
// once more would only hear so, once for every small file of a batch.
std::size_t InputFile::readBlock(std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const std::size_t got = readSome(handle_.native(), into.subspan(filled), path_);
        filled += got;
        read_ += got;
        if (got == 0 || (status_.size > 0 && read_ >= status_.size && filled < into.size())) {
            break;
        }
    }
    return filled;
}

std::string folderPart(const std::string& path) {
    return path.substr(0, nameStart(path));
}

struct OutputSet::Member {
    explicit Member(const std::string& path) : target(path), name(path.substr(nameStart(path))) {}

    std::string target;  // the whole path, for messages
    std::string name;    // in the folder
    FileHandle file;
    std::string temporary;  // its hidden name, empty while it has none
    bool replacing = true;  // something had its name when it was added
    bool free = false;      // its name was known to be free, and was not looked up
    bool unnamed = false;
    bool placed = false;
    // The hidden name that keeps the file it replaced, from its placing until the whole set
    // is on the disk: undoing is moving it back, and after a crash it is still there.
    std::string aside;
};

OutputSet::OutputSet(const std::string& folder, FileSystem& files, Temporary temporary)
    : OutputSet(std::make_shared<const Folder>(files.openFolder(folder)), files, temporary) {}

OutputSet::OutputSet(std::shared_ptr<const Folder> folder, FileSystem& files, Temporary temporary,
                     const FreeNames* freeNames)
    : files_(files), folder_(std::move(folder)), temporary_(temporary), freeNames_(freeNames) {}

OutputSet::~OutputSet() {
    discard();
}

std::size_t OutputSet::add(const std::string& target, FileAccess access, const InputFile* source) {
    if (folderPart(target) != folder_->path) {
        throw std::logic_error("the files of a set share one folder: " + target);
    }
    members_.push_back(created(target, {.access = access,
                                        .source = source ? &source->handle() : nullptr,
                                        .sourceStatus = source ? &source->status() : nullptr}));
    return members_.size() - 1;
}

bool OutputSet::replaces(std::size_t member) const {
    return members_.at(member).replacing;
}

// A name known to be free needs no lookup only where the file can be made without a name:
// taking the name then fails rather than replace a file that took it since. A name too long
// for the folder is still refused before anything is written.
bool OutputSet::knownFree(const std::string& name) const {
    return freeNames_ && *freeNames_ && folder_->longestName > 0 &&
           name.size() <= folder_->longestName && unnamedPossible() && (*freeNames_)(name);
}

bool OutputSet::unnamedPossible() const noexcept {
    return temporary_ == Temporary::unnamedWherePossible && folder_->naming != Naming::namedOnly &&
           !folder_->unnamedRefused;
}

OutputSet::Member OutputSet::created(const std::string& target, NewFile how) {
    Member member(target);
    member.free = knownFree(member.name);
    member.replacing = !member.free && files_.checkReplaceable(*folder_, member.name, target);
    how.replacing = member.replacing;
    if (unnamedPossible()) {
        member.file = files_.createUnnamed(*folder_, member.name, how, target);
        member.unnamed = bool(member.file);
        folder_->unnamedRefused = !member.unnamed;
    }
    if (!member.file && member.free) {
        // A named temporary takes its name by a move, which would replace what took it since.
        member.free = false;
        how.replacing = member.replacing = files_.checkReplaceable(*folder_, member.name, target);
    }
    for (int attempt = 0; !member.file; ++attempt) {
        if (attempt == temporaryPathAttempts) {
            throwSystemError(EEXIST, "create a temporary file for " + target);
        }
        std::string candidate = temporaryNameFor(member.name);
        member.file = files_.createNamed(*folder_, candidate, member.name, how, target);
        if (member.file) {
            member.temporary = std::move(candidate);
        }
    }
    return member;
}

void OutputSet::write(std::size_t member, std::span<const std::uint8_t> bytes) {
    Member& m = members_.at(member);
    writeAll(files_, m.file, bytes, m.target);
}

void OutputSet::commit() {
    OutputSet* const self = this;
    commitTogether(files_, *folder_, std::span<OutputSet* const>(&self, 1));
    throwIfFailed();
}

void OutputSet::throwIfFailed() const {
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

// Every file is flushed before any takes its name; then the n-th file of every set takes its
// name and the folder is flushed before the (n+1)-th of any: a member whose name may still
// be lost is never followed by the next of its set. A file it replaces keeps a hidden name
// until the last flush, so that an earlier output whose key file was replaced still has its
// key beside it, whenever the process is killed or the power fails.
void OutputSet::commitTogether(FileSystem& files, const Folder& folder,
                               std::span<OutputSet* const> sets) {
    const Placing placing;
    std::vector<OutputSet*> live;
    for (OutputSet* set : sets) {
        if (set->live()) {
            live.push_back(set);
        }
    }
    const bool together = live.size() > largestGroupFlushedByFile;
    std::size_t phases = 0;
    for (OutputSet* set : live) {
        if (!together) {
            set->flushEach();
        }
        phases = std::max(phases, set->members_.size());
    }
    const auto first =
        std::find_if(live.begin(), live.end(), [](OutputSet* set) { return set->live(); });
    if (together && first != live.end()) {
        const Member& any = (*first)->members_.front();
        try {
            if (!files.flushFileSystem(any.file, any.target)) {
                for (OutputSet* set : live) {
                    set->flushEach();
                }
            }
        } catch (...) {
            for (OutputSet* set : live) {
                if (set->live()) {
                    set->fail();
                }
            }
        }
    }
    for (std::size_t phase = 0; phase < phases; ++phase) {
        std::vector<OutputSet*> moved;
        for (OutputSet* set : live) {
            if (!set->live() || phase >= set->members_.size()) {
                continue;
            }
            try {
                set->placeMember(phase);
                moved.push_back(set);
            } catch (...) {
                set->fail();
            }
        }
        if (moved.empty()) {
            continue;
        }
        const Member& any = moved.front()->members_[phase];
        try {
            files.flushFolder(folder, any.file, any.target);
        } catch (...) {
            for (OutputSet* set : moved) {
                set->fail();
            }
        }
    }
    removeSetAside(files, folder, live);
    for (OutputSet* set : live) {
        try {
            if (set->live()) {
                set->closeAll();
            }
        } catch (...) {
            set->failure_ = std::current_exception();
        }
    }
}

// Only once every set is durable; a set whose last flush failed keeps what it set aside. The
// flush after spares a power cut from bringing the hidden names back.
void OutputSet::removeSetAside(FileSystem& files, const Folder& folder,
                               std::span<OutputSet* const> sets) noexcept {
    const Member* removed = nullptr;
    for (OutputSet* set : sets) {
        if (!set->live()) {
            continue;
        }
        for (Member& member : set->members_) {
            if (!member.aside.empty()) {
                files.remove(folder, member.aside);
                member.aside.clear();
                removed = &member;
            }
        }
    }
    try {
        if (removed) {
            files.flushFolder(folder, removed->file, removed->target);
        }
    } catch (...) {
        // Everything is in place; a hidden name that comes back holds an earlier file.
    }
}

// A set whose flush failed fails alone.
void OutputSet::flushEach() noexcept {
    try {
        for (Member& member : members_) {
            files_.flushFile(member.file, member.name, member.target);
        }
    } catch (...) {
        fail();
    }
}

void OutputSet::placeMember(std::size_t index) {
    Member& member = members_.at(index);
    failedTarget_ = member.target;
    place(member);
    placed_ = index + 1 == members_.size();
    if (placed_) {
        failedTarget_.clear();
    }
}

// Before the last member is in place the set is undone; after, it stays, with its failure.
void OutputSet::fail() noexcept {
    failure_ = std::current_exception();
    if (!placed_) {
        for (auto member = members_.rbegin(); member != members_.rend(); ++member) {
            undo(*member);
        }
        discard();
    }
}

void OutputSet::closeAll() {
    for (Member& member : members_) {
        member.file.close("write", member.target);
    }
}

// An unnamed file takes the target's name at once when there is none there yet. Otherwise
// the new file, under a fresh hidden name, swaps names with the earlier one, which keeps the
// hidden name: no moment has neither.
void OutputSet::place(Member& member) {
    if (member.unnamed) {
        if (files_.linkUnnamed(member.file, *folder_, member.name, member.target)) {
            member.placed = true;
            return;
        }
        // What took a free name since was never checked or asked about.
        if (member.free) {
            throwSystemError(EEXIST, "create " + member.target);
        }
        nameTemporary(member);
    }
    switch (files_.exchange(*folder_, member.temporary, member.name, member.target)) {
        case Exchange::done:
            member.aside = std::exchange(member.temporary, {});
            break;
        case Exchange::missing:
            files_.rename(*folder_, member.temporary, member.name, member.target);
            member.temporary.clear();
            break;
        case Exchange::unsupported:
            setAsideAndMove(member);
            break;
    }
    member.placed = true;
}

// Without an exchange: the earlier file gets a second, hidden name (or, on a file system
// without links, moves to it), which is made durable before the new file takes the name.
void OutputSet::setAsideAndMove(Member& member) {
    // A folder that took the target's name meanwhile would be moved as readily as a file.
    files_.checkReplaceable(*folder_, member.name, member.target);
    std::string aside;
    bool linked = false;
    for (int attempt = 0; aside.empty(); ++attempt) {
        if (attempt == temporaryPathAttempts) {
            throwSystemError(EEXIST, "keep the earlier file of " + member.target);
        }
        std::string candidate = temporaryNameFor(member.name);
        try {
            linked = files_.linkName(*folder_, member.name, candidate, member.target);
            if (!linked) {
                files_.rename(*folder_, member.name, candidate, member.target);
            }
            aside = std::move(candidate);
        } catch (const std::system_error& error) {
            if (error.code().value() == ENOENT) {
                break;
            }
            if (error.code().value() != EEXIST) {
                throw;
            }
        }
    }
    if (!aside.empty()) {
        try {
            files_.flushFolder(*folder_, member.file, member.target);
        } catch (...) {
            putBack(member.name, aside, linked);
            throw;
        }
    }
    try {
        files_.rename(*folder_, member.temporary, member.name, member.target);
    } catch (...) {
        if (!aside.empty()) {
            putBack(member.name, aside, linked);
        }
        throw;
    }
    member.temporary.clear();
    member.aside = std::move(aside);
}

void OutputSet::putBack(const std::string& name, const std::string& aside, bool linked) noexcept {
    try {
        if (linked) {
            files_.remove(*folder_, aside);
        } else {
            files_.rename(*folder_, aside, name, name);
        }
    } catch (...) {
        // The failure that stopped the placing is the one to report.
    }
}

void OutputSet::nameTemporary(Member& member) {
    for (int attempt = 0; member.temporary.empty(); ++attempt) {
        if (attempt == temporaryPathAttempts) {
            throwSystemError(EEXIST, "name a temporary file for " + member.target);
        }
        std::string candidate = temporaryNameFor(member.name);
        if (files_.linkUnnamed(member.file, *folder_, candidate, member.target)) {
            member.temporary = std::move(candidate);
        }
    }
}

// A placed member whose set could not be completed: a new file goes, and the earlier one
// takes its name back as it was, with its bytes, owner, mode and links; best effort, since
// the failure being reported is the first one.
void OutputSet::undo(Member& member) noexcept {
    if (!member.placed) {
        return;
    }
    member.placed = false;
    try {
        if (!member.aside.empty()) {
            // Windows replaces no file that is open, even by the process replacing it.
            member.file.reset();
            files_.rename(*folder_, member.aside, member.name, member.target);
            member.aside.clear();
        } else {
            files_.remove(*folder_, member.name);
        }
        files_.flushFolder(*folder_, member.file, member.target);
    } catch (...) {
        // The failure that made the set fail is the one to report.
    }
}

void OutputSet::removeTemporary(Member& member) noexcept {
    member.file.reset();
    if (!member.temporary.empty()) {
        files_.remove(*folder_, member.temporary);
        member.temporary.clear();
    }
}

void OutputSet::discard() noexcept {
    for (Member& member : members_) {
        removeTemporary(member);
    }
    members_.clear();
}

OutputGroup::OutputGroup(const std::string& folder, FileSystem& files, Temporary temporary)
    : files_(files),
      folder_(std::make_shared<Folder>(files.openFolder(folder))),
      temporary_(temporary) {}

OutputGroup::OutputGroup(std::shared_ptr<Folder> opened, FileSystem& files, Temporary temporary)
    : files_(files), folder_(std::move(opened)), temporary_(temporary) {}

OutputGroup::~OutputGroup() = default;

OutputSet& OutputGroup::newSet() {
    sets_.push_back(
        std::unique_ptr<OutputSet>(new OutputSet(folder_, files_, temporary_, &freeNames_)));
    return *sets_.back();
}

bool unlessPlacing(const std::function<void()>& end) {
    const std::lock_guard lock(placingMutex);
    if (placingNow > 0) {
        return false;
    }
    end();
    return true;
}

void afterPlacing(const std::function<void()>& end) {
    std::unique_lock lock(placingMutex);
    placingEnded.wait(lock, [] { return placingNow == 0; });
    end();
}

void OutputGroup::commit() noexcept {
    std::vector<OutputSet*> sets;
    for (const std::unique_ptr<OutputSet>& set : sets_) {
        sets.push_back(set.get());
    }
    OutputSet::commitTogether(files_, *folder_, sets);
}

std::optional<FileIdentity> OutputGroup::identity() const {
    return identityIn(*folder_, "");
}

std::optional<FileIdentity> OutputGroup::identityOf(const std::string& name) const {
    return identityIn(*folder_, name);
}

ReplacementFile::ReplacementFile(const std::string& target, FileAccess access,
                                 const InputFile* source, Temporary temporary)
    : set_(folderPart(target), systemFiles(), temporary) {
    set_.add(target, access, source);
}

std::vector<FolderEntry> entriesOfFolder(const std::string& folder) {
    return entriesIn(folder.empty() ? "." : folder);
}

WalkedFolder::WalkedFolder(const std::string& path)
    : handle_(openWalked(path.empty() ? "." : path)),
      path_(path.empty() || nameStart(path) == path.size() ? path : path + folderSeparator()) {}

WalkedFolder::WalkedFolder(const WalkedFolder& parent, const std::string& name)
    : handle_(openWalked(parent.handle_, name, parent.path_ + name)),
      path_(parent.path_ + name + folderSeparator()) {}

std::optional<FileIdentity> WalkedFolder::identity() const {
    return walkedIdentity(handle_, path_.empty() ? "." : path_);
}

std::vector<FolderEntry> WalkedFolder::entries(NameFilter wanted) const {
    return entriesIn(handle_, path_.empty() ? "." : path_, wanted);
}

std::vector<std::string> namesInFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (FolderEntry& entry : entriesOfFolder(folder)) {
        names.push_back(std::move(entry.name));
    }
    return names;
}

void checkAppendable(const std::string& path, std::uint64_t bytes) {
    FileHandle file = openForAppending(path);
    checkRoomToAppend(file.native(), path, bytes);
    file.close("close", path);
}

void checkEncodable(const std::string& path, std::string_view utf8Text) {
    inSystemEncoding(path, utf8Text);
}

void appendText(const std::string& path, std::string_view utf8Text) {
    FileHandle file = openForAppending(path);
    const std::string text = inSystemEncoding(path, utf8Text);
    appendWhole(file.native(), bytesOf(text), path);
    file.close("close", path);
}

}  // namespace vesquin
