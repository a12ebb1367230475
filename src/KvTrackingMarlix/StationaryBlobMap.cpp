#include "KvTrackingMarlix/StationaryBlobMap.h"

#include <algorithm>
#include <cmath>

namespace mvr::marlix {
namespace {

constexpr float kBucketScale = 0.25f; // buckets of 4 x 4 pixels
constexpr float kFastDecay = 0.9f;
constexpr float kSlowDecay = 0.9975f;
constexpr float kHitsDecay = 0.999f;

} // namespace

int StationaryBlobMap::neighbourStep(float offset)
{
    const float scaled = offset * kBucketScale;
    return scaled - std::floor(scaled) >= 0.5f ? 1 : -1;
}

void StationaryBlobCell::offerSample(float x, float y)
{
    const float dx = x - slowX, dy = y - slowY;
    const float d = dx * dx + dy * dy;
    if (d < nearestDistance) {
        nearestDistance = d;
        nearestX = x;
        nearestY = y;
    }
}

void StationaryBlobCell::addSample(float x, float y)
{
    fastWeight += 1.0f;
    fastX += (x - fastX) / fastWeight;
    fastY += (y - fastY) / fastWeight;
    slowWeight += 1.0f;
    slowX += (x - slowX) / slowWeight;
    slowY += (y - slowY) / slowWeight;
    age = 0;
    hits += 1.0f;
    const float dx = fastX - slowX, dy = fastY - slowY;
    motion += (dx * dx + dy * dy - motion) / hits;
}

StationaryBlobMap::StationaryBlobMap(float x0, float y0, float width, float height)
    : m_x0(x0), m_y0(y0), m_width(width), m_height(height),
      m_columns(std::max(0, static_cast<int>(std::ceil(width * kBucketScale)))),
      m_rows(std::max(0, static_cast<int>(std::ceil(height * kBucketScale)))),
      m_grid(static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows), -1)
{
    m_cells.reserve(1000);
}

int StationaryBlobMap::bucketHead(int column, int row) const
{
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows)
        return -1;
    return m_grid[static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column)];
}

int StationaryBlobMap::bucketOf(float x, float y) const
{
    // A slow mean stays inside the rectangle in exact arithmetic; the clamp
    // keeps a rounding step past its edge from leaving the grid (and a NaN
    // takes bucket 0). On the clamped range truncation is the floor.
    const auto clamped = [](float scaled, int count) {
        if (!(scaled >= 0.0f))
            return 0;
        return scaled < static_cast<float>(count) ? static_cast<int>(scaled) : count - 1;
    };
    const int column = clamped((x - m_x0) * kBucketScale, m_columns);
    const int row = clamped((y - m_y0) * kBucketScale, m_rows);
    return row * m_columns + column;
}

void StationaryBlobMap::scanBucket(int column, int row, float x, float y, int& best, bool& stationary) const
{
    for (int i = bucketHead(column, row); i >= 0; i = m_cells[static_cast<size_t>(i)].next) {
        const StationaryBlobCell& cell = m_cells[static_cast<size_t>(i)];
        const float dx = x - cell.slowX, dy = y - cell.slowY;
        if (!(dx * dx + dy * dy < kMatchRadiusSquared))
            continue;
        if (cell.hits > kStationaryHits && cell.motion < kStationaryMotion)
            stationary = true;
        if (best < 0 || cell.hits > m_cells[static_cast<size_t>(best)].hits)
            best = i;
    }
}

bool StationaryBlobMap::checkBlob(float x, float y)
{
    if (!(x >= m_x0 && x < m_x0 + m_width && y >= m_y0 && y < m_y0 + m_height))
        return true;
    const int column = static_cast<int>(std::floor((x - m_x0) * kBucketScale));
    const int row = static_cast<int>(std::floor((y - m_y0) * kBucketScale));
    const int dx = neighbourStep(x - m_x0);
    const int dy = neighbourStep(y - m_y0);
    int best = -1;
    bool stationary = false;
    scanBucket(column, row, x, y, best, stationary);
    scanBucket(column, row + dy, x, y, best, stationary);
    scanBucket(column + dx, row, x, y, best, stationary);
    scanBucket(column + dx, row + dy, x, y, best, stationary);
    if (best < 0) {
        // Joins the grid at the end of the frame.
        m_cells.push_back(
            StationaryBlobCell{x, y, 1.0f, x, y, 1.0f, 0.0f, 1.0f, kMatchRadiusSquared, 0.0f, 0.0f, 0, -1});
    } else {
        m_cells[static_cast<size_t>(best)].offerSample(x, y);
    }
    return stationary;
}

void StationaryBlobMap::endFrame()
{
    // The chains of the last frame are undone through the buckets they were
    // built in; cells new this frame are in none.
    for (int bucket : m_cellBuckets)
        m_grid[static_cast<size_t>(bucket)] = -1;
    size_t kept = 0;
    // Cells are updated where they stand and moved only when an earlier one
    // was forgotten (a copy of a just-written cell would stall the loads).
    for (size_t i = 0; i < m_cells.size(); ++i) {
        StationaryBlobCell& cell = m_cells[i];
        cell.next = -1;
        if (cell.nearestDistance < kMatchRadiusSquared)
            cell.addSample(cell.nearestX, cell.nearestY);
        cell.nearestDistance = kMatchRadiusSquared;
        cell.age += 1;
        cell.fastWeight *= kFastDecay;
        cell.slowWeight *= kSlowDecay;
        cell.hits *= kHitsDecay;
        if (cell.hits * 1000.0f + 1.0f > static_cast<float>(cell.age)) {
            if (kept != i)
                m_cells[kept] = cell;
            ++kept;
        }
    }
    m_cells.resize(kept);
    m_cellBuckets.resize(kept);
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const int bucket = bucketOf(m_cells[i].slowX, m_cells[i].slowY);
        m_cellBuckets[i] = bucket;
        int& head = m_grid[static_cast<size_t>(bucket)];
        m_cells[i].next = head;
        head = static_cast<int>(i);
    }
}

} // namespace mvr::marlix
