/*
 * Converts text between UTF-8 and the encodings of the wire, and holds the longer halves of Reader
 * and Writer. Reads of numbers and strings end in take(), which checks the bounds and hands out a
 * pointer into the caller's buffer, so that buffer must outlive the Reader. String prefixes count
 * UTF-16 units, not bytes or characters, in both directions. Input that does not fit its own
 * lengths raises ProtocolError, which callers can tell from the plain runtime_error of a converter
 * that cannot be opened.
 */
#include "TdsWire.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iconv.h>

namespace tds_test::wire {

namespace {

// Owns one iconv descriptor. Copying is deleted because two owners would close the same descriptor
// twice.
class Iconv final
{
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from))
    {
        // iconv_open reports failure as -1 cast to iconv_t, not as null. Throwing here skips the
        // destructor, so the bad value is not passed to iconv_close.
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv_open ") + from + " -> " + to + " failed");
    }
    ~Iconv() { iconv_close(m_cd); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    std::string convert(std::string_view in)
    {
        // A first guess at the size: a two-byte CP949 Hangul becomes three bytes in UTF-8, within
        // the doubled length. The extra 16 keeps the buffer from being empty, since doubling zero
        // would never make room.
        std::string out(in.size() * 2 + 16, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        std::size_t done = 0;
        while (true) {
            // Computed anew on each pass because resize may move the buffer. iconv has advanced
            // src and srcLeft itself, so the next pass goes on where the last one stopped.
            char* dst = out.data() + done;
            std::size_t dstLeft = out.size() - done;
            const std::size_t rc = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            done = out.size() - dstLeft;
            if (rc != static_cast<std::size_t>(-1))
                break;
            // E2BIG means just that the output is full. Other errors mean bytes that are invalid
            // or cut off in the source encoding, which more room would not cure.
            if (errno != E2BIG)
                throw ProtocolError("text cannot be converted between UTF-8 and CP949");
            out.resize(out.size() * 2);
        }
        out.resize(done);
        return out;
    }

private:
    iconv_t m_cd;
};

} // namespace

std::string utf16leToUtf8(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    out.reserve(size);
    // Units are two bytes, so an odd last byte is left out.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        std::uint32_t cp = static_cast<std::uint32_t>(data[i] | (data[i + 1] << 8));
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < size) {
            const std::uint32_t low = static_cast<std::uint32_t>(data[i + 2] | (data[i + 3] << 8));
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
                // passes over the low half, which the loop's own step does not cover.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+D55C takes this branch and becomes ED 95 9C.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

Bytes utf8ToUtf16le(std::string_view text)
{
    Bytes out;
    out.reserve(text.size() * 2);
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        // i + extra is the index of the sequence's last byte, so it must stay below the size: a
        // three-byte lead at index 0 of a two-byte text is refused.
        if (extra && i + extra >= text.size())
            throw ProtocolError("truncated UTF-8 text");
        for (std::size_t k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        i += extra + 1;
        if (cp >= 0x10000) {
            // The reverse of the pairing in utf16leToUtf8: 0x1F600 leaves 0xF600, which splits
            // into D83D and DE00.
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

std::string cp949ToUtf8(std::string_view bytes)
{
    // A descriptor holds conversion state and must not be used by two threads at once. Each thread
    // opens its own on first use and keeps it until it ends.
    thread_local Iconv cd("UTF-8", "CP949");
    return cd.convert(bytes);
}

std::string utf8ToCp949(std::string_view text)
{
    thread_local Iconv cd("CP949", "UTF-8");
    return cd.convert(text);
}

// The end itself is a valid position: it leaves nothing to read, and atEnd() is then true.
void Reader::seek(std::size_t pos)
{
    if (pos > m_size)
        throw ProtocolError("offset past the end of the message");
    m_pos = pos;
}

// Compares with what remains instead of adding to m_pos, so a huge count cannot wrap around. A
// refused read leaves the position where it was.
const std::uint8_t* Reader::take(std::size_t count)
{
    if (count > remaining())
        throw ProtocolError("message shorter than its contents say");
    const std::uint8_t* p = m_data + m_pos;
    m_pos += count;
    return p;
}

std::uint8_t Reader::u8()
{
    return *take(1);
}

std::uint8_t Reader::peek() const
{
    if (atEnd())
        throw ProtocolError("message ends early");
    return m_data[m_pos];
}

std::uint16_t Reader::u16()
{
    const std::uint8_t* p = take(2);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Reader::u32()
{
    const std::uint8_t* p = take(4);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t Reader::u64()
{
    // Two statements fix the order of the reads; within one expression the compiler could call
    // either u32() first.
    const std::uint64_t low = u32();
    const std::uint64_t high = u32();
    return low | (high << 32);
}

std::string Reader::bVarchar()
{
    const std::size_t chars = u8();
    // A prefix of 3 takes 6 bytes.
    return utf16leToUtf8(take(chars * 2), chars * 2);
}

std::string Reader::usVarchar()
{
    const std::size_t chars = u16();
    return utf16leToUtf8(take(chars * 2), chars * 2);
}

void Writer::u16(std::uint16_t v)
{
    u8(static_cast<std::uint8_t>(v & 0xFF));
    u8(static_cast<std::uint8_t>(v >> 8));
}

void Writer::u16be(std::uint16_t v)
{
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v & 0xFF));
}

void Writer::u32(std::uint32_t v)
{
    u16(static_cast<std::uint16_t>(v & 0xFFFF));
    u16(static_cast<std::uint16_t>(v >> 16));
}

void Writer::u32be(std::uint32_t v)
{
    u16be(static_cast<std::uint16_t>(v >> 16));
    u16be(static_cast<std::uint16_t>(v & 0xFFFF));
}

void Writer::u64(std::uint64_t v)
{
    u32(static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    u32(static_cast<std::uint32_t>(v >> 32));
}

void Writer::bVarchar(std::string_view utf8)
{
    const Bytes units = utf8ToUtf16le(utf8);
    // Checked before anything is written, so a refused name leaves the buffer as it was. A
    // character beyond U+FFFF counts as two units.
    if (units.size() / 2 > 0xFF)
        throw ProtocolError("name too long for B_VARCHAR");
    u8(static_cast<std::uint8_t>(units.size() / 2));
    append(units);
}

void Writer::usVarchar(std::string_view utf8)
{
    const Bytes units = utf8ToUtf16le(utf8);
    if (units.size() / 2 > 0xFFFF)
        throw ProtocolError("text too long for US_VARCHAR");
    u16(static_cast<std::uint16_t>(units.size() / 2));
    append(units);
}

// Overwrites two bytes written earlier, for values known only later; it does not extend the
// buffer, and at() throws std::out_of_range beyond its end.
void Writer::patchU16(std::size_t at, std::uint16_t v)
{
    m_data.at(at) = static_cast<std::uint8_t>(v & 0xFF);
    m_data.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // The sizes must be compared first, as std::equal reads as many characters of b as a has.
    // tolower is undefined for negative values, hence the casts.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace tds_test::wire
