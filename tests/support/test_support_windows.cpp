// The parts of the test support that need Windows calls.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <random>
#include <stdexcept>

#include "support/test_support.h"

namespace vesquin::testing {

namespace fs = std::filesystem;

// Windows has no mkdtemp: a random name, tried until one is new.
fs::path makeTemporaryFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = fs::temp_directory_path() / ("vesquin-test-" + std::to_string(random()));
        if (fs::create_directory(folder)) {
            return folder;
        }
    }
    throw std::runtime_error("cannot make a new folder in " + fs::temp_directory_path().string());
}

namespace {

std::string sidText(PSID sid) {
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) {
        throw std::runtime_error("cannot render a SID");
    }
    std::string result(text);
    LocalFree(text);
    return result;
}

std::string processUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        throw std::runtime_error("cannot open the process token");
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto user = std::make_unique<std::uint8_t[]>(size);
    const BOOL got = GetTokenInformation(token, TokenUser, user.get(), size, &size);
    CloseHandle(token);
    if (!got) {
        throw std::runtime_error("cannot read the process's user");
    }
    return sidText(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid);
}

}  // namespace

std::vector<std::string> othersWithAccess(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot read the access list of " + path.string());
    }
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    // No access list at all lets everyone in.
    if (dacl == nullptr) {
        return {"everyone"};
    }
    const std::string user = processUser();
    const std::string system = "S-1-5-18";
    std::vector<std::string> others;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry) ||
            static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        std::string who = sidText(&allowed->SidStart);
        if (who != user && who != system) {
            others.push_back(std::move(who));
        }
    }
    return others;
}

// Made anew with the access list, as Wine keeps one given at creation.
void makePrivate(const fs::path& path) {
    const std::string content = readFile(path);
    const std::string sddl = "D:P(A;;FA;;;" + processUser() + ")";
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            sddl.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
        throw std::runtime_error("cannot make an access list for " + path.string());
    }
    std::unique_ptr<void, decltype(&LocalFree)> owned(attributes.lpSecurityDescriptor, &LocalFree);
    fs::remove(path);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const BOOL wrote =
        file != INVALID_HANDLE_VALUE &&
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    if (!wrote || written != content.size()) {
        throw std::runtime_error("cannot make " + path.string() + " private");
    }
}

std::optional<TmpfsMount> TmpfsMount::create(std::size_t) {
    return std::nullopt;
}

TmpfsMount::~TmpfsMount() = default;

}  // namespace vesquin::testing
