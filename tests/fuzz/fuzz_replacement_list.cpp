// The replacement list passes over rules its character-pair sets say cannot occur. Whatever the
// text and the rules, the result must be exactly that of applying every rule in turn.
//
// Input: the text, then rules as find and replacement pieces, all separated by zero bytes.
#include "rewrite/post_processing.h"
#include "text/text_helpers.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t zero = input.find('\0'); pieces.size() < 41; zero = input.find('\0', start)) {
        pieces.emplace_back(
            input.substr(start, zero == std::string_view::npos ? std::string_view::npos : zero - start));
        if (zero == std::string_view::npos) {
            break;
        }
        start = zero + 1;
    }
    if (pieces.empty()) {
        return 0;
    }
    zendra::PairList rules;
    for (std::size_t i = 1; i + 1 < pieces.size(); i += 2) {
        rules.emplace_back(pieces[i], pieces[i + 1]);
    }

    std::string expected = pieces[0];
    for (const auto& [find, replacement] : rules) {
        expected = zendra::ReplaceInOrder(expected, std::nullopt, 1, true, {{find, replacement}});
        // Rules that double the text make it astronomically long; such inputs tell nothing more.
        if (expected.size() > 65536) {
            return 0;
        }
    }
    if (zendra::ApplyReplacementList(pieces[0], rules) != expected) {
        std::fprintf(stderr, "a rule that applies was passed over\n");
        std::abort();
    }
    return 0;
}
