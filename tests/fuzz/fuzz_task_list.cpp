// Any bytes as a task list file: every name read is written and read back unchanged.
#include "store/file_kinds.h"
#include "store/task_list.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zendra;
    const std::string text = DecodeFileText(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<std::string> names = ParseTaskList(text);
    for (const std::string& name : names) {
        if (name.empty()) {
            std::abort();
        }
    }
    // A GBK text that happens to begin with the bytes of a UTF-8 byte-order mark and is
    // well-formed UTF-8 after it cannot be told apart from a UTF-8 file; leave that case out.
    const std::string written = EncodeFileText(FormatTaskList(names));
    if (!written.starts_with("\xEF\xBB\xBF") && ParseTaskList(DecodeFileText(written)) != names) {
        std::abort();
    }
    return 0;
}
