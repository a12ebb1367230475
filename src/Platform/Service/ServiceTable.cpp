/*
 * Turns the list of service configurations into one binary file and back. The file holds a magic
 * number, a version and an entry count, then the entries in the encoding ServiceWire also uses, so
 * a change there changes this format too. Loading accepts a file only when its entries end exactly
 * at the last byte; saving builds the whole image in memory before it touches the disk.
 */
#include "Platform/Service/ServiceTable.h"

#include "Platform/Service/ServiceWire.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace kivora::platform {

namespace {
constexpr uint32_t kTableMagic = 0x4B565354;  // "KVST"
// A file with another number is refused with EPROTO, so a new entry layout needs a new number to
// keep old files from being misread.
constexpr uint32_t kTableVersion = 1;
}  // namespace

std::string serviceTablePath(const std::string& root) { return root + "/services.table"; }

bool loadServiceTable(const std::string& path, std::vector<ServiceConfig>* table, int* error)
{
    table->clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno == ENOENT)
            return true;
        *error = errno;
        return false;
    }
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    wire::Reader in(data);
    uint32_t magic = 0, version = 0, count = 0;
    if (!in.u32(&magic) || magic != kTableMagic || !in.u32(&version) || version != kTableVersion ||
        !in.u32(&count)) {
        *error = EPROTO;
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ServiceConfig config;
        if (!in.config(&config)) {
            *error = EPROTO;
            table->clear();
            return false;
        }
        table->push_back(std::move(config));
    }
    // Bytes left after the last counted entry mean that count and content disagree, so the entries
    // already read are dropped too.
    if (!in.atEnd()) {
        *error = EPROTO;
        table->clear();
        return false;
    }
    return true;
}

bool saveServiceTable(const std::string& path, const std::vector<ServiceConfig>& table,
                      int* error)
{
    wire::Writer out(0);
    out.u32(kTableMagic).u32(kTableVersion).u32(uint32_t(table.size()));
    for (const auto& config : table)
        out.config(config);
    // The message framing (length and type) is not part of the file.
    std::string data = out.data().substr(2 * sizeof(uint32_t));
    std::string temp = path + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += size_t(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file. The first error is the one reported.
    int synced = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && synced == 0)
        synced = errno;
    if (synced != 0) {
        *error = synced;
        ::unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = errno;
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace kivora::platform
