#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Byte-level pieces of TDS: little-endian readers and writers, and the text encodings that the
// protocol uses (UCS-2 for names and statements, the collation's code page for varchar).
namespace tds_test::wire {

using Bytes = std::vector<std::uint8_t>;

class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::string utf16leToUtf8(const std::uint8_t* data, std::size_t size);
Bytes utf8ToUtf16le(std::string_view text);
// Korean_Wansung collations store varchar as code page 949.
std::string cp949ToUtf8(std::string_view bytes);
std::string utf8ToCp949(std::string_view text);
// Names (of procedures, parameters) compare as SQL Server compares them: without regard to case.
bool equalsNoCase(std::string_view a, std::string_view b);

class Reader final
{
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t position() const { return m_pos; }
    std::size_t remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos >= m_size; }
    void seek(std::size_t pos);
    const std::uint8_t* take(std::size_t count);
    void skip(std::size_t count) { take(count); }

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::uint8_t peek() const;
    // Length-prefixed UCS-2 strings: B_VARCHAR has a byte character count, US_VARCHAR a ushort one.
    std::string bVarchar();
    std::string usVarchar();

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

class Writer final
{
public:
    const Bytes& bytes() const { return m_data; }
    std::size_t size() const { return m_data.size(); }

    void u8(std::uint8_t v) { m_data.push_back(v); }
    void u16(std::uint16_t v);
    void u16be(std::uint16_t v);
    void u32(std::uint32_t v);
    void u32be(std::uint32_t v);
    void u64(std::uint64_t v);
    void append(const Bytes& b) { m_data.insert(m_data.end(), b.begin(), b.end()); }
    void append(std::string_view s) { m_data.insert(m_data.end(), s.begin(), s.end()); }
    void bVarchar(std::string_view utf8);  // Byte character count, then UCS-2.
    void usVarchar(std::string_view utf8); // Ushort character count, then UCS-2.
    void patchU16(std::size_t at, std::uint16_t v);

private:
    Bytes m_data;
};

} // namespace tds_test::wire
