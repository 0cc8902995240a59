#pragma once

// How a fuzz target reports a broken property: what broke and the input, with every byte
// outside printable ASCII shown as \xNN, then an abort so that libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string_view>

[[noreturn]] inline void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "broken property: %s\n  input: ", what);
    for (unsigned char c : input) {
        if (c >= 32 && c < 127 && c != '\\') {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", c);
        }
    }
    std::fputc('\n', stderr);
    std::abort();
}
