#include "net/rewrite_wire.h"

#include "text/encoding.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace zendra {

std::string OutboundTransform(std::string_view bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    // The fastest level: an article is a few kilobytes sent over a local or nearby link, where
    // compressing harder costs more time than the bytes it saves.
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_BEST_SPEED) != Z_OK) {
        return {};
    }
    out.resize(size);
    return out;
}

Inflated InflateLimited(std::string_view bytes, std::size_t maxSize)
{
    Inflated result;
    z_stream stream{};
    if (bytes.size() > UINT_MAX || inflateInit(&stream) != Z_OK) {
        return result;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    char chunk[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            break;
        }
        const std::size_t produced = sizeof chunk - stream.avail_out;
        if (result.bytes.size() + produced > maxSize) {
            inflateEnd(&stream);
            return {InflateStatus::TooLarge, {}};
        }
        result.bytes.append(chunk, produced);
    }
    // Bytes after the end of the stream mean the body is not one deflated text.
    const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) {
        return {InflateStatus::Malformed, {}};
    }
    result.status = InflateStatus::Ok;
    return result;
}

std::optional<std::string> InboundTransform(std::string_view bytes, std::size_t maxSize)
{
    Inflated inflated = InflateLimited(bytes, maxSize);
    if (inflated.status != InflateStatus::Ok) {
        return std::nullopt;
    }
    return std::move(inflated.bytes);
}

std::string EncodeWireText(std::string_view utf8)
{
    return Utf8ToGb18030(utf8);
}

std::string DecodeWireText(std::string_view gb18030)
{
    return Gb18030ToUtf8(gb18030.substr(0, std::min(gb18030.size(), gb18030.find('\0'))));
}

} // namespace zendra
