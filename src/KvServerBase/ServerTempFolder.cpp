/*
 * Picks the user's temporary folder and creates uniquely named files there; an empty string is how
 * a failure travels from the folder step to the file step.
 */
#include "KvServerBase/ServerTempFolder.h"

#include "Platform/Environment/Environment.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvr {

std::string userTempFolder()
{
    if (std::string folder = kivora::platform::getEnvOr("TMPDIR", ""); !folder.empty()) {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
    const std::string folder = "/tmp/kivora-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link under this name is refused. This matters
    // because EEXIST only says that the name is taken.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0)
        return {};
    return folder;
}

std::string makeUniqueTempFile(const std::string& prefix)
{
    const std::string folder = userTempFolder();
    if (folder.empty())
        return {};
    std::string path = folder + "/" + prefix + "XXXXXX";
    // mkstemp() replaces the six X characters inside path itself.
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return path;
}

}  // namespace mvr
