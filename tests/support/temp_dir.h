/*
 * Gives a test its own scratch folder and small helpers to write, read and locate files as exact
 * bytes. Names come in as UTF-8 and pass through std::u8string, so that std::filesystem does not
 * take them for the platform's narrow encoding.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace zendra::test_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
        // only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "zendra-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code error;
        // Gives the owner full rights on the top folder again, since a test may have taken them
        // away and remove_all would then fail. The error_code overloads keep the destructor from
        // throwing.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, error);
        std::filesystem::remove_all(m_path, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view utf8Name) const
    {
        return m_path / std::filesystem::path(std::u8string(utf8Name.begin(), utf8Name.end()));
    }

private:
    std::filesystem::path m_path;
};

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::filesystem::path dataPath(std::string_view utf8Relative)
{
    const std::string_view root = ZENDRA_TEST_DATA;
    return std::filesystem::path(std::u8string(root.begin(), root.end())) /
           std::filesystem::path(std::u8string(utf8Relative.begin(), utf8Relative.end()));
}

} // namespace zendra::test_support
