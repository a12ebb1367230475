/*
 * Keeps registry keys and values in one text file per hive. Reads load the whole file without a
 * lock and search it in order; writes go through modify(), which loads the store again under a
 * lock, lets a small function change it in memory and then renames a complete new file over the
 * old one. A reader therefore sees either the old or the new contents, not a mixture. Nothing is
 * cached between calls, so changes made by other processes show on the next call.
 */
#include "Platform/Registry/Registry.h"
#include "Platform/Environment/Environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

namespace kivora::platform {

namespace {

constexpr const char* kFirstLine = "KivoraRegistry 1";

// Key and name keep the spelling they were stored with; case is ignored only when comparing. A key
// that has values needs no record in Store::keys to exist.
struct Entry {
    std::string key;
    std::string name;
    RegistryValue value;
};

struct Store {
    std::vector<std::string> keys; // keys created without values
    std::vector<Entry> values;
};

// Only ASCII letters are folded, whatever the locale, so the bytes of UTF-8 characters stay as
// they are and accented letters still differ by case.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool sameName(const std::string& a, const std::string& b)
{
    return lower(a) == lower(b);
}

// Drops backslashes at both ends: "\A\B\" has b = 1 and e = 3 and becomes "A\B". Doubled
// backslashes inside stay. A key of nothing but backslashes becomes the empty key.
std::string normaliseKey(const std::string& key)
{
    size_t b = key.find_first_not_of('\\');
    if (b == std::string::npos)
        return {};
    size_t e = key.find_last_not_of('\\');
    return key.substr(b, e - b + 1);
}

// Fields are separated by tabs; these characters are written as %XX.
std::string escape(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        // The percent sign is escaped too, otherwise a text that already contains "%09" would be
        // read back as a tab.
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Takes both cases, since escape() writes capital digits and serialise() small ones. The -1 lets
// callers refuse a character that is no digit.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string& s, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two digits must follow the percent sign; a field cut off after "%" or "%0" is refused.
        if (i + 2 >= s.size())
            return false;
        const int h = hexDigit(s[i + 1]), l = hexDigit(s[i + 2]);
        if (h < 0 || l < 0)
            return false;
        out += char(h * 16 + l);
        i += 2;
    }
    return true;
}

// Two digits make one byte, high half first, so "2a00" gives 0x2a and 0x00. Empty text is valid
// and gives a value without data.
bool decodeHex(const std::string& s, std::vector<uint8_t>& out)
{
    if (s.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        const int h = hexDigit(s[i]), l = hexDigit(s[i + 1]);
        if (h < 0 || l < 0)
            return false;
        out.push_back(uint8_t(h * 16 + l));
    }
    return true;
}

// Empty fields are kept, also at the end. load() counts on this: a value with an empty name and no
// data still splits into five parts.
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

// A missing file gives an empty store, which is how a hive starts out. Malformed lines are
// reported and left out, so the next write through modify() no longer contains them.
Store load(const std::string& path)
{
    Store store;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return store;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The header is recognised on the first line only; anywhere else the same text counts as
        // malformed.
        if (number == 1 && line == kFirstLine)
            continue;
        if (line.empty())
            continue;
        const auto parts = splitTabs(line);
        bool ok = false;
        if (parts.size() == 2 && parts[0] == "K") {
            std::string key;
            ok = unescape(parts[1], key);
            if (ok)
                store.keys.push_back(key);
        } else if (parts.size() == 5 && parts[0] == "V") {
            Entry e;
            char* end = nullptr;
            const unsigned long type = std::strtoul(parts[3].c_str(), &end, 10);
            // strtoul accepts an empty field as 0 with `end` at the closing NUL, hence the
            // separate test for emptiness. The test on `end` refuses trailing characters such as
            // "4x".
            ok = unescape(parts[1], e.key) && unescape(parts[2], e.name) && !parts[3].empty() &&
                 *end == '\0' && type <= 0xFFFFFFFFul && decodeHex(parts[4], e.value.data);
            // The enumeration has a fixed 32-bit base, so type numbers it does not name are kept
            // and written back unchanged.
            e.value.type = RegistryType(uint32_t(type));
            if (ok)
                store.values.push_back(std::move(e));
        }
        if (!ok)
            std::fprintf(stderr, "registry: ignoring malformed line %d of %s\n", number, path.c_str());
    }
    return store;
}

// Writes the format load() reads. The number 42 as a Dword named Port under "Software\Kivora"
// becomes the fields V, Software\Kivora, Port, 4 and 2a000000, with tabs between them.
std::string serialise(const Store& store)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = std::string(kFirstLine) + "\n";
    for (const auto& k : store.keys)
        out += "K\t" + escape(k) + "\n";
    for (const auto& e : store.values) {
        out += "V\t" + escape(e.key) + "\t" + escape(e.name) + "\t" + std::to_string(uint32_t(e.value.type)) +
               "\t";
        for (uint8_t b : e.value.data) {
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        out += "\n";
    }
    return out;
}

// write may take only part of the data, so `done` moves on by what was taken. A result of 0 counts
// as failure, which keeps the loop from running forever.
bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Runs change on the store of hive under the store's lock and replaces the
// file atomically when change returns true.
template <typename Change> bool modify(RegistryHive hive, Change change)
{
    // This comes before the path is chosen, so writing the machine store takes root even when
    // KIVORA_REGISTRY_ROOT points to a folder the user owns.
    if (hive == RegistryHive::LocalMachine && ::geteuid() != 0) {
        errno = EACCES;
        return false;
    }
    const std::string path = registryFile(hive);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // The error code is not looked at here: if the folder is missing, opening the lock file below
    // fails and sets errno.
    std::filesystem::create_directories(folder, ec);
    const mode_t mode = hive == RegistryHive::CurrentUser ? 0600 : 0644;
    // The lock needs a file of its own. The rename below puts a new file in place of the store, so
    // a lock on the store itself would stay with the old one and a later writer would not see it.
    const std::string lockPath = path + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (lockFd < 0)
        return false;
    bool ok = ::flock(lockFd, LOCK_EX) == 0;
    if (ok) {
        // Loading has to happen under the lock; a store read earlier could lack another process's
        // change, and writing it back would undo that change.
        Store store = load(path);
        ok = change(store);
        if (ok) {
            // The temporary file lies in the same folder because rename cannot cross file systems.
            // mkstemp replaces the X characters in place, so `tmp` then holds the real name.
            std::string tmp = path + ".XXXXXX";
            const int fd = ::mkstemp(tmp.data());
            ok = fd >= 0;
            if (ok) {
                // mkstemp creates the file with mode 0600, so the machine store needs fchmod to be
                // readable by all. The data is synced before the rename so that a crash does not
                // leave the store's name on a half-written file.
                ok = ::fchmod(fd, mode) == 0 && writeAll(fd, serialise(store)) && ::fsync(fd) == 0;
                ok = (::close(fd) == 0) && ok;
                ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
                if (!ok) {
                    const int error = errno;
                    ::unlink(tmp.c_str());
                    errno = error;
                }
            }
        }
    }
    // Closing the descriptor releases the lock. errno is kept across it, so callers see the error
    // of the failed step or the one `change` set.
    const int error = errno;
    ::close(lockFd);
    errno = error;
    return ok;
}

// Only the stored key is normalised here; callers pass `key` through normaliseKey() first, or a
// leading or trailing backslash would prevent a match.
bool keyMatches(const std::string& stored, const std::string& key)
{
    return sameName(normaliseKey(stored), key);
}

} // namespace

std::string registryFile(RegistryHive hive)
{
    const bool user = hive == RegistryHive::CurrentUser;
    if (const std::string root = getEnvOr("KIVORA_REGISTRY_ROOT", ""); !root.empty())
        return root + (user ? "/user.reg" : "/machine.reg");
    if (!user)
        return "/etc/kivora/registry.reg";
    if (const std::string config = getEnvOr("XDG_CONFIG_HOME", ""); !config.empty())
        return config + "/kivora/registry.reg";
    std::string home = getEnvOr("HOME", "");
    // The user database is asked only when HOME is unset or empty.
    if (const passwd* pw = home.empty() ? ::getpwuid(::getuid()) : nullptr; pw && pw->pw_dir)
        home = pw->pw_dir;
    return home + "/.config/kivora/registry.reg";
}

bool registryKeyExists(RegistryHive hive, const std::string& key)
{
    const std::string wanted = lower(normaliseKey(key));
    const Store store = load(registryFile(hive));
    // A key also exists when something is stored below it. For "software", the entry
    // "software\kivora" counts because a backslash follows the prefix, while "software2" does not.
    // The empty key exists as soon as the store holds anything.
    auto covers = [&](const std::string& stored) {
        const std::string s = lower(normaliseKey(stored));
        return s == wanted || wanted.empty() ||
               (s.size() > wanted.size() && s.compare(0, wanted.size(), wanted) == 0 &&
                s[wanted.size()] == '\\');
    };
    return std::any_of(store.keys.begin(), store.keys.end(), covers) ||
           std::any_of(store.values.begin(), store.values.end(),
                       [&](const Entry& e) { return covers(e.key); });
}

bool registryCreateKey(RegistryHive hive, const std::string& key)
{
    // An existing key succeeds without a write, so for the machine store this works without root.
    if (registryKeyExists(hive, key))
        return true;
    const std::string k = normaliseKey(key);
    return modify(hive, [&](Store& store) {
        store.keys.push_back(k);
        return true;
    });
}

std::optional<RegistryValue> registryGetValue(RegistryHive hive, const std::string& key,
                                              const std::string& name)
{
    const std::string k = normaliseKey(key);
    const Store store = load(registryFile(hive));
    // The first match in file order wins. Setting and deleting search the same way, so all three
    // act on the same entry.
    for (const auto& e : store.values)
        if (keyMatches(e.key, k) && sameName(e.name, name))
            return e.value;
    return std::nullopt;
}

bool registrySetValue(RegistryHive hive, const std::string& key, const std::string& name,
                      const RegistryValue& value)
{
    const std::string k = normaliseKey(key);
    return modify(hive, [&](Store& store) {
        for (auto& e : store.values) {
            if (keyMatches(e.key, k) && sameName(e.name, name)) {
                // Type and data are replaced together, while the entry keeps its place and the
                // spelling of its first writing.
                e.value = value;
                return true;
            }
        }
        store.values.push_back({k, name, value});
        return true;
    });
}

bool registryDeleteValue(RegistryHive hive, const std::string& key, const std::string& name)
{
    const std::string k = normaliseKey(key);
    return modify(hive, [&](Store& store) {
        auto it = std::find_if(store.values.begin(), store.values.end(), [&](const Entry& e) {
            return keyMatches(e.key, k) && sameName(e.name, name);
        });
        if (it == store.values.end()) {
            // Returning false makes modify() leave the file untouched and pass this errno on to
            // the caller.
            errno = ENOENT;
            return false;
        }
        // The key stays when its last value goes.
        if (std::none_of(store.keys.begin(), store.keys.end(),
                         [&](const std::string& s) { return keyMatches(s, k); }))
            store.keys.push_back(k);
        store.values.erase(it);
        return true;
    });
}

std::optional<uint32_t> registryGetDword(RegistryHive hive, const std::string& key, const std::string& name)
{
    const auto v = registryGetValue(hive, key, name);
    if (!v || v->data.size() != 4)
        return std::nullopt;
    // The lowest byte comes first, whatever the machine's byte order: 2a 01 00 00 gives 0x12a,
    // which is 298. registrySetDword() writes the same order.
    return uint32_t(v->data[0]) | uint32_t(v->data[1]) << 8 | uint32_t(v->data[2]) << 16 |
           uint32_t(v->data[3]) << 24;
}

bool registrySetDword(RegistryHive hive, const std::string& key, const std::string& name, uint32_t value)
{
    RegistryValue v;
    v.type = RegistryType::Dword;
    v.data = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return registrySetValue(hive, key, name, v);
}

std::optional<std::string> registryGetString(RegistryHive hive, const std::string& key,
                                             const std::string& name)
{
    const auto v = registryGetValue(hive, key, name);
    if (!v || v->type != RegistryType::String)
        return std::nullopt;
    std::string s(v->data.begin(), v->data.end());
    // Drops every NUL at the end, not just one; a NUL inside the text stays.
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

bool registrySetString(RegistryHive hive, const std::string& key, const std::string& name,
                       const std::string& value)
{
    RegistryValue v;
    v.type = RegistryType::String;
    v.data.assign(value.begin(), value.end());
    // The closing NUL is stored as part of the data, so an empty text is one byte long;
    // registryGetString() takes it off again.
    v.data.push_back(0);
    return registrySetValue(hive, key, name, v);
}

} // namespace kivora::platform
