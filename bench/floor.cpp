// The fewest system calls that keep a batch's promises, as a floor for the benchmark: each
// output and key file is complete and on the disk before it has its name, a key before its
// output. No transform, no checks, no trace or log.
//
//   bench_floor --encrypt FOLDER   each file F.x beside its F.x.qvl and F_key.txt
//   bench_floor --decrypt FOLDER   each F.x.qvl (read with F_key.txt) beside its F.x
//
// Per input: open, read, close (twice when decrypting: the key file too), an unnamed file
// for each output, one write into each. Per group of up to 1,024 inputs, as the batch
// groups them: one syncfs, then the key files' names and a flush of the folder, then the
// outputs' names and another flush (decrypting: the names and one flush). The folder is
// read as it is walked, so what the floor adds to it never comes back to it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr std::size_t groupSize = 1024;
constexpr std::size_t blockSize = std::size_t{256} << 10;
constexpr std::string_view encrypted = ".qvl";
constexpr std::string_view keySuffix = "_key.txt";
constexpr std::string_view key = "20240131091500\n";

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The stem of a name: before its last '.', where something stands before that dot.
std::string stemOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

struct Output {
    std::string name;
    int file;
};

class Floor {
  public:
    Floor(int folder, bool decrypting) : folder_(folder), decrypting_(decrypting) {}

    void take(const std::string& name) {
        if (decrypting_) {
            const std::string output = name.substr(0, name.size() - encrypted.size());
            const int keyFile = openToRead(stemOf(output) + std::string(keySuffix));
            readSome(keyFile);
            ::close(keyFile);
            outputs_.push_back({output, copyOf(name)});
        } else {
            const int keyFile = unnamed();
            writeAll(keyFile, key);
            keys_.push_back({stemOf(name) + std::string(keySuffix), keyFile});
            outputs_.push_back({name + std::string(encrypted), copyOf(name)});
        }
        if (outputs_.size() == groupSize) {
            finish();
        }
    }

    void finish() {
        if (outputs_.empty()) {
            return;
        }
        if (::syncfs(folder_) != 0) {
            fail("syncfs");
        }
        if (!keys_.empty()) {
            name(keys_);
        }
        name(outputs_);
    }

  private:
    int openToRead(const std::string& name) const {
        const int file = ::openat(folder_, name.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            fail("open " + name);
        }
        return file;
    }

    std::string_view readSome(int file) {
        const ssize_t got = ::read(file, buffer_.data(), buffer_.size());
        if (got < 0) {
            fail("read");
        }
        return {buffer_.data(), static_cast<std::size_t>(got)};
    }

    static void writeAll(int file, std::string_view bytes) {
        if (!bytes.empty() &&
            ::write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            fail("write");
        }
    }

    int unnamed() const {
        const int file = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (file < 0) {
            fail("O_TMPFILE");
        }
        return file;
    }

    // An unnamed file holding the bytes of `name`; a short read of a regular file is its end.
    int copyOf(const std::string& name) {
        const int input = openToRead(name);
        const int output = unnamed();
        for (std::string_view block = readSome(input);; block = readSome(input)) {
            writeAll(output, block);
            if (block.size() < buffer_.size()) {
                break;
            }
        }
        ::close(input);
        return output;
    }

    // Before Linux 6.10 only a process with CAP_DAC_READ_SEARCH may name a descriptor.
    void name(std::vector<Output>& files) const {
        for (const Output& output : files) {
            if (::linkat(output.file, "", folder_, output.name.c_str(), AT_EMPTY_PATH) != 0) {
                fail("linkat " + output.name);
            }
            ::close(output.file);
        }
        files.clear();
        if (::fsync(folder_) != 0) {
            fail("fsync the folder");
        }
    }

    int folder_;
    bool decrypting_;
    std::vector<Output> keys_;
    std::vector<Output> outputs_;
    std::vector<char> buffer_ = std::vector<char>(blockSize);
};

bool endsWith(std::string_view name, std::string_view end) {
    return name.size() > end.size() && name.substr(name.size() - end.size()) == end;
}

int run(bool decrypting, const char* path) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = folder < 0 ? nullptr : ::fdopendir(::dup(folder));
    if (listing == nullptr) {
        fail(std::string("open ") + path);
    }
    Floor floor(folder, decrypting);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        const bool isEncrypted = endsWith(name, encrypted);
        if (entry->d_type == DT_REG && isEncrypted == decrypting && !endsWith(name, keySuffix)) {
            floor.take(std::string(name));
        }
    }
    floor.finish();
    ::closedir(listing);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool decrypting = argc == 3 && std::strcmp(argv[1], "--decrypt") == 0;
    if (argc != 3 || (!decrypting && std::strcmp(argv[1], "--encrypt") != 0)) {
        std::fprintf(stderr, "usage: bench_floor --encrypt|--decrypt FOLDER\n");
        return 2;
    }
    try {
        return run(decrypting, argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_floor: %s\n", error.what());
        return 1;
    }
}
