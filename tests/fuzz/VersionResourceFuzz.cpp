#include "fuzz/FuzzInput.h"
#include "update/VersionResource.h"

#include <cstddef>
#include <cstdint>

// The installed main program may be any bytes on disk. Any input must give a version text, an
// empty one or none, and a text must be sound UTF-8 up to its terminating zero.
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
