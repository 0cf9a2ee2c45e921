/*
 * Hands the wipe to libsodium, keeping its header out of SecretWipe.h.
 */
#include "platform/SecretWipe.h"

#include <sodium.h>

namespace platform::detail {

void zeroSecret(void* data, std::size_t size)
{
    sodium_memzero(data, size);
}

} // namespace platform::detail
