// The GB18030 codec of settings files against the converter it is built from: any bytes decode
// to the same text, and any text encodes to the same bytes.
#include "text/encoding.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zendra;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.find('\0') != std::string_view::npos) {
        return 0; // the converter path stops at a zero byte
    }
    std::u16string reference = MultiByteToUtf16(bytes, CodePage::Gb18030);
    reference.pop_back();
    const std::string decoded = Gb18030ToUtf8(bytes);
    if (decoded != Utf16ToMultiByte(reference, CodePage::Utf8)) {
        std::abort();
    }
    if (Utf8ToGb18030(decoded) != Utf16ToMultiByte(Utf8BytesToUtf16(decoded), CodePage::Gb18030)) {
        std::abort();
    }
    return 0;
}
