// Checks the Windows file layer on Windows or under Wine. GoogleTest is not built for
// MinGW, so each check prints what failed and the exit status counts the failures. Run it
// in an empty working folder: it creates its files there.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "main/cryption/failure.h"
#include "main/cryption/files.h"

namespace {

using vesquin::appendText;
using vesquin::FileAccess;
using vesquin::InputFile;
using vesquin::JobFailure;
using vesquin::ReplacementFile;

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
}

// Names in this program are UTF-8, as the layer takes them.
std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::wstring wide(const std::string& utf8) {
    return pathOf(utf8).wstring();
}

void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(pathOf(name), std::ios::binary | std::ios::trunc) << content;
}

std::string readFile(const std::string& name) {
    std::ifstream in(pathOf(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> listFolder() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every byte of the file, read in blocks of 4096 bytes.
std::string readInBlocks(InputFile& file) {
    std::string text;
    std::vector<std::uint8_t> block(4096);
    for (std::size_t got; (got = file.readBlock(block)) > 0;)
        text.append(reinterpret_cast<const char*>(block.data()), got);
    return text;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The errno of the std::system_error that `action` throws; -1 when it throws none.
int errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::system_error& error) {
        if (error.code().category() != std::generic_category())
            return -2;
        return error.code().value();
    }
    return -1;
}

// The message of the JobFailure that `action` throws; empty when it throws none.
std::string jobFailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const JobFailure& failure) {
        return failure.what();
    }
    return {};
}

DWORD attributesOf(const std::string& name) {
    return GetFileAttributesW(wide(name).c_str());
}

void removeAll() {
    for (const std::string& name : listFolder()) {
        SetFileAttributesW(wide(name).c_str(), FILE_ATTRIBUTE_NORMAL);
        std::filesystem::remove_all(pathOf(name));
    }
}

void systemMessages() {
    const struct {
        int errorNumber;
        const char* message;
    } cases[] = {{ENOENT, "No such file or directory"},
                 {EACCES, "Permission denied"},
                 {ENOSPC, "No space left on device"}};
    for (const auto& row : cases) {
        const std::string message = vesquin::systemMessage(row.errorNumber);
        check(message == row.message,
              "systemMessage(" + std::to_string(row.errorNumber) + ") is \"" + message + "\"");
    }
}

void inputFiles() {
    std::filesystem::create_directory("folder");
    const struct {
        const char* path;
        int errorNumber;
    } refused[] = {{"missing.txt", ENOENT},
                   {"nowhere/missing.txt", ENOENT},
                   {"folder", EACCES},
                   {"NUL", ENXIO}};
    for (const auto& row : refused) {
        const int error = errorOf([&] { InputFile file(row.path); });
        check(error == row.errorNumber, std::string("opening ") + row.path + " gives errno " +
                                            std::to_string(error) + ", not " +
                                            std::to_string(row.errorNumber));
    }

    const struct {
        const char* name;
        std::size_t size;
    } readable[] = {{"empty", 0}, {"one", 1}, {"large", 300'000}, {"données日本.txt", 1000}};
    for (const auto& row : readable) {
        std::string content;
        for (std::size_t i = 0; i < row.size; ++i)
            content.push_back(static_cast<char>(i * 7 + i / 251));
        writeFile(row.name, content);
        InputFile file(row.name);
        check(file.size() == row.size, std::string("size of ") + row.name);
        check(readInBlocks(file) == content, std::string("reading ") + row.name);
    }
    removeAll();
}

void replacementFiles() {
    writeFile("out", "old");
    {
        ReplacementFile replacement("out", FileAccess::everyone);
        replacement.write(bytesOf("new content"));
        check(readFile("out") == "old", "the target changes before commit");
        const std::vector<std::string> names = listFolder();
        check(names.size() == 2 && names[0].rfind(".out.", 0) == 0,
              "the temporary file lies beside the target, named .out.*");
        check(names.size() == 2 && (attributesOf(names[0]) & FILE_ATTRIBUTE_HIDDEN),
              "the temporary file is not hidden");
        replacement.discard();
        check(listFolder() == std::vector<std::string>{"out"}, "discard leaves a file behind");
        check(readFile("out") == "old", "discard changes the target");
    }
    {
        ReplacementFile abandoned("out", FileAccess::everyone);
        abandoned.write(bytesOf("abandoned"));
    }
    check(listFolder() == std::vector<std::string>{"out"}, "an abandoned replacement stays");

    for (const FileAccess access : {FileAccess::everyone, FileAccess::ownerOnly}) {
        const std::string content = access == FileAccess::everyone ? "public" : "secret";
        ReplacementFile replacement("out", access);
        replacement.write(bytesOf(content));
        replacement.commit();
        check(readFile("out") == content, "commit does not replace the target");
        check(listFolder() == std::vector<std::string>{"out"}, "commit leaves a file behind");
        check(!(attributesOf("out") & FILE_ATTRIBUTE_HIDDEN), "commit leaves the target hidden");
    }

    // A hidden file stays hidden when replaced.
    SetFileAttributesW(L"out", FILE_ATTRIBUTE_HIDDEN);
    {
        ReplacementFile replacement("out", FileAccess::everyone);
        replacement.commit();
        check(attributesOf("out") & FILE_ATTRIBUTE_HIDDEN, "a hidden target loses its attribute");
        check(readFile("out").empty(), "an empty replacement is not empty");
    }

    const std::string unicodeName = "clé-日本.txt";
    {
        ReplacementFile replacement(unicodeName, FileAccess::everyone);
        replacement.write(bytesOf("unicode"));
        check(readFile(unicodeName).empty(), "the file is in place before commit");
        replacement.commit();
        check(replacement.placed(), "a committed file is not placed");
        check(listFolder() == std::vector<std::string>{unicodeName, "out"},
              "a UTF-8 target name is not kept");
        check(!(attributesOf(unicodeName) & FILE_ATTRIBUTE_HIDDEN), "a new target is hidden");
    }
    std::vector<std::string> listed = vesquin::namesInFolder("");
    std::sort(listed.begin(), listed.end());
    check(listed == listFolder(), "namesInFolder does not list the working folder");
    removeAll();
}

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The DACL of a secret: protected, and one entry granting the process's user everything.
void ownerOnlySecurity() {
    {
        ReplacementFile secret("secret", FileAccess::ownerOnly);
        secret.write(bytesOf("12345678901234"));
        secret.commit();
    }
    check(readFile("secret") == "12345678901234", "the secret cannot be read back");
    // Wine keeps no security descriptor of its own: it shows one made from Unix permissions.
    if (underWine()) {
        std::printf("note: under Wine; the secret's DACL is not checked\n");
        removeAll();
        return;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetNamedSecurityInfoW(L"secret", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &dacl, nullptr, &descriptor);
    check(got == ERROR_SUCCESS, "the secret's security cannot be read");
    if (got == ERROR_SUCCESS) {
        check(dacl != nullptr && dacl->AceCount == 1,
              "the secret's DACL does not hold exactly one entry");
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        check(control & SE_DACL_PROTECTED, "the secret's DACL inherits from its folder");
        LocalFree(descriptor);
    }
    removeAll();
}

void refusedReplacements() {
    const std::string longName(256, 'n');
    std::filesystem::create_directory("folder");
    writeFile("locked", "kept");
    SetFileAttributesW(L"locked", FILE_ATTRIBUTE_READONLY);
    const struct {
        const char* target;
        int errorNumber;
    } refused[] = {{"folder", EISDIR},
                   {"locked", EACCES},
                   {"nowhere/out", ENOENT},
                   {longName.c_str(), ENAMETOOLONG}};
    for (const auto& row : refused) {
        const int error = errorOf([&] { ReplacementFile file(row.target, FileAccess::everyone); });
        check(error == row.errorNumber, std::string("replacing ") + row.target + " gives errno " +
                                            std::to_string(error) + ", not " +
                                            std::to_string(row.errorNumber));
    }
    check(listFolder() == std::vector<std::string>{"folder", "locked"},
          "a refused replacement leaves a file behind");
    check(readFile("locked") == "kept", "a refused replacement changes the target");
    removeAll();
}

void appendedText() {
    appendText("log.txt", "[a]");
    check(readFile("log.txt") == "[a]", "appendText does not create the log");
    appendText("log.txt", "[b]");
    check(readFile("log.txt") == "[a][b]", "appendText does not append");
    appendText("log.txt", "");
    check(readFile("log.txt") == "[a][b]", "appending nothing changes the log");

    std::filesystem::create_directory("folder.txt");
    const int error = errorOf([] { appendText("folder.txt", "x"); });
    check(error == EACCES, "appending to a folder gives errno " + std::to_string(error));

    // Text the code page cannot take fails before writing, whether or not the log existed,
    // and the failure names the first character it cannot take.
    struct Unencodable {
        std::string label;
        std::string text;
        std::string named;
    };
    std::vector<Unencodable> unencodable = {
        {"invalid UTF-8", "[\xff]", "UTF-8"},
        {"an encoded lone surrogate", "[\xed\xb2\x80]", "UTF-8"}};
    if (GetACP() == 1252) {
        appendText("log.txt", "[é€]");
        check(readFile("log.txt") == "[a][b][\xe9\x80]", "é€ is not written in code page 1252");
        unencodable.push_back({"Japanese", "[x日本]", "U+65E5"});
        // Best fit would write a plain "a", a different character.
        unencodable.push_back({"a character with only a best fit", "[ā]", "U+0101"});
    } else {
        std::printf("note: ANSI code page %u, not 1252; unencodable characters not checked\n",
                    GetACP());
    }
    const std::string before = readFile("log.txt");
    for (const Unencodable& row : unencodable) {
        const std::string failure = jobFailureOf([&] { appendText("log.txt", row.text); });
        check(failure.find(row.named) != std::string::npos,
              row.label + ": the failure does not name " + row.named + ": " + failure);
        check(readFile("log.txt") == before, row.label + ": the log changed");
        check(!jobFailureOf([&] { appendText("fresh.txt", row.text); }).empty() &&
                  std::filesystem::exists("fresh.txt") && readFile("fresh.txt").empty(),
              row.label + ": an absent log is not left created and empty");
        std::filesystem::remove("fresh.txt");
    }
    removeAll();
}

}  // namespace

int main() {
    const std::pair<const char*, void (*)()> groups[] = {
        {"system messages", systemMessages},           {"input files", inputFiles},
        {"replacement files", replacementFiles},       {"owner-only security", ownerOnlySecurity},
        {"refused replacements", refusedReplacements}, {"appended text", appendedText},
    };
    for (const auto& [name, run] : groups) {
        try {
            run();
        } catch (const std::exception& error) {
            check(false, std::string(name) + " threw: " + error.what());
            removeAll();
        }
    }
    if (failures != 0) {
        std::fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    std::printf("ok: the Windows file layer passed its checks\n");
    return 0;
}
