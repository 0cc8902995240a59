#pragma once

// Inputs whose names differ only in their last extension share one key file: encrypting
// one of them must not silently lose the key of another.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vesquin {

// True when the key file of `input` holds something other than `newKey` and another
// ".qvl" file in the input's folder (not the input's own output) has that key file too.
bool keyFileServesAnother(const std::string& input, const std::string& newKey);

// The same answer for many inputs of one folder, which is listed once, when first needed,
// rather than once for each: a batch that encrypts a folder again would otherwise list it
// and look up every key file in it for every file. Valid while no ".qvl" file is added to
// the folder or taken from it but those it is told of.
class KeyFileIndex {
  public:
    // keyFileServesAnother, from a listing of the input's folder kept for the next input.
    bool servesAnother(const std::string& input, const std::string& newKey);
    // A ".qvl" file put in place since the listing, with its key file.
    void added(const std::string& encrypted);

  private:
    void list(const std::string& folder);
    void index(const std::string& encrypted);

    using Identity = std::pair<std::uint64_t, std::uint64_t>;
    std::optional<std::string> listed_;  // the folder
    // Each ".qvl" file, by the spelling and by the identity of its key file.
    std::multimap<std::string, std::string> bySpelling_;
    std::multimap<Identity, std::string> byIdentity_;
};

}  // namespace vesquin
