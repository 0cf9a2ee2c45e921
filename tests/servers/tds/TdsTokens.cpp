/*
 * Serializes the server's replies into one growing byte buffer, as a sequence of tokens that each
 * start with an identifying byte. Tokens with a length field get a zero placeholder that is
 * patched once the body is written. Result sets go out as column metadata, rows and a done token,
 * and the row layout must match the metadata before it. The writer remembers where the latest done
 * status lies, so that the end of the reply can be marked afterwards, and where the first
 * non-empty result set's last row lies.
 */
#include "TdsTokens.h"

#include <cstring>

namespace tds_test {

namespace {

constexpr std::uint8_t TokenReturnStatus = 0x79;
constexpr std::uint8_t TokenColMetadata = 0x81;
constexpr std::uint8_t TokenError = 0xAA;
constexpr std::uint8_t TokenInfo = 0xAB;
constexpr std::uint8_t TokenReturnValue = 0xAC;
constexpr std::uint8_t TokenLoginAck = 0xAD;
constexpr std::uint8_t TokenRow = 0xD1;
constexpr std::uint8_t TokenEnvChange = 0xE3;

// Tells the client that the done token's row count is meaningful; without this bit the count is
// ignored.
constexpr std::uint16_t DoneCount = 0x10;

// The nullable integer type covers several widths: a size byte in the metadata tells int (4) from
// bigint (8), and each value carries its own length byte.
constexpr std::uint8_t TypeIntN = 0x26;
constexpr std::uint8_t TypeFltN = 0x6D;
constexpr std::uint8_t TypeBigVarChar = 0xA7;

// Korean_Wansung_CI_AS is LCID 0x0412 with case, kana and width ignored, and sort id 0.
// Clients derive code page 949 from the LCID.
const wire::Bytes KoreanCollation = {0x12, 0x04, 0xD0, 0x00, 0x00};

} // namespace

void TokenWriter::done(std::uint8_t token, std::uint16_t status, std::uint16_t command, std::uint64_t count)
{
    m_writer.u8(token);
    // Remembers the offset just past the token byte, where the status starts. Each call overwrites
    // it, so only the latest done token can be patched.
    m_lastDoneStatus = m_writer.size();
    m_writer.u16(status);
    m_writer.u16(command);
    if (m_tds72)
        m_writer.u64(count);
    else
        m_writer.u32(static_cast<std::uint32_t>(count));
}

// Needs an earlier done(), which sets the offset. The status is read back low byte first and only
// the more bit is dropped: 0x11 (count and more) becomes 0x10, and 0x03 (error and more) becomes
// 0x02.
void TokenWriter::clearMoreOnLastDone()
{
    const wire::Bytes& b = m_writer.bytes();
    const auto status = static_cast<std::uint16_t>(b.at(m_lastDoneStatus) | (b.at(m_lastDoneStatus + 1) << 8));
    m_writer.patchU16(m_lastDoneStatus, static_cast<std::uint16_t>(status & ~DoneMore));
}

void TokenWriter::error(const ServerError& e)
{
    message(TokenError, e);
}

void TokenWriter::info(const ServerError& e)
{
    message(TokenInfo, e);
}

void TokenWriter::message(std::uint8_t token, const ServerError& e)
{
    m_writer.u8(token);
    const std::size_t lengthAt = m_writer.size();
    m_writer.u16(0);
    m_writer.u32(static_cast<std::uint32_t>(e.number));
    m_writer.u8(e.state);
    m_writer.u8(e.severity);
    m_writer.usVarchar(e.message);
    m_writer.bVarchar(m_serverName);
    m_writer.bVarchar(e.procedure);
    if (m_tds72)
        m_writer.u32(static_cast<std::uint32_t>(e.line));
    else
        m_writer.u16(static_cast<std::uint16_t>(e.line));
    // The length covers neither the token byte nor its own two bytes, hence the 2 subtracted.
    m_writer.patchU16(lengthAt, static_cast<std::uint16_t>(m_writer.size() - lengthAt - 2));
}

void TokenWriter::envChange(std::uint8_t type, const std::string& newValue, const std::string& oldValue)
{
    m_writer.u8(TokenEnvChange);
    const std::size_t lengthAt = m_writer.size();
    m_writer.u16(0);
    m_writer.u8(type);
    m_writer.bVarchar(newValue);
    m_writer.bVarchar(oldValue);
    // For a new value of six characters and an empty old one, the body is 1 + 13 + 1 = 15 bytes.
    // With the token at offset 0, lengthAt is 1 and the final size 18, and 18 - 1 - 2 gives 15.
    m_writer.patchU16(lengthAt, static_cast<std::uint16_t>(m_writer.size() - lengthAt - 2));
}

// Written apart from envChange() because a collation is raw bytes, which bVarchar() would turn
// into UCS-2. The length is known beforehand: type, size byte, five collation bytes and an empty
// old value make 8.
void TokenWriter::collationChange()
{
    m_writer.u8(TokenEnvChange);
    m_writer.u16(static_cast<std::uint16_t>(1 + 1 + KoreanCollation.size() + 1));
    m_writer.u8(7);
    m_writer.u8(static_cast<std::uint8_t>(KoreanCollation.size()));
    m_writer.append(KoreanCollation);
    m_writer.u8(0);
}

void TokenWriter::loginAck(std::uint32_t tdsVersion)
{
    m_writer.u8(TokenLoginAck);
    const std::size_t lengthAt = m_writer.size();
    m_writer.u16(0);
    m_writer.u8(1); // SQL_TSQL
    // The version goes high byte first, unlike the other integers written here.
    m_writer.u32be(tdsVersion);
    m_writer.bVarchar("Microsoft SQL Server");
    m_writer.u8(11);
    m_writer.u8(0);
    m_writer.u8(0x08);
    m_writer.u8(0x34);
    m_writer.patchU16(lengthAt, static_cast<std::uint16_t>(m_writer.size() - lengthAt - 2));
}

void TokenWriter::returnStatus(std::uint32_t status)
{
    m_writer.u8(TokenReturnStatus);
    m_writer.u32(status);
}

void TokenWriter::returnValue(const std::string& name, std::uint32_t value)
{
    m_writer.u8(TokenReturnValue);
    m_writer.u16(0); // ordinal
    m_writer.bVarchar(name);
    m_writer.u8(0x01); // output parameter
    userType();
    m_writer.u16(0x0001); // nullable
    m_writer.u8(TypeIntN);
    // The first 4 is the declared maximum size, part of the type; the second is the length of this
    // value.
    m_writer.u8(4);
    m_writer.u8(4);
    m_writer.u32(value);
}

// The user type is 4 bytes wide from TDS 7.2 and 2 before. A wrong width would shift everything
// the client parses after it.
void TokenWriter::userType()
{
    if (m_tds72)
        m_writer.u32(0);
    else
        m_writer.u16(0);
}

// Stops at the first failed statement, so later results are not written, but columns and rows that
// the failed one already produced still go out before its error.
bool TokenWriter::results(const std::vector<StatementResult>& results, std::uint8_t doneToken)
{
    for (const auto& result : results) {
        if (!result.columns.empty()) {
            columnMetadata(result.columns);
            std::size_t lastRow = 0;
            for (const auto& values : result.rows) {
                // Overwritten before each row, so after the loop it holds the start of the last
                // one. The end is taken before the done token is written, so the range holds that
                // single row and nothing else.
                lastRow = m_writer.size();
                row(result.columns, values);
            }
            if (!result.rows.empty() && !m_firstRows)
                m_firstRows = Rows{lastRow, m_writer.size()};
        }
        if (result.error) {
            error(*result.error);
            done(doneToken, DoneError | DoneMore, 0, 0);
            return false;
        }
        done(doneToken, DoneMore | DoneCount, result.columns.empty() ? 0 : 0xC1, result.count);
    }
    // Without any statement there would be no done token for clearMoreOnLastDone() to patch, so
    // one without a count is written.
    if (results.empty())
        done(doneToken, DoneMore, 0, 0);
    return true;
}

void TokenWriter::columnMetadata(const std::vector<Column>& columns)
{
    m_writer.u8(TokenColMetadata);
    m_writer.u16(static_cast<std::uint16_t>(columns.size()));
    for (const auto& c : columns) {
        userType();
        m_writer.u16(0x0001); // nullable
        switch (c.kind) {
        case Column::Kind::Int:
        case Column::Kind::BigInt:
            m_writer.u8(TypeIntN);
            m_writer.u8(c.kind == Column::Kind::Int ? 4 : 8);
            break;
        case Column::Kind::Real:
            m_writer.u8(TypeFltN);
            m_writer.u8(8);
            break;
        case Column::Kind::Text:
            m_writer.u8(TypeBigVarChar);
            m_writer.u16(c.maxLength);
            m_writer.append(KoreanCollation);
            break;
        }
        m_writer.bVarchar(c.name);
    }
}

// Values are matched to columns by position, so there must be at least one per column. The
// column's kind, not the value's, decides the layout, because the client decodes by the metadata.
void TokenWriter::row(const std::vector<Column>& columns, const std::vector<SqlValue>& values)
{
    m_writer.u8(TokenRow);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SqlValue& v = values[i];
        const bool null = v.kind == SqlValue::Kind::Null;
        switch (columns[i].kind) {
        case Column::Kind::Int:
            m_writer.u8(null ? 0 : 4);
            if (!null)
                m_writer.u32(static_cast<std::uint32_t>(v.integer));
            break;
        case Column::Kind::BigInt:
            m_writer.u8(null ? 0 : 8);
            if (!null)
                m_writer.u64(static_cast<std::uint64_t>(v.integer));
            break;
        case Column::Kind::Real: {
            m_writer.u8(null ? 0 : 8);
            if (!null) {
                std::uint64_t bits = 0;
                // Copies the bit pattern; a cast would convert the number to an integer and lose
                // the fraction.
                std::memcpy(&bits, &v.real, sizeof bits);
                m_writer.u64(bits);
            }
            break;
        }
        case Column::Kind::Text: {
            if (null) {
                // Null needs its own marker here, since a length of 0 means an empty string.
                m_writer.u16(0xFFFF);
                break;
            }
            // varchar is sent in the collation's code page, and a blob's bytes are sent as they are.
            const std::string bytes = v.kind == SqlValue::Kind::Blob ? v.bytes : wire::utf8ToCp949(v.bytes);
            // The length counts bytes after conversion: a Hangul syllable takes three bytes in
            // UTF-8 but two in code page 949.
            m_writer.u16(static_cast<std::uint16_t>(bytes.size()));
            m_writer.append(bytes);
            break;
        }
        }
    }
}

} // namespace tds_test
