// Any bytes as a pair-list file: reading never fails, and what is read survives a write.
#include "store/file_kinds.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zendra;
    const std::string text = DecodeFileText(std::string_view(reinterpret_cast<const char*>(data), size));
    const PairList rows = ParsePairList(text);
    for (const auto& [first, second] : rows) {
        if (first.empty() || second.empty()) {
            std::abort();
        }
    }
    // A GBK text that happens to begin with the bytes of a UTF-8 byte-order mark and is
    // well-formed UTF-8 after it cannot be told apart from a UTF-8 file; leave that case out.
    const std::string written = EncodeFileText(FormatPairList(rows));
    if (!written.starts_with("\xEF\xBB\xBF") && ParsePairList(DecodeFileText(written)) != rows) {
        std::abort();
    }
    return 0;
}
