#include "platform/AtomicFile.h"

namespace platform {

void writeFileAtomically(const QString& target, std::string_view bytes)
{
    AtomicFile file(target);
    file.write(bytes);
    file.commit();
}

} // namespace platform
