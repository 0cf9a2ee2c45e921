#pragma once

#include <QString>

#include <compare>
#include <optional>
#include <string>

namespace update {

// A version as the system keeps and compares it: the text of a FileVersion or of the version
// list's first line, as code page 949 bytes. Versions are compared byte for byte exactly as stored,
// so a blank or a letter's case makes a difference. They are shown as text where people read them.
class Version final
{
public:
    Version() = default;
    // Takes the bytes as they are, from the version list, a signature's comment or the service's
    // pipe.
    explicit Version(std::string cp949) : m_bytes(std::move(cp949)) {}
    // A literal, such as "1", which is the version of a program that is not there.
    Version(const char* cp949) : m_bytes(cp949) {}
    // A FileVersion's text in code page 949, as Windows hands it to a program that reads the
    // Korean version table.
    static Version fromText(const QString& text);

    const std::string& bytes() const { return m_bytes; }
    // For the support log and for messages.
    QString text() const;
    bool empty() const { return m_bytes.empty(); }

    bool operator==(const Version&) const = default;
    // Compares field by field as numbers ("1.0.0.12" after "1.0.0.9"), where a field left out
    // counts as 0. Returns nothing when either is not such a version.
    std::optional<std::strong_ordering> numericOrder(const Version& other) const;

private:
    std::string m_bytes;
};

} // namespace update
