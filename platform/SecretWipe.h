#pragma once

#include <cstddef>
#include <type_traits>

namespace platform {

namespace detail {
// Zeroes in a way the optimiser keeps, though nothing reads the bytes again.
void zeroSecret(void* data, std::size_t size);
} // namespace detail

// Zeroes a buffer holding a secret (a password, a key, a connection string) when the scope or
// object that declared it ends, by whatever way out, exceptions included: the one way our code
// clears secrets. It zeroes the buffer's whole capacity, since a string or vector that shrank
// keeps its old bytes beyond its size. It is neither copied nor moved: one guard, one buffer, and
// the buffer is declared before it, so it outlives it.
//
// It reaches only buffers of ours. Qt strings share and copy their data as they please, so a
// password that lives in one (the one typed into the login window, db_password from site.ini)
// leaves copies that no guard can find; those stay as Qt leaves them.
template <typename Buffer> class SecretWipe final
{
public:
    explicit SecretWipe(Buffer& buffer) : m_buffer(buffer) {}
    ~SecretWipe()
    {
        using Unit = typename Buffer::value_type;
        static_assert(std::is_trivially_copyable_v<Unit>, "only plain bytes or characters can be zeroed");
        // Within the capacity, so nothing moves.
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
