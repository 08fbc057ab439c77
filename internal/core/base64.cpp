#include "internal/core/base64.h"

#include <array>
#include <cstdint>

namespace quorvalent::base64 {

namespace {

constexpr char kStdChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeMap(const char* chars) {
    std::array<std::uint8_t, 256> m{};
    for (auto& v : m) v = kInvalid;
    for (int i = 0; i < 64; ++i) m[static_cast<unsigned char>(chars[i])] = static_cast<std::uint8_t>(i);
    return m;
}

constexpr auto kStdMap = MakeMap(kStdChars);
constexpr auto kURLMap = MakeMap(kURLChars);

std::unexpected<Error> Illegal(std::size_t at) {
    return Fail(Error::Plain("illegal base64 data at input byte " + std::to_string(at)));
}

}  // namespace

std::string Encode(std::string_view data, Encoding enc) {
    const char* chars = enc.urlSafe ? kURLChars : kStdChars;
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(chars[v >> 18 & 0x3F]);
        out.push_back(chars[v >> 12 & 0x3F]);
        out.push_back(chars[v >> 6 & 0x3F]);
        out.push_back(chars[v & 0x3F]);
    }
    const std::size_t rest = data.size() - i;
    if (rest == 0) return out;
    std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(chars[v >> 18 & 0x3F]);
    out.push_back(chars[v >> 12 & 0x3F]);
    if (rest == 2) out.push_back(chars[v >> 6 & 0x3F]);
    if (enc.padded) out.append(rest == 2 ? 1 : 2, '=');
    return out;
}

Result<std::string> Decode(std::string_view text, Encoding enc) {
    const auto& map = enc.urlSafe ? kURLMap : kStdMap;
    const std::size_t n = text.size();
    std::string out;
    out.reserve(n / 4 * 3 + 2);
    std::size_t si = 0;
    for (;;) {
        // One group of up to four characters; a short group ends the input.
        std::uint8_t d[4] = {0, 0, 0, 0};
        std::size_t len = 4;   // data characters in this group
        std::size_t last = 0;  // offset of the group's last data character
        bool end = false;
        for (std::size_t j = 0; j < 4; ++j) {
            if (si == n) {
                if (j == 0) return out;
                // Unpadded input may end after two or three characters of a group, never one.
                if (j == 1 || enc.padded) return Illegal(si - j);
                len = j;
                end = true;
                break;
            }
            const unsigned char c = static_cast<unsigned char>(text[si++]);
            if (map[c] != kInvalid) {
                d[j] = map[c];
                last = si - 1;
                continue;
            }
            if (!enc.padded || c != '=' || j < 2) return Illegal(si - 1);
            if (j == 2) {  // "==" expected: the second "=" must follow
                if (si == n) return Illegal(n);
                if (text[si] != '=') return Illegal(si);
                ++si;
            }
            if (si < n) return Illegal(si);  // nothing may follow the padding
            len = j;
            end = true;
            break;
        }
        const std::uint32_t v = std::uint32_t{d[0]} << 18 | std::uint32_t{d[1]} << 12 | std::uint32_t{d[2]} << 6 | d[3];
        // The bits below the last whole byte must be zero.
        if ((len == 2 && (v & 0xFFFF) != 0) || (len == 3 && (v & 0xFF) != 0)) return Illegal(last);
        out.push_back(static_cast<char>(v >> 16));
        if (len >= 3) out.push_back(static_cast<char>(v >> 8 & 0xFF));
        if (len == 4) out.push_back(static_cast<char>(v & 0xFF));
        if (end) return out;
    }
}

}  // namespace quorvalent::base64
