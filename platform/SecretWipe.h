#pragma once

#include <cstddef>
#include <type_traits>

namespace platform {

namespace detail {
// Zeroes the bytes in a way that the optimiser keeps, even though nothing reads them again.
void zeroSecret(void* data, std::size_t size);
} // namespace detail

// Zeroes a buffer holding a secret (a password, a key, a connection string) when the scope or
// object that declared it ends, however it ends, exceptions included. This is the only way our
// code clears secrets. It zeroes the buffer's whole capacity, since a string or vector that shrank
// keeps its old bytes beyond its size. It is neither copied nor moved, so each guard has exactly
// one buffer. The buffer is declared before the guard, so it outlives the guard.
//
// It reaches only our own buffers. Qt strings share and copy their data as they please, so a
// password that lives in one (the one typed into the login window, db_password from site.ini)
// leaves copies that no guard can find. Those stay as Qt leaves them.
template <typename Buffer> class SecretWipe final
{
public:
    explicit SecretWipe(Buffer& buffer) : m_buffer(buffer) {}
    ~SecretWipe()
    {
        using Unit = typename Buffer::value_type;
        static_assert(std::is_trivially_copyable_v<Unit>, "only plain bytes or characters can be zeroed");
        // Growing within the capacity never moves the buffer, so every old byte is zeroed in place.
        if constexpr (requires { m_buffer.capacity(); })
            m_buffer.resize(m_buffer.capacity());
        detail::zeroSecret(m_buffer.data(), m_buffer.size() * sizeof(Unit));
    }
    SecretWipe(const SecretWipe&) = delete;
    SecretWipe& operator=(const SecretWipe&) = delete;

private:
    Buffer& m_buffer;
};

} // namespace platform
