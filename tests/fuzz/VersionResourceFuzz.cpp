#include "fuzz/FuzzInput.h"
#include "update/VersionResource.h"

#include <cstddef>
#include <cstdint>

// The installed main program is whatever the disk holds: any bytes come back as a version text, an
// empty one or none, and a text is sound UTF-8 up to its zero.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz::inputFile("ExZelvora.exe", std::string_view(reinterpret_cast<const char*>(data), size));
    const auto version = update::readVersionString(path, "041203B5", "FileVersion");
    if (version) {
        const QByteArray text = QByteArray::fromStdString(*version);
        fuzz::require(!text.contains('\0'), "a version text holds a zero byte");
        fuzz::require(QString::fromUtf8(text).toUtf8() == text, "a version text is not sound UTF-8");
    }
    return 0;
}
