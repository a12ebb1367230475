// Memory of where blobs keep appearing in one camera image: per place a fast
// and a slow running mean of the position, a decaying hit count and the
// drift between the two means. A blob on a place hit often enough whose
// means stay together is stationary (a reflection or a lamp).
#pragma once

#include <cstdint>
#include <vector>

namespace mvr::marlix {

struct StationaryBlobCell {
    float fastX, fastY, fastWeight;
    float slowX, slowY, slowWeight;
    float motion;
    float hits;
    float nearestDistance;
    float nearestX, nearestY;
    int32_t age;
    int32_t next;

    // Keeps the sample when it is nearer to the slow mean than this frame's
    // nearest so far.
    void offerSample(float x, float y);
    // Updates both means, the hit count and the motion with one sample.
    void addSample(float x, float y);
};
static_assert(sizeof(StationaryBlobCell) == 52);

class StationaryBlobMap {
public:
    static constexpr float kMatchRadiusSquared = 3.61f; // 1.9 pixels
    static constexpr float kStationaryHits = 300.0f;
    static constexpr float kStationaryMotion = 0.0625f;

    StationaryBlobMap(float x0, float y0, float width, float height);

    // One blob of the frame at its raw image centre; true when it is
    // stationary. A position outside the rectangle (or not a number) counts
    // as stationary.
    bool checkBlob(float x, float y);
    // After all blobs of a frame: updates, ages and forgets cells, rebuilds
    // the bucket chains.
    void endFrame();

    // +1 when a position (offset from the rectangle's origin) lies in the
    // upper half of its bucket, else -1: with the bucket itself the 2 x 2
    // block nearest to the position, which holds every place within the
    // match radius.
    static int neighbourStep(float offset);

    const std::vector<StationaryBlobCell>& cells() const { return m_cells; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    // Head of the chain of bucket (column, row); -1 for none or outside.
    int bucketHead(int column, int row) const;

private:
    // Bucket index of a cell's place, clamped to the grid.
    int bucketOf(float x, float y) const;
    void scanBucket(int column, int row, float x, float y, int& best, bool& stationary) const;

    float m_x0, m_y0, m_width, m_height;
    int m_columns, m_rows;
    std::vector<StationaryBlobCell> m_cells;
    std::vector<int> m_grid;
    std::vector<int> m_cellBuckets; // bucket of each cell's chain since the last endFrame
};

} // namespace mvr::marlix
