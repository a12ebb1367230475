// A gzip file of zlib's gzip-file interface in a small class with an archive
// mode. Opening for reading accepts gzip files, and plain files only when
// they are tar archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zlib {

class CZipper {
public:
    enum Mode { Closed = 0, Write = 1, Read = 2 };

    virtual ~CZipper() = default;
    virtual bool setMode(int mode)
    {
        m_mode = mode;
        return true;
    }
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool write(const void* data, std::size_t size) = 0;
    virtual bool writeText(const char* text) = 0;
    virtual long read(void* buffer, std::size_t size) = 0;
    virtual bool readWhole(std::vector<std::uint8_t>& data) = 0;
    virtual int applyParameters() = 0;

    int mode() const { return m_mode; }
    void setLevel(int level) { m_level = level; }
    void setStrategy(int strategy) { m_strategy = strategy; }

protected:
    int m_mode = Closed;
    int m_level = -1;   // zlib's default level
    int m_strategy = 0; // zlib's default strategy
};

class CGZip : public CZipper {
public:
    CGZip() = default;
    ~CGZip() override;
    CGZip(const CGZip&) = delete;
    CGZip& operator=(const CGZip&) = delete;

    bool close() override;
    bool isOpen() const override { return m_file != nullptr; }
    bool write(const void* data, std::size_t size) override;
    bool writeText(const char* text) override;
    long read(void* buffer, std::size_t size) override;
    bool readWhole(std::vector<std::uint8_t>& data) override;
    int applyParameters() override;

    // The path must exist and be writable by the process.
    bool openForReading(const std::string& path);
    // Creates or truncates a gzip file with the stored level and strategy.
    bool openForWriting(const std::string& path);
    bool flush(int zlibFlush);
    // readWhole with a terminating NUL after the content.
    bool readWholeText(std::string& text);
    bool atEnd() const;

private:
    void* m_file = nullptr; // gzFile
    std::uint64_t m_length = 0;
};

} // namespace zlib
