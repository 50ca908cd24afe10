// Any bytes as a line-list file: reading never fails, and what is read survives a write.
#include "store/file_kinds.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zendra;
    const std::string text = DecodeFileText(std::string_view(reinterpret_cast<const char*>(data), size));
    const LineList rows = ParseLineList(text);
    // A GBK text that happens to begin with the bytes of a UTF-8 byte-order mark and is
    // well-formed UTF-8 after it cannot be told apart from a UTF-8 file; leave that case out.
    const std::string written = EncodeFileText(FormatLineList(rows));
    if (!written.starts_with("\xEF\xBB\xBF") && ParseLineList(DecodeFileText(written)) != rows) {
        std::abort();
    }
    return 0;
}
