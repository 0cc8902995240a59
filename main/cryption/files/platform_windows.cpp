#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cryption/failure.h"
#include "cryption/files/platform.h"
#include "cryption/paths.h"

namespace vesquin {

namespace platform {

namespace {

// ReadFile and WriteFile take a DWORD count.
constexpr std::size_t maxTransfer = std::size_t{1} << 30;

HANDLE win(Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

Handle stored(HANDLE handle) {
    return reinterpret_cast<Handle>(handle);
}

// The C runtime's own translation of system error codes, so that errno numbers in the
// activity log read as they would from any other Windows program.
int errnoFor(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_NO_MORE_FILES:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_FAIL_I24:
        case ERROR_DRIVE_LOCKED:
        case ERROR_SEEK_ON_DEVICE:
        case ERROR_NOT_LOCKED:
        case ERROR_LOCK_FAILED:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:  // not in the C runtime's table, but the same fault
            return ENOSPC;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_TARGET_HANDLE:
        case ERROR_DIRECT_ACCESS_HANDLE:
            return EBADF;
        case ERROR_ARENA_TRASHED:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_INVALID_BLOCK:
        case ERROR_NOT_ENOUGH_QUOTA:
            return ENOMEM;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_BROKEN_PIPE:
            return EPIPE;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        // Another program holds the file open without sharing it, or has locked part of it:
        // not a matter of permissions, and worded as such by systemMessage.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        default:
            // Write protection, sharing and lock violations and their kin form one range.
            if (code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED) {
                return EACCES;
            }
            return EINVAL;
    }
}

// Reads the last error before building the message can change it.
[[noreturn]] void throwLastError(const char* operation, const std::string& file) {
    const int errorNumber = errnoFor(GetLastError());
    throwSystemError(errorNumber, std::string(operation) + " " + file);
}

// Empty when the text is not valid UTF-8 (a lone surrogate included) or holds a NUL,
// which would silently cut a path short.
std::optional<std::wstring> utf16Of(std::string_view utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    if (utf8.find('\0') != std::string_view::npos ||
        utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    const int length = static_cast<int>(utf8.size());
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (units <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), units);
    return wide;
}

std::wstring widePath(const std::string& path, const char* operation) {
    std::optional<std::wstring> wide = utf16Of(path);
    if (!wide) {
        throwSystemError(EILSEQ, std::string(operation) + " " + path);
    }
    return std::move(*wide);
}

std::string utf8Of(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int units = static_cast<int>(wide.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data(), size, nullptr, nullptr);
    return text;
}

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with the superscript digits ¹²³), CONIN$ and
// CONOUT$: in the last component of an ordinary path, with any extension and spaces before
// it, the system opens the device instead of a file of that name.
bool isReservedName(std::wstring_view name) {
    name = name.substr(0, std::min(name.find_first_of(L".:"), name.size()));
    while (!name.empty() && name.back() == L' ') {
        name.remove_suffix(1);
    }
    std::wstring upper(name);
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" ||
        upper == L"CONIN$" || upper == L"CONOUT$") {
        return true;
    }
    const bool numbered =
        upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT"));
    const wchar_t digit = numbered ? upper[3] : L'\0';
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
}

// An ordinary path that names a device or that the system would read as another name: it
// drops the dots and spaces that end a component, so "both." would open "both". Refused with
// a JobFailure, before anything is opened or created; the \\?\ form keeps such names.
void refuseChangedName(std::wstring_view given, const std::string& path, const char* operation) {
    std::size_t end = given.size();
    bool last = true;
    while (end > 0) {
        std::size_t start = end;
        while (start > 0 && !isSeparator(given[start - 1])) {
            --start;
        }
        std::wstring_view component = given.substr(start, end - start);
        if (start == 0 && component.size() >= 2 && component[1] == L':') {
            component.remove_prefix(2);  // a drive, as in C:name
        }
        if (last && !component.empty() && isReservedName(component)) {
            throw JobFailure("cannot " + std::string(operation) + " " + path + ": " +
                                 utf8Of(component) + " is a name that Windows keeps for a device",
                             ENODEV);
        }
        if (!component.empty() && component != L"." && component != L".." &&
            (component.back() == L'.' || component.back() == L' ')) {
            throw JobFailure("cannot " + std::string(operation) + " " + path + ": Windows drops " +
                                 "the dots and spaces that end the name " + utf8Of(component) +
                                 " (\\\\?\\ before the full path keeps them)",
                             EINVAL);
        }
        last = false;
        end = start == 0 ? 0 : start - 1;
    }
}

// The path as the system's calls take it beyond 260 characters: absolute, normalised ("/"
// made "\\", "." and ".." resolved, as every call does for a short path), with the prefix
// \\?\ that lifts the limit. A path that already has the prefix is used exactly as given,
// as the prefix asks; one the normalising would change is refused.
std::wstring systemPath(const std::string& path, const char* operation) {
    const std::wstring given = widePath(path, operation);
    if (given.empty() || given.starts_with(L"\\\\?\\")) {
        return given;
    }
    refuseChangedName(given, path, operation);
    std::wstring full(std::max<std::size_t>(given.size() + MAX_PATH, MAX_PATH), L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            throwLastError(operation, path);
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    const bool drive = full.size() >= 3 && full[1] == L':' && full[2] == L'\\';
    if (drive) {
        return L"\\\\?\\" + full;
    }
    const bool share =
        full.size() > 2 && full.compare(0, 2, L"\\\\") == 0 && full[2] != L'?' && full[2] != L'.';
    if (share) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return full;
}

// Empty where systemPath would throw.
std::optional<std::wstring> systemPathIfAny(const std::string& path) noexcept {
    try {
        return systemPath(path, "open");
    } catch (...) {
        return std::nullopt;
    }
}

// A security descriptor whose protected DACL grants the process's user full access and
// nobody else any, not even through inheritance from the folder.
class OwnerOnlySecurity {
  public:
    explicit OwnerOnlySecurity(const std::string& target) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            throwLastError("find the user who may read", target);
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::unique_ptr<std::uint8_t[]> user(new std::uint8_t[size]);
        const BOOL gotUser = GetTokenInformation(token, TokenUser, user.get(), size, &size);
        const DWORD error = GetLastError();
        CloseHandle(token);
        if (!gotUser) {
            throwSystemError(errnoFor(error), "find the user who may read " + target);
        }
        LPWSTR sid = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid)) {
            throwLastError("find the user who may read", target);
        }
        const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor_, nullptr)) {
            throwLastError("restrict access to", target);
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~OwnerOnlySecurity() { LocalFree(descriptor_); }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() noexcept { return &attributes_; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// A security descriptor whose protected DACL is the source's own: the new file is no
// more open to others than its input, whatever the folder would let it inherit.
class SecurityOfSource {
  public:
    SecurityOfSource(const FileHandle& source, const std::string& target) {
        PACL dacl = nullptr;
        const DWORD error =
            GetSecurityInfo(win(source.native()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &sourceDescriptor_);
        if (error != ERROR_SUCCESS) {
            throwSystemError(errnoFor(error), "read the access list of the input of " + target);
        }
        if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            throwLastError("restrict access to", target);
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~SecurityOfSource() { LocalFree(sourceDescriptor_); }
    SecurityOfSource(const SecurityOfSource&) = delete;
    SecurityOfSource& operator=(const SecurityOfSource&) = delete;

    SECURITY_ATTRIBUTES* attributes() noexcept { return &attributes_; }

  private:
    PSECURITY_DESCRIPTOR sourceDescriptor_ = nullptr;  // holds the DACL
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// Access rights come from the source, or for a secret from creation; what a replaced file
// can keep cheaply is its attributes, such as hidden or not indexed. Either way the
// temporary file's own hidden attribute goes.
void keepAttributesOfTarget(HANDLE handle, const std::string& target) {
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD existing = GetFileAttributesW(systemPath(target, "replace").c_str());
    FILE_BASIC_INFO info{};  // zero times are left as they are
    info.FileAttributes = existing != INVALID_FILE_ATTRIBUTES && (existing & kept) != 0
                              ? existing & kept
                              : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info)) {
        throwLastError("keep the attributes of", target);
    }
}

std::string describeCharacter(std::wstring_view character) {
    std::uint32_t code = static_cast<std::uint16_t>(character[0]);
    if (character.size() == 2) {
        code =
            0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint16_t>(character[1]) - 0xDC00);
    }
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
    std::string text = number;
    const int length = static_cast<int>(character.size());
    char utf8[8];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, character.data(), length, utf8, sizeof utf8,
                                          nullptr, nullptr);
    if (bytes > 0) {
        text += " '" + std::string(utf8, static_cast<std::size_t>(bytes)) + "'";
    }
    return text;
}

// The text in the ANSI code page, or JobFailure naming the first character that the
// code page lacks. Best-fit mappings are refused: they would write a different character.
std::string narrowText(const std::string& path, std::string_view utf8Text) {
    const std::optional<std::wstring> wide = utf16Of(utf8Text);
    if (!wide) {
        throw JobFailure("cannot write to " + path +
                         ": the text is not valid UTF-8 and so cannot be encoded");
    }
    const UINT codePage = GetACP();
    if (codePage == CP_UTF8 || wide->empty()) {
        return std::string(utf8Text);
    }
    const auto convert = [codePage](std::wstring_view text, char* into, int room, BOOL* lossy) {
        return WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(),
                                   static_cast<int>(text.size()), into, room, nullptr, lossy);
    };
    BOOL lossy = FALSE;
    const int size = convert(*wide, nullptr, 0, &lossy);
    if (size > 0 && !lossy) {
        std::string narrow(static_cast<std::size_t>(size), '\0');
        if (convert(*wide, narrow.data(), size, &lossy) == size && !lossy) {
            return narrow;
        }
    }
    for (std::size_t at = 0; at < wide->size();) {
        const bool pair = IS_HIGH_SURROGATE((*wide)[at]) && at + 1 < wide->size() &&
                          IS_LOW_SURROGATE((*wide)[at + 1]);
        const std::wstring_view character(wide->data() + at, pair ? 2 : 1);
        lossy = FALSE;
        if (convert(character, nullptr, 0, &lossy) <= 0 || lossy) {
            throw JobFailure("cannot write to " + path + ": " + describeCharacter(character) +
                             " has no form in the ANSI code page " + std::to_string(codePage));
        }
        at += character.size();
    }
    throw JobFailure("cannot write to " + path + ": the text has no form in the ANSI code page " +
                     std::to_string(codePage));
}

// Others may read and write the file meanwhile, as they could under the C runtime.
FileHandle openShared(const std::string& path, DWORD access, DWORD disposition) {
    const std::wstring wide = systemPath(path, "open");
    const HANDLE handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throwLastError("open", path);
    }
    return FileHandle(stored(handle));
}

}  // namespace

// A folder cannot be opened for reading: the system answers access denied, which the C
// runtime reports as EACCES, not EISDIR, and so do we. Opening never waits here.
FileHandle openForReading(const std::string& path) {
    return openShared(path, GENERIC_READ, OPEN_EXISTING);
}

std::uint64_t sizeOf(Handle handle, const std::string& path) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(win(handle), &size)) {
        throwLastError("stat", path);
    }
    return size.QuadPart < 0 ? 0 : static_cast<std::uint64_t>(size.QuadPart);
}

// Pipes, consoles and devices such as NUL are not disk files, and have no size or index.
FileStatus statusOf(Handle handle, const std::string& path) {
    FileStatus status;
    if (GetFileType(win(handle)) != FILE_TYPE_DISK) {
        return status;
    }
    status.kind = FileKind::regular;
    status.size = sizeOf(handle, path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(win(handle), &info)) {
        status.identity =
            FileIdentity{.volume = info.dwVolumeSerialNumber,
                         .file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    }
    return status;
}

std::size_t readSome(Handle handle, std::span<std::uint8_t> into, const std::string& path) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(into.size(), maxTransfer));
    if (!ReadFile(win(handle), into.data(), wanted, &got, nullptr)) {
        throwLastError("read", path);
    }
    return got;
}

std::size_t writeSome(Handle handle, std::span<const std::uint8_t> bytes, const std::string& path) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), maxTransfer));
    DWORD written = 0;
    if (!WriteFile(win(handle), bytes.data(), chunk, &written, nullptr)) {
        throwLastError("write", path);
    }
    // A disk file never takes nothing; a device that does would loop forever.
    if (written == 0) {
        throwSystemError(EIO, "write " + path);
    }
    return written;
}

void closeChecked(Handle handle, const char* operation, const std::string& path) {
    if (!CloseHandle(win(handle))) {
        throwLastError(operation, path);
    }
}

void closeQuietly(Handle handle) noexcept {
    CloseHandle(win(handle));
}

// After the last slash or backslash, or after a drive letter's colon ("C:name" names a
// file in drive C's current folder).
std::size_t nameStart(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    if (separator != std::string::npos) {
        return separator + 1;
    }
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// A link or junction is a reparse point, followed by no listing.
std::vector<FolderEntry> entriesIn(const std::string& folder, NameFilter wanted) {
    std::wstring pattern = systemPath(folder, "list");
    pattern += pattern.ends_with(L'\\') ? L"*" : L"\\*";
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return {};
        }
        throwLastError("list", folder);
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const DWORD attributes = found.dwFileAttributes;
        const FileKind kind = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? FileKind::other
                              : attributes & FILE_ATTRIBUTE_DIRECTORY   ? FileKind::folder
                                                                        : FileKind::regular;
        std::string utf8 = utf8Of(name);
        if (kind == FileKind::folder || wanted == nullptr || wanted(utf8)) {
            entries.push_back({.name = std::move(utf8), .kind = kind});
        }
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        throwSystemError(errnoFor(error), "list " + folder);
    }
    return entries;
}

// Windows lists by path: a folder below the first is refused when it has become a link or a
// junction, a reparse point, which no walk follows.
FileHandle openWalked(const std::string&) {
    return {};
}

FileHandle openWalked(const FileHandle&, const std::string&, const std::string& path) {
    const DWORD attributes = GetFileAttributesW(systemPath(path, "list").c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        throwLastError("list", path);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throwSystemError(ENOTDIR, "list " + path);
    }
    return {};
}

std::vector<FolderEntry> entriesIn(const FileHandle&, const std::string& path, NameFilter wanted) {
    return entriesIn(path, wanted);
}

// Reading its attributes tells how long the file is, so that a cut-short text can go.
FileHandle openForAppending(const std::string& path) {
    FileHandle file = openShared(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, OPEN_ALWAYS);
    if (GetFileType(win(file.native())) != FILE_TYPE_DISK) {
        throwSystemError(ENXIO, "open " + path);
    }
    return file;
}

// A handle for appending may only append, so the cut takes a handle of its own.
// Windows has no file-size limit, and a full disk is found by the write.
void checkRoomToAppend(Handle, const std::string&, std::uint64_t) {}

void truncateTo(Handle, const std::string& path, std::uint64_t size) {
    const FileHandle file = openShared(path, GENERIC_WRITE, OPEN_EXISTING);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(win(file.native()), FileEndOfFileInfo, &end, sizeof end)) {
        throwLastError("truncate", path);
    }
}

std::string inSystemEncoding(const std::string& path, std::string_view utf8Text) {
    return narrowText(path, utf8Text);
}

namespace {

// A file's whole path from its folder, as given, and its name.
std::string pathIn(const Folder& folder, const std::string& name) {
    return folder.path + name;
}

// A new hidden file, no wider than `how` allows, or an empty handle when the name is
// taken. It may be moved and deleted while open, so that it can be placed without a gap in
// which it is closed.
FileHandle createHidden(const Folder& folder, const std::string& temporary, const NewFile& how,
                        const std::string& target) {
    std::optional<OwnerOnlySecurity> secret;
    std::optional<SecurityOfSource> ofSource;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (how.access == FileAccess::ownerOnly) {
        security = secret.emplace(target).attributes();
    } else if (how.source) {
        security = ofSource.emplace(*how.source, target).attributes();
    }
    const HANDLE handle =
        CreateFileW(systemPath(pathIn(folder, temporary), "create").c_str(), GENERIC_WRITE | DELETE,
                    FILE_SHARE_DELETE, security, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        return FileHandle(stored(handle));
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return {};
    }
    throwSystemError(errnoFor(error), "create a temporary file for " + target);
}

bool setDeletePending(const FileHandle& file, bool pending) noexcept {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = pending ? TRUE : FALSE;
    return SetFileInformationByHandle(win(file.native()), FileDispositionInfo, &disposition,
                                      sizeof disposition);
}

// A rename through a handle takes the system's own form of a long path, \??\C:\...
std::wstring ntPath(std::wstring path) {
    if (path.starts_with(L"\\\\?\\")) {
        path[1] = L'?';
    }
    return path;
}

// A folder cannot be locked on Windows, so a mutex named after its volume and index stands
// for it, in the global namespace that every session shares. The system releases it when
// the process ends (its waiter then gets WAIT_ABANDONED, which still makes it the owner). A
// mutex belongs to the thread that took it, which also releases it. Where it cannot be made
// or opened (another user's), the run places without it, as a POSIX run does on a folder
// that takes no lock.
std::shared_ptr<void> lockFolder(const std::string& path) {
    const std::optional<FileIdentity> folder = identityOf(path.empty() ? std::string(".") : path);
    if (!folder) {
        return {};
    }
    const std::wstring name = L"Global\\vesquin-placing-" + std::to_wstring(folder->volume) + L"-" +
                              std::to_wstring(folder->file);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        return {};
    }
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return {};
    }
    return {mutex, [](void* held) {
                ReleaseMutex(held);
                CloseHandle(held);
            }};
}

// No folder is opened for names on Windows: every call is made with the folder's path,
// and each move is written through.
class WindowsFiles final : public FileSystem {
  public:
    Folder openFolder(const std::string& path) override {
        Folder folder;
        folder.path = path;
        folder.lock = lockFolder(path);
        return folder;
    }

    bool checkReplaceable(const Folder& folder, const std::string& name,
                          const std::string& target) override {
        const DWORD existing =
            GetFileAttributesW(systemPath(pathIn(folder, name), "create").c_str());
        const DWORD missing = existing == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
        // EISDIR, not the C runtime's EACCES, so that callers see one answer on every system.
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) {
            throwSystemError(EISDIR, "create " + target);
        }
        // Replacing by a move would get past a file its owner made read-only; writing over
        // it in place would not, and neither may we.
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY)) {
            throwSystemError(EACCES, "create " + target);
        }
        // A name of more than 255 UTF-16 units would be found only when the file moves.
        constexpr std::size_t nameMax = 255;
        if (widePath(name, "create").size() > nameMax) {
            throwSystemError(ENAMETOOLONG, "create " + target);
        }
        return missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND;
    }

    // Windows has no file without a name; the nearest is a hidden one whose deletion is
    // pending from the start, which the system carries out when the last handle closes, so
    // that a process killed before it is placed leaves nothing. linkUnnamed names it.
    FileHandle createUnnamed(const Folder& folder, const std::string& name, const NewFile& how,
                             const std::string& target) override {
        for (int attempt = 0; attempt < temporaryPathAttempts; ++attempt) {
            FileHandle file = createHidden(folder, temporaryNameFor(name), how, target);
            if (!file) {
                continue;
            }
            // Where the disposition cannot be set the file is an ordinary hidden temporary,
            // as the named ones are: the job need not fail for it.
            setDeletePending(file, true);
            return file;
        }
        throwSystemError(EEXIST, "create a temporary file for " + target);
    }

    FileHandle createNamed(const Folder& folder, const std::string& temporary, const std::string&,
                           const NewFile& how, const std::string& target) override {
        return createHidden(folder, temporary, how, target);
    }

    std::size_t writeSome(const FileHandle& file, std::span<const std::uint8_t> bytes,
                          const std::string& target) override {
        return platform::writeSome(file.native(), bytes, target);
    }

    // The file stays open: it shares the right to move it, which is all a move needs.
    void flushFile(FileHandle& file, const std::string&, const std::string& target) override {
        keepAttributesOfTarget(win(file.native()), target);
        if (!FlushFileBuffers(win(file.native()))) {
            throwLastError("write", target);
        }
    }

    // The pending deletion is cleared and the file renamed through its own handle, one
    // step after the other; flushFolder writes the new name through.
    bool linkUnnamed(const FileHandle& file, const Folder& folder, const std::string& name,
                     const std::string& target) override {
        const std::wstring path = ntPath(systemPath(pathIn(folder, name), "create"));
        if (!setDeletePending(file, false)) {
            throwLastError("name the temporary file for", target);
        }
        std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(WCHAR));
        auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = FALSE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(WCHAR));
        std::copy(path.begin(), path.end(), rename->FileName);
        if (SetFileInformationByHandle(win(file.native()), FileRenameInfo, rename,
                                       static_cast<DWORD>(buffer.size()))) {
            return true;
        }
        const DWORD error = GetLastError();
        setDeletePending(file, true);
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return false;
        }
        throwSystemError(errnoFor(error), "name the temporary file for " + target);
    }

    // The write-through move returns only once the new name is on the disk.
    void rename(const Folder& folder, const std::string& from, const std::string& to,
                const std::string& target) override {
        const std::wstring source = systemPath(pathIn(folder, from), "replace");
        const std::wstring destination = systemPath(pathIn(folder, to), "replace");
        if (!MoveFileExW(source.c_str(), destination.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            throwLastError("replace", target);
        }
    }

    void remove(const Folder& folder, const std::string& name) noexcept override {
        if (const std::optional<std::wstring> wide = systemPathIfAny(pathIn(folder, name))) {
            DeleteFileW(wide->c_str());
        }
    }

    // Flushing a whole volume takes an administrator.
    bool flushFileSystem(const FileHandle&, const std::string&) override { return false; }

    // A move by path was written through; one through a handle is made durable by flushing
    // that file, whose name is part of what the system writes for it.
    void flushFolder(const Folder&, const FileHandle& file, const std::string& target) override {
        if (file && !FlushFileBuffers(win(file.native()))) {
            throwLastError("write", target);
        }
    }

    // Windows swaps no two names in one step: the earlier file is linked or moved aside.
    Exchange exchange(const Folder&, const std::string&, const std::string&,
                      const std::string&) override {
        return Exchange::unsupported;
    }

    // A hard link to a file that another program holds open without sharing its deletion
    // could be made but not removed again, so the earlier file is moved aside instead: a
    // move that cannot be made fails before anything has changed.
    bool linkName(const Folder&, const std::string&, const std::string&,
                  const std::string&) override {
        return false;
    }
};

}  // namespace

}  // namespace platform

// The volume's serial number and the file's index on it; the reparse point itself, as a
// link is not followed on POSIX systems.
std::optional<FileIdentity> identityOf(const std::string& path) {
    const std::optional<std::wstring> wide = platform::systemPathIfAny(path);
    if (!wide) {
        return std::nullopt;
    }
    const HANDLE handle = CreateFileW(
        wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const FileHandle file(platform::stored(handle));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return std::nullopt;
    }
    return FileIdentity{.volume = info.dwVolumeSerialNumber,
                        .file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::optional<FileIdentity> identityOf(const FileHandle& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(platform::win(file.native()), &info)) {
        return std::nullopt;
    }
    return FileIdentity{.volume = info.dwVolumeSerialNumber,
                        .file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

namespace platform {

// Windows opens no folder for names: what a path names now.
std::optional<FileIdentity> identityIn(const Folder& folder, const std::string& name) {
    return identityOf(folder.path.empty() && name.empty() ? std::string(".") : folder.path + name);
}

std::optional<FileIdentity> walkedIdentity(const FileHandle&, const std::string& path) {
    return identityOf(path);
}

}  // namespace platform

bool nameInUse(const std::string& path) {
    const std::optional<std::wstring> wide = platform::systemPathIfAny(path);
    if (!wide) {
        return true;
    }
    if (GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// NTFS keeps a name's letter case but finds the file whatever case it is given, and the
// shell's file types ignore case: UP.TXT.QVL reaches the program as an encrypted file.
bool namesIgnoreCase() {
    return true;
}

char folderSeparator() {
    return '\\';
}

// Handles have no limit of their own below the system's memory.
std::size_t openFilesAllowed() {
    return SIZE_MAX;
}

bool isFolder(const std::string& path) {
    const std::optional<std::wstring> wide = platform::systemPathIfAny(path);
    const DWORD attributes = wide ? GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileSystem& systemFiles() {
    static platform::WindowsFiles files;
    return files;
}

std::string systemMessage(int errorNumber) {
    // The C runtime knows only the classic numbers; a cancelled job would read "Unknown
    // error" in the log. The wording is the one POSIX systems use.
    if (errorNumber == ECANCELED) {
        return "Operation canceled";
    }
    // What a sharing or lock violation means to a Windows user (the C runtime's EBUSY reads
    // "Resource device").
    if (errorNumber == EBUSY) {
        return "Another program is using the file";
    }
    char message[256];
    if (strerror_s(message, sizeof message, errorNumber) != 0) {
        return "Unknown error";
    }
    return message;
}

}  // namespace vesquin
