// Any bytes as a profile file: reading never fails; setting a key then reads back that value
// and leaves the other settings of the file as they were.
#include "store/file_kinds.h"
#include "store/profile.h"
#include "text/ascii.h"

#include <cstdint>
#include <cstdlib>

namespace {

// What a one-line value reads back as: trimmed of blanks, enclosing quotes removed.
std::string expectedValue(std::string_view text)
{
    std::string value(zendra::Trim(text));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zendra;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string text = DecodeFileText(input.substr(0, split));
    const std::string value = split == std::string_view::npos ? std::string() : DecodeFileText(input.substr(split + 1));

    const std::string before = ProfileGet(text, "id", "id");
    const std::string updated = ProfileSet(text, "cookie", "cookie", value);
    const std::string readBack = ProfileGet(updated, "cookie", "cookie");
    if (value.find_first_of("\r\n") == std::string::npos && readBack != expectedValue(value)) {
        std::abort();
    }
    if (ProfileGet(updated, "id", "id") != before) {
        std::abort();
    }
    return 0;
}
