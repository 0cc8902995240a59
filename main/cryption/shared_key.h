#pragma once

// Inputs whose names differ only in their last extension share one key file: encrypting
// one of them must not silently lose the key of another.

#include <string>

namespace vesquin {

// True when the key file of `input` holds something other than `newKey` and another
// ".qvl" file in the input's folder (not the input's own output) has that key file too.
bool keyFileServesAnother(const std::string& input, const std::string& newKey);

}  // namespace vesquin
