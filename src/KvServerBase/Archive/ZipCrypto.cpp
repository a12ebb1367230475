/*
 * Sets up and advances the cipher's three keys: the constructor runs the password through update,
 * and each plain byte follows the same way, so data must be processed in order and from its start.
 */
#include "KvServerBase/Archive/ZipCrypto.h"

#include <zlib.h>

namespace kivora::archive {

namespace {

std::uint32_t crcStep(std::uint32_t crc, std::uint8_t byte)
{
    static const z_crc_t* table = get_crc_table();
    return table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

} // namespace

ZipCrypto::ZipCrypto(const std::string& password) : m_keys{0x12345678u, 0x23456789u, 0x34567890u}
{
    for (const char c : password)
        update(static_cast<std::uint8_t>(c));
}

void ZipCrypto::update(std::uint8_t plain)
{
    m_keys[0] = crcStep(m_keys[0], plain);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFFu)) * 134775813u + 1u;
    m_keys[2] = crcStep(m_keys[2], static_cast<std::uint8_t>(m_keys[1] >> 24));
}

} // namespace kivora::archive
