#pragma once

// Pieces of the benchmark corpus of an exact length, and the clock the benchmarks read.

#include <chrono>
#include <cstddef>
#include <string>

namespace zendra::bench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first `length` UTF-16 units of the UTF-8 text `all`, from `offset` on (moved forward to
// the start of a character), wrapping around at its end.
inline std::string CorpusPiece(const std::string& all, std::size_t offset, std::size_t length)
{
    std::string piece;
    std::size_t at = offset % all.size();
    while (at < all.size() && (static_cast<unsigned char>(all[at]) & 0xC0) == 0x80) {
        ++at;
    }
    for (std::size_t units = 0; units < length;) {
        if (at >= all.size()) {
            at = 0;
        }
        const auto lead = static_cast<unsigned char>(all[at]);
        const std::size_t bytes = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        piece.append(all, at, bytes);
        at += bytes;
        units += bytes == 4 ? 2 : 1;
    }
    return piece;
}

} // namespace zendra::bench
