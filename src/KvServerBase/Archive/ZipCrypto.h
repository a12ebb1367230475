// Traditional PKWARE encryption: three 32-bit keys updated with every plain
// byte, and the 12-byte encryption header in front of each entry's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivora::archive {

class ZipCrypto {
public:
    static constexpr std::size_t kHeaderSize = 12;

    explicit ZipCrypto(const std::string& password);

    std::uint8_t encrypt(std::uint8_t plain)
    {
        const std::uint8_t cipher = plain ^ streamByte();
        update(plain);
        return cipher;
    }
    std::uint8_t decrypt(std::uint8_t cipher)
    {
        const std::uint8_t plain = cipher ^ streamByte();
        update(plain);
        return plain;
    }
    void encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = encrypt(in[i]);
    }

private:
    std::uint8_t streamByte() const
    {
        const std::uint32_t t = (m_keys[2] | 2u) & 0xFFFFu;
        return static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8);
    }
    void update(std::uint8_t plain);

    std::uint32_t m_keys[3];
};

} // namespace kivora::archive
