// The raw calibration data file (".dat"): the views the calibration steps
// collected, so that a calibration can be solved again later.
//
// Layout, little-endian:
//   8 bytes  magic "KVRAWCAL"
//   u32      version (1)
//   u32      payload size in bytes
//   u32      CRC-32 (IEEE) of the payload
//   payload:
//     u32 cameras; per camera: i32 serial, u32 views; per view: u32 points,
//         then points x (f32), y (f32)
//     u32 image sets; per set: u32 cameras; per camera: i32 serial, u32
//         points, then the points as above
#include "Platform/ImageProcessing/CalibrationState.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Trevane {

namespace {

// Eight characters with no terminating zero, so it is compared with memcmp and a length of 8, not
// as a C string.
constexpr char kMagic[8] = {'K', 'V', 'R', 'A', 'W', 'C', 'A', 'L'};
constexpr std::uint32_t kVersion = 1;
// 64 MiB. The size field is checked against this before the payload buffer is allocated, so a
// damaged header can't ask for up to 4 GiB.
constexpr std::uint32_t kMaxPayload = 64u << 20;
constexpr std::uint32_t kMaxPoints = 4096;
constexpr std::uint32_t kMaxCount = 4096;

// Table-driven, reflected CRC: each table entry is the result of shifting one byte value through
// eight bit steps, and the data loop then takes one lookup per byte. The text "123456789" gives
// 0xCBF43926, and empty data gives 0.
std::uint32_t crc32(const std::vector<std::uint8_t>& data)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : data)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Appends values to a growing byte vector, lowest byte first whatever the host's byte order.
// Reader must consume them in the same order and widths, as the format has no field tags.
class Writer {
public:
    std::vector<std::uint8_t> bytes;
    void u32(std::uint32_t v)
    {
        // 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(v >> (8 * i)));
    }
    void i32(std::int32_t v) { u32(std::uint32_t(v)); }
    void f32(float f)
    {
        std::uint32_t v;
        // Copies the bit pattern, so a float comes back from Reader exactly as it was written.
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void points(const std::vector<cv::Point2f>& p)
    {
        u32(std::uint32_t(p.size()));
        for (const auto& q : p) {
            f32(q.x);
            f32(q.y);
        }
    }
};

// Walks a byte vector with a position that never passes the end. It keeps a reference, so the
// vector must outlive the reader.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& b) : m_bytes(b) {}
    bool u32(std::uint32_t& v)
    {
        // m_pos never exceeds the size, so this unsigned subtraction can't wrap. On failure
        // neither v nor the position changes.
        if (m_bytes.size() - m_pos < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(m_bytes[m_pos + size_t(i)]) << (8 * i);
        m_pos += 4;
        return true;
    }
    bool i32(std::int32_t& v)
    {
        std::uint32_t u;
        if (!u32(u))
            return false;
        v = std::int32_t(u);
        return true;
    }
    // On a value over the limit this returns false although the four bytes are already consumed;
    // the caller gives up at that point.
    bool count(std::uint32_t& v, std::uint32_t limit) { return u32(v) && v <= limit; }
    bool points(std::vector<cv::Point2f>& p)
    {
        std::uint32_t n;
        // A point takes 8 bytes, so the bytes left must cover n points before anything is resized.
        // With 20 bytes left, n may be at most 2. This also means the reads in the loop below
        // can't run short, which is why their results are ignored.
        if (!count(n, kMaxPoints) || (m_bytes.size() - m_pos) / 8 < n)
            return false;
        p.resize(n);
        for (auto& q : p) {
            std::uint32_t x, y;
            u32(x);
            u32(y);
            std::memcpy(&q.x, &x, 4);
            std::memcpy(&q.y, &y, 4);
            // NaN and infinity are refused here, so no such coordinate gets into the calibration
            // state through a file.
            if (!std::isfinite(q.x) || !std::isfinite(q.y))
                return false;
        }
        return true;
    }
    bool atEnd() const { return m_pos == m_bytes.size(); }

private:
    const std::vector<std::uint8_t>& m_bytes;
    size_t m_pos = 0;
};

} // namespace

// A camera entry whose view list is empty doesn't count as data, but a single extrinsic image set
// does, even one without cameras.
bool SceneProcessing::GetRawCameraCalibrationEmpty() const
{
    std::lock_guard<std::mutex> l(m_calibration->mutex);
    for (const auto& [serial, views] : m_calibration->intrinsicViews)
        if (!views.empty())
            return false;
    return m_calibration->extrinsicSets.empty();
}

bool SceneProcessing::SaveRawCameraCalibrationData(const std::string& path) const
{
    // The payload is built first because the header needs its size and CRC. The mutex is held just
    // for this copy into memory, so slow disk writes don't block other users of the calibration
    // state.
    Writer payload;
    {
        std::lock_guard<std::mutex> l(m_calibration->mutex);
        payload.u32(std::uint32_t(m_calibration->intrinsicViews.size()));
        for (const auto& [serial, views] : m_calibration->intrinsicViews) {
            payload.i32(serial);
            payload.u32(std::uint32_t(views.size()));
            for (const auto& v : views)
                payload.points(v);
        }
        payload.u32(std::uint32_t(m_calibration->extrinsicSets.size()));
        for (const auto& set : m_calibration->extrinsicSets) {
            payload.u32(std::uint32_t(set.serials.size()));
            // Serials and points are parallel lists: entry k of both belongs to the same camera.
            for (size_t k = 0; k < set.serials.size(); ++k) {
                payload.i32(set.serials[k]);
                payload.points(set.points[k]);
            }
        }
    }
    Writer header;
    header.bytes.assign(kMagic, kMagic + 8);
    header.u32(kVersion);
    header.u32(std::uint32_t(payload.bytes.size()));
    header.u32(crc32(payload.bytes));

    // Written beside the target and renamed, so no half file is left.
    const std::string part = partName(path);
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(reinterpret_cast<const char*>(header.bytes.data()), std::streamsize(header.bytes.size()));
        out.write(reinterpret_cast<const char*>(payload.bytes.data()), std::streamsize(payload.bytes.size()));
        // Closing flushes the buffered bytes, so a full disk shows up in the stream state before
        // the rename puts the file in place.
        out.close();
        if (!out) {
            std::remove(part.c_str());
            return false;
        }
    }
    return replaceFile(part, path);
}

// Everything is checked and decoded into local variables first. A false return at any step leaves
// the current calibration as it was.
bool SceneProcessing::LoadRawCameraCalibrationData(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    char magic[8];
    std::uint8_t head[12];
    if (!in.read(magic, 8) || std::memcmp(magic, kMagic, 8) != 0 ||
        !in.read(reinterpret_cast<char*>(head), 12))
        return false;
    std::uint32_t version, size, crc;
    // Exactly 12 bytes, enough for three u32 values, so the three reads below can't fail.
    const std::vector<std::uint8_t> headBytes(head, head + 12);
    Reader hr(headBytes);
    hr.u32(version);
    hr.u32(size);
    hr.u32(crc);
    if (version != kVersion || size > kMaxPayload)
        return false;
    std::vector<std::uint8_t> payload(size);
    if (size && !in.read(reinterpret_cast<char*>(payload.data()), std::streamsize(size)))
        return false;
    // The file must end right after the payload; even one extra byte makes the load fail.
    if (in.peek() != std::ifstream::traits_type::eof() || crc32(payload) != crc)
        return false;

    Reader r(payload);
    std::map<int, std::vector<std::vector<cv::Point2f>>> intrinsic;
    std::vector<Calibration::ImageSet> sets;
    std::uint32_t cameras;
    if (!r.count(cameras, kMaxCount))
        return false;
    for (std::uint32_t c = 0; c < cameras; ++c) {
        std::int32_t serial;
        std::uint32_t views;
        if (!r.i32(serial) || !r.count(views, kMaxCount))
            return false;
        // If a serial occurs twice, the later entry replaces the views of the earlier one.
        auto& list = intrinsic[serial];
        list.resize(views);
        for (auto& v : list)
            if (!r.points(v))
                return false;
    }
    std::uint32_t count;
    if (!r.count(count, kMaxCount))
        return false;
    for (std::uint32_t s = 0; s < count; ++s) {
        Calibration::ImageSet set;
        std::uint32_t n;
        // A set holds at most 16 cameras, a tighter limit than kMaxCount for the other counts.
        if (!r.count(n, 16))
            return false;
        set.serials.resize(n);
        set.points.resize(n);
        for (std::uint32_t k = 0; k < n; ++k)
            if (!r.i32(set.serials[k]) || !r.points(set.points[k]))
                return false;
        sets.push_back(std::move(set));
    }
    // The counts must use up the payload exactly. A matching CRC shows that the bytes are intact,
    // not that they decode to this structure.
    if (!r.atEnd())
        return false;

    // std::scoped_lock takes all three mutexes with deadlock avoidance. They are acquired only
    // now, so reading and parsing the file holds up nobody.
    std::scoped_lock l(m_calibrationLocks[0], m_calibrationLocks[1], m_calibration->mutex);
    m_calibration->intrinsicViews = std::move(intrinsic);
    m_calibration->extrinsicSets = std::move(sets);
    // Both kinds of data were replaced, so both are marked, even if one of them is now empty.
    m_calibration->intrinsicDirty = m_calibration->extrinsicDirty = true;
    return true;
}

} // namespace Trevane
