// Scene processing: acquisition, per-frame blobs, triangulation and poses.
#include "Platform/ImageProcessing/CalibrationState.h"

#include "Internal/Reporting/Logger.h"
#include "Platform/Kernel/Wait.h"
#include "Platform/Module/Module.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace Trevane {

namespace scene = kivora::platform::scene;

namespace {

using CreateFn = ImageAcquisition* (*)(kivora::Logger*, ImageSource, ImageDestination);
using DestroyFn = void (*)(ImageAcquisition**);

// Indexed by the camera type, 0 or 1. createAcquisition rejects other values before it reads this
// table.
constexpr const char* kModuleNames[2] = {"KvImageAcquisitionMarlix64.so", "KvImageAcquisitionUsb64.so"};
// Inner pair (stylus): acquisition indices 2 (left) and 1 (right); outer
// pair (glasses): 3 (left) and 0 (right).
constexpr int kStylusPair[2] = {2, 1};
constexpr int kGlassesPair[2] = {3, 0};
// Applied in triangulateCandidates, so a blob pair whose rays pass farther apart than this never
// reaches the model matching.
constexpr double kRayTolerance = 0.003;      // metres between the two rays of a marker
// Compared in ModelMatcher with the difference between a measured and a modelled spacing. Markers
// 100 mm apart in the model match measured spacings between 96 and 104 mm.
constexpr double kDistanceTolerance = 0.004;  // metres, marker spacing against the model
constexpr double kPoseResidualLimit = 0.003;  // metres RMS
// After this many tracked frames the period statistics start again from zero, while the totals run
// on until the next Initialize.
constexpr int kPeriodFrames = 1000;
// Three glasses markers can sit on a symmetric triangle (two poses fit), so
// a glasses pose needs four.
constexpr int kMinGlassesMarkers = 4;
// The count starts at 1 when a blob is first seen, so a blob becomes stationary in its 100th frame
// in a row.
constexpr int kStillFrames = 100;
// Measured from one frame to the next, not from where the blob was first seen, so a drift of less
// than a pixel per frame still counts as still.
constexpr double kStillPixels = 1.0;
// Inclusive: a pixel of 128 belongs to a blob and one of 127 does not.
constexpr int kImageThreshold = 128;

// Folder of the object this code is linked into.
std::string ownFolder() {
    // dladdr looks up the object that contains this function's own address. That gives the shared
    // library's path when the code is linked into one, not the path of the program that loaded it.
    Dl_info info{};
    // A name without a slash carries no folder, and canonical would resolve it against the working
    // directory. Such names go to the fallback below.
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) && info.dli_fname &&
        std::string(info.dli_fname).find('/') != std::string::npos) {
        // With an error code canonical reports a failure here instead of throwing, and the program
        // folder is used.
        std::error_code ec;
        const auto p = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec) return p.parent_path().string();
    }
    return kivora::platform::programFolder();
}

double nowMs() { return kivora::getPerformanceTimeMs(); }

// A point seen by two cameras. The blob numbers index the filtered per-camera blob lists and the
// ray lists of the same frame, so a Triangulated is meaningless once those lists change.
struct Triangulated {
    int cameraA = -1, blobA = -1, cameraB = -1, blobB = -1;
    cv::Vec3d point;
    cv::Vec3d onA, onB;  // closest points on each ray
    // Gap between onA and onB in metres. It serves as the quality of the pairing: candidates are
    // sorted by it and its square enters the matching error.
    double distance = 0;
};

// The rays of one camera, parallel to its filtered blob list: ray i belongs to blob i.
struct Rays {
    std::vector<scene::CameraModel::Ray> rays;
};

// Closest approach of two rays; false when they are parallel or meet behind
// a camera.
bool closest(const scene::CameraModel::Ray& a, const scene::CameraModel::Ray& b, Triangulated& out) {
    // The formulas take both directions as unit vectors. Example: a starts at (0,0,0) along +z, b
    // at (1,0.002,1) along -x. Then bb = 0, d = -1 and e = 1, so s = t = 1. The closest points are
    // (0,0,1) and (0,0.002,1), the result is their midpoint (0,0.001,1) and the distance is 2 mm.
    const cv::Vec3d w0 = a.origin - b.origin;
    const double bb = a.direction.dot(b.direction);
    const double d = a.direction.dot(w0), e = b.direction.dot(w0);
    const double den = 1.0 - bb * bb;
    // den is the squared sine of the angle between the rays. Near zero the divisions below would
    // blow up, so rays within about a millionth of a radian of parallel give no point.
    if (den < 1e-12) return false;
    const double s = (bb * e - d) / den;
    const double t = (e - bb * d) / den;
    // s and t are the distances along each ray, so a value of zero or less puts the meeting point
    // at or behind that camera's origin.
    if (s <= 0 || t <= 0) return false;
    out.onA = a.origin + s * a.direction;
    out.onB = b.origin + t * b.direction;
    out.point = 0.5 * (out.onA + out.onB);
    out.distance = cv::norm(out.onA - out.onB);
    return true;
}

// Every pairing of a blob of one camera with a blob of the other whose rays
// meet, closest first. Blobs repeat: which pairs are markers is decided
// against the target models.
std::vector<Triangulated> triangulateCandidates(int ca, int cb, const std::vector<Rays>& rays) {
    std::vector<Triangulated> all;
    // ProcessFrame passes four entries whatever the number of cameras, so a camera that is not
    // there shows up as an empty ray list and gives no candidates.
    if (ca >= int(rays.size()) || cb >= int(rays.size())) return all;
    const auto& ra = rays[size_t(ca)].rays;
    const auto& rb = rays[size_t(cb)].rays;
    for (size_t i = 0; i < ra.size(); ++i)
        for (size_t j = 0; j < rb.size(); ++j) {
            Triangulated t;
            // out is filled only when closest succeeds, so its result has to be tested before the
            // distance.
            if (!closest(ra[i], rb[j], t) || t.distance > kRayTolerance) continue;
            t.cameraA = ca;
            t.blobA = int(i);
            t.cameraB = cb;
            t.blobB = int(j);
            all.push_back(t);
        }
    // The order matters to callers: the stylus code hands out the leftover points greedily in this
    // order, so a blob goes to its best remaining partner first.
    std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.distance < y.distance; });
    return all;
}

// Blobs of the two cameras already taken by a marker.
struct UsedBlobs {
    std::vector<bool> a, b;
    // Sizes each side to the highest blob number among the candidates. free and take do not check
    // the range, so they may only be given triangulations from that same list.
    explicit UsedBlobs(const std::vector<Triangulated>& candidates) {
        for (const auto& t : candidates) {
            a.resize(std::max(a.size(), size_t(t.blobA) + 1));
            b.resize(std::max(b.size(), size_t(t.blobB) + 1));
        }
    }
    bool free(const Triangulated& t) const { return !a[size_t(t.blobA)] && !b[size_t(t.blobB)]; }
    // Sets or clears both blobs together. ModelMatcher takes a pair before going one marker deeper
    // and gives it back on return.
    void take(const Triangulated& t, bool on) { a[size_t(t.blobA)] = b[size_t(t.blobB)] = on; }
};

// Least-squares rigid fit: world = R * model + t.
double fitRigid(const std::vector<cv::Vec3d>& model, const std::vector<cv::Vec3d>& world, cv::Matx33d& R,
                cv::Vec3d& t) {
    // model and world must have the same length and matching order, and must not be empty because
    // the centroids divide by n. Both callers' needs are met here by ProcessFrame, which calls
    // this with at least four pairs.
    const size_t n = model.size();
    cv::Vec3d cm(0, 0, 0), cw(0, 0, 0);
    for (size_t i = 0; i < n; ++i) {
        cm += model[i];
        cw += world[i];
    }
    cm *= 1.0 / double(n);
    cw *= 1.0 / double(n);
    cv::Matx33d H = cv::Matx33d::zeros();
    // Cross-covariance of the two point sets about their centroids. Removing the centroids
    // separates the rotation from the shift, which is recovered afterwards.
    for (size_t i = 0; i < n; ++i) H += (model[i] - cm) * (world[i] - cw).t();
    cv::Mat w, u, vt;
    cv::SVD::compute(cv::Mat(H), w, u, vt);
    const cv::Matx33d U(u), Vt(vt);
    cv::Matx33d D = cv::Matx33d::eye();
    // Without this the best orthogonal matrix can be a mirror image, which happens with flat or
    // noisy point sets. Flipping the axis of the smallest singular value gives the best proper
    // rotation instead.
    if (cv::determinant(Vt.t() * U.t()) < 0) D(2, 2) = -1;
    R = Vt.t() * D * U.t();
    // The shift that carries the turned model centroid onto the world centroid.
    t = cw - R * cm;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += cv::norm(R * model[i] + t - world[i], cv::NORM_L2SQR);
    // RMS of the point distances, in the unit of the input. Four points that are off by 1, 1, 1
    // and 3 mm give sqrt(12 / 4), about 1.7 mm, which is below kPoseResidualLimit.
    return std::sqrt(sum / double(n));
}

// A marker of a rigid model seen as a blob by two cameras.
struct MarkerSighting {
    cv::Vec3d model;
    cv::Point2d pixelA, pixelB;  // distorted blob centres
};

// Moves a rigid pose (first guess: the fit to the triangulated points) so
// that the markers project onto their blobs in both cameras, by Gauss-Newton
// over the turn and the shift. Triangulated points carry the depth error of
// the two rays as much as their sideways error; the image residuals weigh
// both as the cameras measure them. The pose is kept when it does not get
// better.
void refineByReprojection(const std::vector<MarkerSighting>& sightings, const scene::CameraModel& a,
                          const scene::CameraModel& b, cv::Matx33d& R, cv::Vec3d& t) {
    // Four residuals per marker, x and y in each camera: four markers give 16 rows and five give
    // 20, against six unknowns.
    const int rows = int(sightings.size()) * 4;
    auto residuals = [&](const cv::Matx33d& Rp, const cv::Vec3d& tp, cv::Mat& out) {
        out.create(rows, 1, CV_64F);
        for (size_t k = 0; k < sightings.size(); ++k) {
            const cv::Vec3d w = Rp * sightings[k].model + tp;
            cv::Point2d pa, pb;
            // One marker that cannot be projected makes the whole residual vector unusable. Every
            // caller below then returns and leaves the last accepted pose in R and t.
            if (!a.project(w, pa) || !b.project(w, pb)) return false;
            out.at<double>(int(4 * k)) = pa.x - sightings[k].pixelA.x;
            out.at<double>(int(4 * k + 1)) = pa.y - sightings[k].pixelA.y;
            out.at<double>(int(4 * k + 2)) = pb.x - sightings[k].pixelB.x;
            out.at<double>(int(4 * k + 3)) = pb.y - sightings[k].pixelB.y;
        }
        return true;
    };
    // Builds a trial pose from six parameters: d[0..2] is a rotation vector in radians, d[3..5] a
    // shift. The turn is applied on the world side of R and does not act on t, so the two stay
    // separate. R and t are captured by reference, so a trial starts from the pose accepted last.
    auto moved = [&](const cv::Vec<double, 6>& d, cv::Matx33d& Rp, cv::Vec3d& tp) {
        cv::Mat turn;
        cv::Rodrigues(cv::Vec3d(d[0], d[1], d[2]), turn);
        Rp = cv::Matx33d(turn) * R;
        tp = t + cv::Vec3d(d[3], d[4], d[5]);
    };
    cv::Mat r;
    // Twelve rows mean three markers. With fewer, or when the first guess does not project, the
    // pose is left as it came in.
    if (rows < 12 || !residuals(R, t, r)) return;
    double cost = r.dot(r);
    for (int iteration = 0; iteration < 8; ++iteration) {
        cv::Mat J(rows, 6, CV_64F);
        for (int p = 0; p < 6; ++p) {
            cv::Vec<double, 6> d(0, 0, 0, 0, 0, 0);
            // Steps of the forward differences: a millionth of a radian for the turn and a tenth
            // of a micrometre for the shift. Each changes one parameter and fills one column of
            // the Jacobian.
            d[p] = p < 3 ? 1e-6 : 1e-7;
            cv::Matx33d Rp;
            cv::Vec3d tp;
            moved(d, Rp, tp);
            cv::Mat rp;
            if (!residuals(Rp, tp, rp)) return;
            J.col(p) = (rp - r) / d[p];
        }
        cv::Mat step;
        // Normal equations of the Gauss-Newton step. Cholesky fails when the matrix is not
        // positive definite, that is when the sightings do not fix all six parameters, and the
        // pose then stays.
        if (!cv::solve(J.t() * J, -(J.t() * r), step, cv::DECOMP_CHOLESKY)) return;
        cv::Matx33d Rn;
        cv::Vec3d tn;
        moved(cv::Vec<double, 6>(step.ptr<double>()), Rn, tn);
        // Declared inside the loop on purpose: r = rn below shares the data instead of copying it,
        // so reusing one matrix would overwrite the accepted residuals at the next trial.
        cv::Mat rn;
        if (!residuals(Rn, tn, rn)) return;
        const double newCost = rn.dot(rn);
        // A step that does not lower the squared pixel error is dropped and ends the search. There
        // is no damping or shorter retry, so the cost can only fall from one accepted pose to the
        // next.
        if (newCost >= cost) return;
        R = Rn;
        t = tn;
        r = rn;
        // Must be worked out before cost is overwritten. The 1.0 keeps the limit above zero when
        // the cost itself is close to zero.
        const bool settled = cost - newCost < 1e-12 * (1.0 + cost);
        cost = newCost;
        if (settled) return;
    }
}

// Assigns candidate points to model markers, each blob to one marker at
// most, so that every pair of assigned markers keeps its model distance;
// most markers first, then the smallest distance and ray errors.
struct ModelMatcher {
    // Held by reference, like points: both lists must outlive the matcher.
    const std::vector<cv::Vec3d>& model;
    const std::vector<Triangulated>& points;
    // One entry per model marker: an index into points, or -1 for a marker that was left out.
    // current is the branch being tried, best the finest complete one so far.
    std::vector<int> current, best;
    int bestCount = 0;
    double bestError = std::numeric_limits<double>::max();
    // A copy of the caller's state, so that the taking and giving back during the search does not
    // show outside.
    UsedBlobs used;

    ModelMatcher(const std::vector<cv::Vec3d>& m, const std::vector<Triangulated>& p, const UsedBlobs& taken)
        : model(m), points(p), current(m.size(), -1), best(m.size(), -1), used(taken) {}

    void run() { step(0, 0, 0.0); }

    // Depth-first search over the markers: k is the marker to place, count the markers placed
    // before it and error their summed squares. It also tries leaving k out, unless even placing
    // all later markers stays below the best. With five markers, bestCount 4, k = 1 and count 0,
    // at most 3 could be reached, so that branch is cut. A tie is still followed, as it may have
    // the smaller error.
    void step(size_t k, int count, double error) {
        if (k == model.size()) {
            if (count > bestCount || (count == bestCount && error < bestError)) {
                bestCount = count;
                bestError = error;
                best = current;
            }
            return;
        }
        for (size_t i = 0; i < points.size(); ++i) {
            if (!used.free(points[i])) continue;
            double e = error + points[i].distance * points[i].distance;
            bool ok = true;
            // Checked against every marker placed so far, not just the one before, so a finished
            // assignment agrees with the model in all its spacings.
            for (size_t j = 0; j < k && ok; ++j) {
                if (current[j] < 0) continue;
                const double dm = cv::norm(model[k] - model[j]);
                const double dp = cv::norm(points[i].point - points[size_t(current[j])].point);
                const double diff = std::abs(dm - dp);
                ok = diff < kDistanceTolerance;
                e += diff * diff;
            }
            if (!ok) continue;
            // The blobs are taken only for the branch below and given back after it, so the next
            // candidate for marker k starts from the same state.
            used.take(points[i], true);
            current[k] = int(i);
            step(k + 1, count + 1, e);
            used.take(points[i], false);
            current[k] = -1;
        }
        // Leave marker k out when the others can still beat the best.
        if (count + int(model.size() - k - 1) >= bestCount) step(k + 1, count, error);
    }
};

// Row-major 4 by 4 matrix with the translation in m[3], m[7] and m[11], in metres. jumped reads
// the translation back from these places.
void toMatrix(const cv::Matx33d& R, const cv::Vec3d& t, float m[16]) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[r * 4 + c] = float(R(r, c));
        m[r * 4 + 3] = float(t[r]);
    }
    m[12] = m[13] = m[14] = 0;
    m[15] = 1;
}

// Origin and the directions of the local z, x and y axes of a pose.
std::vector<cv::Point3f> axisPoints(const cv::Matx33d& R, const cv::Vec3d& t) {
    // Column c of the rotation is local axis c in world coordinates. The axes are returned as unit
    // directions, not as points offset from the origin.
    auto column = [&](int c) { return cv::Point3f(float(R(0, c)), float(R(1, c)), float(R(2, c))); };
    return {cv::Point3f(float(t[0]), float(t[1]), float(t[2])), column(2), column(0), column(1)};
}

// Blobs of an 8-bit image: 8-connected pixels at or above the threshold.
// The markers' spots cover a few rows of the image: the labelling runs on
// each band of lit rows only (a blob never crosses an unlit row), not on a
// full-image copy, label image and thread pool per frame.
std::vector<BlobResult> findBlobs(const cv::Mat& gray) {
    std::vector<BlobResult> out;
    // An empty image or another pixel type gives no blobs. ProcessFrame converts colour images to
    // grey before it calls this.
    if (gray.empty() || gray.type() != CV_8UC1) return out;
    // The brightest pixel of each row, in one pass over the image.
    cv::Mat rowMax;
    // Reduces each row to one value, so rowMax has a single column with as many rows as the image.
    cv::reduce(gray, rowMax, 1, cv::REDUCE_MAX);
    auto lit = [&](int y) { return rowMax.at<uchar>(y) >= kImageThreshold; };
    cv::Mat binary, labels, stats, centroids;
    for (int y = 0; y < gray.rows;) {
        if (!lit(y)) {
            ++y;
            continue;
        }
        // A band is the rows from top up to but not including y. With rows 10 to 12 and row 20
        // lit, the labelling runs twice, on three rows and on one.
        const int top = y;
        while (y < gray.rows && lit(y)) ++y;
        // THRESH_BINARY keeps values strictly above its limit, so the limit is one lower to agree
        // with the >= in lit.
        cv::threshold(gray.rowRange(top, y), binary, kImageThreshold - 1, 255, cv::THRESH_BINARY);
        const int n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
        // Label 0 is the background, so the blobs start at 1.
        for (int i = 1; i < n; ++i) {
            BlobResult b;
            b.width = stats.at<int>(i, cv::CC_STAT_WIDTH);
            b.height = stats.at<int>(i, cv::CC_STAT_HEIGHT);
            b.area = float(stats.at<int>(i, cv::CC_STAT_AREA));
            b.x = float(centroids.at<double>(i, 0));
            // The centroid is measured within the band, so the band's first row is added back: 1.0
            // in a band that starts at row 10 is image row 11.
            b.y = float(centroids.at<double>(i, 1) + top);
            b.aspect = b.width > 0 ? float(b.height) / float(b.width) : 0.f;
            // Share of the bounding box that is lit: 12 pixels in a 4 by 4 box give 0.75.
            b.roundness = b.width * b.height > 0 ? b.area / float(b.width * b.height) : 0.f;
            out.push_back(b);
        }
    }
    return out;
}

// Copies a camera's image into `image`. Acquisitions either size the buffer
// themselves or fill a caller's 8-bit buffer of the camera's size, so the
// buffer is given that size first.
bool readImage(ImageAcquisition* acq, int camera, Image& image) {
    const int w = acq->GetCameraWidth(camera), h = acq->GetCameraHeight(camera);
    // The buffer is replaced only when it is empty or its size differs, so a caller that keeps its
    // Image between frames does not allocate each time. When the camera reports no size, GetImage
    // gets the buffer as it is.
    if (w > 0 && h > 0 && (image.empty() || image.width != w || image.height != h) &&
        !allocateImage(image, w, h, w, 8, size_t(w) * size_t(h)))
        return false;
    return acq->GetImage(camera, image);
}

// c holds the smallest area, the largest area and the largest aspect. Both area limits are
// inclusive, and an aspect limit of zero or less switches that test off.
bool passes(const BlobResult& b, const double c[3]) {
    if (b.area < c[0] || b.area > c[1]) return false;
    // Folds height to width so that tall and wide blobs are treated alike: ratios 0.5 and 2 both
    // become 2, and a limit of 1.5 rejects both.
    const double aspect = b.aspect > 0 ? std::max<double>(b.aspect, 1.0 / b.aspect) : 0.0;
    return c[2] <= 0 || aspect <= c[2];
}

// delta is in millimetres per axis, the poses in metres, and an axis with a delta of zero or less
// is not checked. From x = 0.100 to 0.125 is 25 mm, a jump for a delta of 20.
bool jumped(const objectPose& previous, const cv::Vec3d& t, const int delta[3]) {
    for (int a = 0; a < 3; ++a)
        if (delta[a] > 0 && std::abs(double(previous.matrix[a * 4 + 3]) - t[a]) * 1000.0 > delta[a]) return true;
    return false;
}

}  // namespace

// What the getters hand out, guarded by m_resultsMutex. ProcessFrame replaces the values of a
// tracked frame under one lock, so pose, flag and markers read together belong to the same frame.
// Initialize swaps the whole object, so the pointer too may only be followed with the lock held.
struct SceneProcessing::Results {
    objectPose stylusPose, glassesPose;
    bool stylusFound = false, glassesFound = false;
    std::vector<Markers> stylusMarkers, glassesMarkers;
    std::array<std::vector<BlobResult>, 4> glassesBlobs;
    // Both gather the same counters, but period restarts after kPeriodFrames frames and its first
    // two counters hold runs instead of sums.
    SystemTrackedStatistics period, total;
    int periodFrames = 0;
    std::vector<double> glassesLengths, stylusLengths;
};

// ---- ImageProcessing ---------------------------------------------------------
ImageProcessing::ImageProcessing(int acquisitionIndex, const scene::CameraModel& model)
    : m_index(acquisitionIndex), m_model(model) {}

// Holds the image lock of one camera for as long as the object lives. Code that reads or writes
// m_raw or m_undistorted takes it, because the worker overwrites them while frames arrive.
ImageProcessing::AutoLock::AutoLock(ImageProcessing& owner, int type)
    : m_mutex(owner.m_imageMutex) {
    (void)type;  // both images share one lock
    m_mutex.lock();
}
ImageProcessing::AutoLock::~AutoLock() { m_mutex.unlock(); }

// Returns a copy, so the caller can go through it while the worker stores the next frame's list.
std::vector<BlobResult> ImageProcessing::GetBlobResults() const {
    std::lock_guard<std::mutex> l(m_dataMutex);
    return m_blobs;
}

void ImageProcessing::GetStationaryLocs(std::vector<cv::Point2f>& points, int& count) const {
    std::lock_guard<std::mutex> l(m_dataMutex);
    points = m_stationary;
    count = int(m_stationary.size());
}

// Four x values followed by the four y values, going round the rectangle from its smallest x and
// y. They are all zero when no glasses marker was matched in this camera.
void ImageProcessing::GetGlassesRotRoi(float corners[8]) const {
    std::lock_guard<std::mutex> l(m_dataMutex);
    std::copy(m_roi, m_roi + 8, corners);
}

cv::Matx33d ImageProcessing::CameraMatrix() const {
    std::lock_guard<std::mutex> l(m_dataMutex);
    return m_model.K;
}

cv::Vec<double, 5> ImageProcessing::DistCoeffs() const {
    std::lock_guard<std::mutex> l(m_dataMutex);
    return m_model.dist;
}

// A copy of the whole model under one lock. Use it when several values must belong together, since
// separate calls to CameraMatrix and DistCoeffs can fall on either side of a setModel.
scene::CameraModel ImageProcessing::Model() const {
    std::lock_guard<std::mutex> l(m_dataMutex);
    return m_model;
}

// Named after the serial number and not the index, so the name stays with the camera when the
// order changes: serial 1234 gives intrinsic_1234.xml.
std::string ImageProcessing::IntrinsicFileName() const {
    std::lock_guard<std::mutex> l(m_dataMutex);
    return "intrinsic_" + std::to_string(m_model.serial) + ".xml";
}

// The stillness counts start again with the new model, so a blob needs another full run of frames
// before it is stationary.
void ImageProcessing::setModel(const scene::CameraModel& model) {
    std::lock_guard<std::mutex> l(m_dataMutex);
    m_model = model;
    m_stationary.clear();
    m_stillCandidates.clear();
}

// ---- SceneProcessing -----------------------------------------------------------
SceneProcessing::SceneProcessing(kivora::Logger* logger) : SceneProcessing(logger, CalibrationTiming{}) {}

// Without a logger the shared instance is used. The results exist from here on, so the getters can
// be called before Initialize and report nothing found.
SceneProcessing::SceneProcessing(kivora::Logger* logger, CalibrationTiming timing)
    : m_logger(logger ? logger : kivora::Logger::getInstance()),
      m_results(std::make_unique<Results>()),
      m_timing(timing),
      m_calibration(std::make_unique<Calibration>()) {}

// The order matters: the worker uses the acquisition and the frame images, so it is joined before
// either is released.
SceneProcessing::~SceneProcessing() {
    Stop();
    destroyAcquisition();
    for (Image& image : m_frameImages) freeImage(image);
}

// The type selects one of three locks, and values outside are clamped: -1 uses lock 0 and 7 uses
// lock 2.
SceneProcessing::AutoLock::AutoLock(SceneProcessing& owner, int type)
    : m_mutex(owner.m_calibrationLocks[std::clamp(type, 0, 2)]) {
    m_mutex.lock();
}
SceneProcessing::AutoLock::~AutoLock() { m_mutex.unlock(); }

bool SceneProcessing::createAcquisition(int cameraType) {
    if (cameraType < 0 || cameraType > 1) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Unknown camera type %d", cameraType);
        return false;
    }
    // Loaded from the folder of this code, so the acquisition modules have to lie next to it.
    std::unique_ptr<kivora::platform::Module> module = kivora::platform::Module::load(ownFolder(), kModuleNames[cameraType]);
    if (!module) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Cannot load acquisition module %s: %s",
                  kModuleNames[cameraType], kivora::platform::Module::error().c_str());
        return false;
    }
    auto create = module->function<CreateFn>("CreateImageAcquisition");
    auto destroy = module->function<DestroyFn>("DestroyImageAcquisition");
    // Nothing is created unless the destroy function is there too, since the object could
    // otherwise not be given back to its module.
    ImageAcquisition* acq = create && destroy ? create(m_logger, ImageSourceCameras, ImageDestinationNone) : nullptr;
    if (!acq) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Cannot create the image acquisition of %s",
                  module->path().c_str());
        return false;
    }
    // The members change only after everything has succeeded. The module has to stay loaded as
    // long as the acquisition lives, because the object's code is in it.
    m_module = std::move(module);
    m_moduleType = cameraType;
    m_ownsAcquisition = true;
    m_acquisition.store(acq);
    return true;
}

void SceneProcessing::destroyAcquisition() {
    // The pointer and the camera count are cleared before the object is destroyed, so that calls
    // starting from now on find no acquisition. The worker must already be stopped, as one in the
    // middle of a frame would still hold the old pointer.
    ImageAcquisition* acq = m_acquisition.exchange(nullptr);
    m_cameraCount.store(0);
    // An acquisition handed in by the caller is only forgotten here. One that was created from the
    // module is destroyed by that same module.
    if (acq && m_ownsAcquisition && m_module) {
        auto destroy = m_module->function<DestroyFn>("DestroyImageAcquisition");
        if (destroy) destroy(&acq);
    }
    // Comes after destroy, whose code would be gone once the module is unloaded.
    m_module.reset();
    m_moduleType = -1;
    m_ownsAcquisition = false;
}

// Stops the worker, takes the parameters, starts or keeps an acquisition, sets up the cameras and
// starts the worker again. A failure returns false with the worker stopped. Calling it again is
// allowed and reuses what still fits.
bool SceneProcessing::Initialize(const CompleteRuntimeParams& params, ImageAcquisition* acquisition) {
    Stop();
    // Works on a copy: a named parameter file is loaded over it, and nominal cameras may be added
    // further down. Without a file name the caller's values are used as they are.
    CompleteRuntimeParams p = params;
    const std::string file = params.Startup().CompleteRuntimeParamsFile();
    if (!file.empty() && !p.Load(file)) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Cannot read the calibration file %s",
                  file.c_str());
        return false;
    }
    if (acquisition) {
        // Passing the acquisition that is already in use does not initialize it a second time. The
        // cameras and the worker are still set up anew below.
        if (acquisition != m_acquisition.load()) {
            destroyAcquisition();
            m_acquisition.store(acquisition);
            if (!acquisition->Initialize(acquisition->AvailableCameras(), &SceneProcessing::onNewFrame, this))
                return false;
        }
    } else if (!m_acquisition.load() || !m_ownsAcquisition || m_moduleType != p.Startup().CameraType() ||
               !p.Startup().CameraListFile().empty()) {
        // A camera list names the cameras and their order; without one the
        // acquisition runs every camera it finds.
        std::vector<int> listed;
        const std::string& list = p.Startup().CameraListFile();
        // Read before the current acquisition is touched, so an unreadable list leaves it in
        // place.
        if (!list.empty() && !ReadCameraListFile(list, listed)) {
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Cannot read the camera list file %s",
                      list.c_str());
            return false;
        }
        // When a camera list alone led here, the acquisition fits already: it is kept and just
        // initialized again with the listed cameras.
        if (!m_acquisition.load() || !m_ownsAcquisition || m_moduleType != p.Startup().CameraType()) {
            destroyAcquisition();
            if (!createAcquisition(p.Startup().CameraType())) return false;
        }
        ImageAcquisition* acq = m_acquisition.load();
        if (!acq->Initialize(list.empty() ? acq->AvailableCameras() : listed, &SceneProcessing::onNewFrame, this)) {
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "The image acquisition did not start");
            destroyAcquisition();
            return false;
        }
    }
    ImageAcquisition* acq = m_acquisition.load();
    // The camera, image and blob arrays hold four entries, so further cameras are ignored.
    const int connected = std::min(acq->GetNumConnectedCameras(), 4);
    if (p.Rig().cameras.empty()) {
        // Nothing calibrated yet: nominal models of the connected cameras,
        // to be calibrated from intrinsic mode on.
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "No camera calibration: calibrating %d cameras",
                  connected);
        for (int j = 0; j < connected; ++j) {
            scene::CameraModel m;
            m.serial = acq->GetCameraSerialNumber(j);
            m.cameraNumber = scene::Rig::kAcquisitionCameraNumber[j];
            const char* name = acq->GetCameraName(j);
            m.name = name ? name : "";
            // At least 1, so that a camera that reports no size does not give a focal length of
            // zero.
            m.width = std::max(1, acq->GetCameraWidth(j));
            m.height = std::max(1, acq->GetCameraHeight(j));
            // Focal length equal to the image width and the principal point in the middle: 1280 by
            // 1024 gives f = 1280, cx = 639.5 and cy = 511.5. It is a starting point for the
            // calibration, not a measurement.
            m.K = cv::Matx33d(m.width, 0, (m.width - 1) / 2.0, 0, m.width, (m.height - 1) / 2.0, 0, 0, 1);
            p.Rig().cameras.push_back(m);
        }
        std::sort(p.Rig().cameras.begin(), p.Rig().cameras.end(),
                  [](const auto& a, const auto& b) { return a.cameraNumber < b.cameraNumber; });
        // One entry per camera in the order just sorted, with -1 for not solved. The two lists are
        // matched by position, so they have to be kept in step.
        p.IntrinsicRms().assign(p.Rig().cameras.size(), -1.0);
        p.ExtrinsicSolved() = false;
        p.World().Solved() = false;
    }
    // Loaded parameters may carry fewer entries than cameras. The missing ones become -1, which
    // applyParams reads as not solved.
    p.IntrinsicRms().resize(p.Rig().cameras.size(), -1.0);
    m_cameraCount.store(0);  // no reader sees a camera while it is set up
    for (int j = 0; j < connected; ++j) {
        const int serial = acq->GetCameraSerialNumber(j);
        // The serial number decides first, so a camera keeps its calibration when it is found at
        // another index. A camera without a match takes the model meant for its place, and with
        // neither its slot is left as it was.
        const scene::CameraModel* model = p.Rig().bySerial(serial);
        if (!model) model = p.Rig().byAcquisitionIndex(j);
        if (!model) continue;
        // An existing object gets the new model instead of being replaced, so pointers from
        // GetImageProcessing stay valid over a second Initialize.
        if (m_cameras[size_t(j)])
            m_cameras[size_t(j)]->setModel(*model);
        else
            m_cameras[size_t(j)] = std::make_unique<ImageProcessing>(j, *model);
    }
    // Set before applyParams, which goes through the cameras up to this count and would otherwise
    // mark none of them as solved.
    m_cameraCount.store(connected);
    applyParams(p);
    {
        std::lock_guard<std::mutex> l(m_resultsMutex);
        m_results = std::make_unique<Results>();
    }
    // Created once and kept, so a pointer from GetNewDataReadyEvent survives another Initialize.
    if (!m_dataReady) m_dataReady = std::make_unique<kivora::Event>(false);
    // Counts the present frame group as done, so processing begins with the next one.
    m_processedGroup.store(acq->GetFrameGroupNumber());
    // Negative means no earlier frame, so the first frame after a start does not enter the period
    // average.
    m_lastProcessMs = -1.0;
    // Stored directly rather than through ChangeMode, so the mode callback is not called for the
    // starting mode.
    m_mode.store(firstUnsolvedMode());
    m_enabled.store(true);
    m_runtimeReady.store(true);
    m_quit.reset();
    // Set before the thread exists. Set afterwards, it could overwrite the false of a worker that
    // has already ended.
    m_workerRunning.store(true);
    m_thread = std::thread(&SceneProcessing::threadProc, this);
    return true;
}

// Turns false as soon as the stop is signalled, even while the worker is still finishing its last
// frame.
bool SceneProcessing::WorkerRunning() const { return m_workerRunning.load() && !m_quit.isSignalled(); }

// Clearing m_runtimeReady makes later ProcessFrame calls return at once, and join waits for the
// one in progress. The quit event is reset for the next start. Repeated calls do no harm because
// of the joinable test, but the worker must not call this itself, as a thread cannot join itself.
void SceneProcessing::Stop() {
    m_runtimeReady.store(false);
    if (m_thread.joinable()) {
        m_quit.set();
        m_thread.join();
        m_quit.reset();
    }
}

// Runs in the acquisition's callback, so it just signals the worker. Several signals during one
// long frame can merge into one, and ProcessFrame then takes the group that is current.
void SceneProcessing::onNewFrame(void* context) { static_cast<SceneProcessing*>(context)->m_frameEvent.set(); }

void SceneProcessing::threadProc() {
    while (true) {
        // The result is the position in the list: 0 is quit and 1 a new frame. A timeout matches
        // neither and simply waits again.
        const int r = kivora::platform::waitForAny({m_quit.waitItem(), m_frameEvent.waitItem()}, 100);
        if (r == 0 || r == kivora::platform::kWaitFailed) break;
        if (r == 1 && m_enabled.load()) ProcessFrame();
    }
    m_workerRunning.store(false);
}

// Null until the first successful Initialize. The event stays owned by this object.
kivora::Event* SceneProcessing::GetNewDataReadyEvent() { return m_dataReady.get(); }

// Null for an index outside the connected cameras and also for a connected camera that has no
// model, so callers have to check.
ImageProcessing* SceneProcessing::GetImageProcessing(int index) const {
    if (index < 0 || index >= m_cameraCount.load()) return nullptr;
    return m_cameras[size_t(index)].get();
}

int SceneProcessing::GetImageProcessingCount() const {
    int n = 0;
    for (int j = 0; j < m_cameraCount.load(); ++j)
        if (m_cameras[size_t(j)]) ++n;
    return n;
}

void SceneProcessing::ChangeMode(int mode) {
    if (mode < ActiveModeIntrinsic || mode > ActiveModeVerification) return;
    // The callback runs with this lock held, so another thread that replaces it waits until a
    // running call is over. The lock is recursive so that the callback may call ChangeMode or the
    // setters itself.
    std::lock_guard<std::recursive_mutex> l(m_callbackMutex);
    const int old = m_mode.exchange(mode);
    if (m_modeChanged && old != mode) m_modeChanged->ModeChanged(mode, old);
}

// Takes the parameters and the solved state of each camera's intrinsics.
void SceneProcessing::applyParams(const CompleteRuntimeParams& p) {
    for (int j = 0; j < m_cameraCount.load(); ++j) {
        ImageProcessing* ip = m_cameras[size_t(j)].get();
        if (!ip) continue;
        // Model() takes m_dataMutex, which is not recursive, so it has to be called before the
        // lock further down.
        const int serial = ip->Model().serial;
        bool solved = false;
        // The RMS list is parallel to the rig's cameras: a value of zero or more means solved,
        // while a negative or missing one means not solved.
        for (size_t k = 0; k < p.Rig().cameras.size(); ++k)
            if (p.Rig().cameras[k].serial == serial) solved = k < p.IntrinsicRms().size() && p.IntrinsicRms()[k] >= 0;
        std::lock_guard<std::mutex> d(ip->m_dataMutex);
        ip->m_intrinsicSolved = solved;
    }
    std::lock_guard<std::mutex> l(m_paramsMutex);
    m_params = p;
}

CompleteRuntimeParams SceneProcessing::GetCompleteRuntimeParams() const {
    std::lock_guard<std::mutex> l(m_paramsMutex);
    return m_params;
}

// One pass from frame to results: blobs, filter, rays, then either the calibration step or the
// matching of stylus and glasses, and at last the stored results and the event. Returns false when
// nothing is ready or the group was already handled, true otherwise, even if no target was found.
bool SceneProcessing::ProcessFrame() {
    // Keeps LoadCompleteCameraParams from changing the camera models in the middle of a frame.
    std::lock_guard<std::mutex> pl(m_processMutex);
    ImageAcquisition* acq = m_acquisition.load();
    if (!acq || !m_runtimeReady.load()) return false;
    const std::int64_t group = acq->GetFrameGroupNumber();
    if (group == m_processedGroup.load()) return false;
    const double start = nowMs();
    const int n = m_cameraCount.load();
    double glassesCriteria[3], stylusCriteria[3];
    int maxDelta[3];
    DistortionGutter gutter;
    {
        std::lock_guard<std::mutex> l(m_settingsMutex);
        // The settings are copied once, so the lock is not held during the image work and a change
        // made meanwhile applies from the next frame.
        std::copy(m_glassesCriteria, m_glassesCriteria + 3, glassesCriteria);
        std::copy(m_stylusCriteria, m_stylusCriteria + 3, stylusCriteria);
        std::copy(m_maxDelta, m_maxDelta + 3, maxDelta);
        gutter = m_gutter;
    }

    // Blobs of every camera: from the acquisition's blob provider, else found
    // in the images.
    std::array<std::vector<BlobResult>, 4> blobs;
    IBlobProvider* provider = acq->GetBlobProvider();
    if (provider) {
        std::vector<BlobData> data;
        provider->GetBlobs(data);
        for (int j = 0; j < n && j < int(data.size()); ++j)
            for (const MarlixBlob& m : data[size_t(j)].blobs) {
                BlobResult b;
                b.x = m.x;
                b.y = m.y;
                b.area = m.area;
                b.width = m.width;
                b.height = m.height;
                b.aspect = m.width > 0 ? float(m.height) / float(m.width) : 0.f;
                b.roundness = m.roundness;
                blobs[size_t(j)].push_back(b);
            }
    }
    const int mode = m_mode.load();
    const bool undistort = m_undistortImages.load();
    // The calibration modes always keep the images for display.
    const bool display = m_displayImages.load() || mode < ActiveModeRunning || undistort;
    // With a blob provider the images are needed for display alone, so the copying is skipped when
    // nobody shows them.
    if (!provider || display) {
        for (int j = 0; j < n; ++j) {
            ImageProcessing* ip = m_cameras[size_t(j)].get();
            Image& image = m_frameImages[size_t(j)];
            // Without a provider a failed read leaves this camera with no blobs for the frame, and
            // the other cameras go on.
            if (!readImage(acq, j, image)) continue;
            cv::Mat gray;
            if (!image.empty()) {
                const int type = image.bitsPerPixel == 24 ? CV_8UC3 : image.bitsPerPixel == 32 ? CV_8UC4 : CV_8UC1;
                // A view onto the frame buffer without a copy. For 8-bit images gray shares it
                // too, so it holds valid data only until the next readImage into this buffer.
                const cv::Mat view(image.height, image.width, type, image.pixels, size_t(image.step));
                if (type == CV_8UC1)
                    gray = view;
                else
                    cv::cvtColor(view, gray, type == CV_8UC3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
                if (!provider) blobs[size_t(j)] = findBlobs(gray);
                if (display && ip) {
                    const scene::CameraModel model = ip->Model();
                    ImageProcessing::AutoLock lock(*ip, 0);
                    // A real copy, since the frame buffer is refilled with the next frame while
                    // readers of m_raw hold the image lock and not the frame buffer.
                    gray.copyTo(ip->m_raw);
                    if (undistort) {
                        try {
                            cv::undistort(gray, ip->m_undistorted, cv::Mat(model.K), cv::Mat(model.dist));
                        } catch (const cv::Exception&) {
                            // Drops the old picture, so that no earlier frame is shown as the
                            // undistorted one.
                            ip->m_undistorted.release();
                        }
                    }
                }
            }
        }
    }

    // Gutter, criteria, undistortion and rays.
    std::array<scene::CameraModel, 4> models;
    std::vector<Rays> rays(4);
    for (int j = 0; j < n; ++j) {
        ImageProcessing* ip = m_cameras[size_t(j)].get();
        if (!ip) {
            // Without a model there are neither undistorted positions nor rays, so this camera's
            // blobs take no part.
            blobs[size_t(j)].clear();
            continue;
        }
        models[size_t(j)] = ip->Model();
        auto& list = blobs[size_t(j)];
        // The gutter is the region that is kept, with its left and top edges inside and the others
        // outside: x = 10 and width = 100 keeps 10 up to below 110. A zero width or height turns
        // it off. A blob stays when it meets the glasses or the stylus criteria, because one list
        // serves both targets.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const BlobResult& b) {
                                      if (gutter.width > 0 && gutter.height > 0 &&
                                          (b.x < gutter.x || b.y < gutter.y || b.x >= gutter.x + gutter.width ||
                                           b.y >= gutter.y + gutter.height))
                                          return true;
                                      return !passes(b, glassesCriteria) && !passes(b, stylusCriteria);
                                  }),
                   list.end());
        // Runs after the filtering, so the ray numbers agree with the blob numbers. The
        // triangulation and markBlobs rely on that, so nothing may be removed from the lists from
        // here on.
        for (BlobResult& b : list) {
            const cv::Point2d u = models[size_t(j)].undistortPixel({b.x, b.y});
            b.undistortedX = float(u.x);
            b.undistortedY = float(u.y);
            rays[size_t(j)].rays.push_back(models[size_t(j)].ray({b.x, b.y}));
        }
    }

    // Shared end of the calibration and the tracking path. The averages move 5 % towards each new
    // value: 10 ms and a new 20 ms give 10.5 ms. The event is set last, so a woken thread finds
    // this frame's results in place.
    auto finish = [&] {
        const double end = nowMs();
        // Measured from start to start, so it is the time between frames and includes any waiting.
        const double period = m_lastProcessMs < 0 ? 0.0 : start - m_lastProcessMs;
        m_lastProcessMs = start;
        const double oldPeriod = m_periodMs.load();
        if (period > 0) m_periodMs.store(oldPeriod <= 0 ? period : 0.95 * oldPeriod + 0.05 * period);
        const double oldExec = m_executionMs.load();
        m_executionMs.store(oldExec <= 0 ? end - start : 0.95 * oldExec + 0.05 * (end - start));
        m_processedGroup.store(group);
        ++m_rounds;
        if (m_dataReady) m_dataReady->set();
        return true;
    };

    // Calibration modes look for the calibration grids instead of targets.
    if (mode < ActiveModeRunning) {
        calibrationFrame(mode, blobs, n, start);
        for (int j = 0; j < n; ++j)
            if (ImageProcessing* ip = m_cameras[size_t(j)].get()) {
                std::lock_guard<std::mutex> l(ip->m_dataMutex);
                ip->m_blobs = blobs[size_t(j)];
            }
        {
            std::lock_guard<std::mutex> l(m_resultsMutex);
            // Stops the getters from reporting a target of an earlier tracking frame as found. It
            // also means that the first frame back in tracking is not checked for a jump.
            m_results->stylusFound = m_results->glassesFound = false;
            m_results->stylusMarkers.clear();
            m_results->glassesMarkers.clear();
            for (auto& b : m_results->glassesBlobs) b.clear();
        }
        return finish();
    }

    // Built on the first tracked frame and shared from then on, which also keeps the references
    // inside ModelMatcher valid.
    static const scene::Target glassesModel = scene::glasses(nullptr);
    static const scene::Target stylusModel = scene::stylus(nullptr);
    // Gathers what the two cameras saw of one point: side 0 is camera A and side 1 camera B. The
    // ray gap is turned into millimetres, so 0.002 m gives a residual of 2.
    auto makeMarker = [&](const Triangulated& t) {
        Markers m;
        m.found = true;
        m.position = cv::Point3d(t.point);
        m.residualMm = t.distance * 1000.0;
        const Triangulated* tp = &t;
        for (int side = 0; side < 2; ++side) {
            MarkerView v;
            v.camera = side == 0 ? tp->cameraA : tp->cameraB;
            const int bi = side == 0 ? tp->blobA : tp->blobB;
            v.blob = blobs[size_t(v.camera)][size_t(bi)];
            v.rayOrigin = cv::Point3d(rays[size_t(v.camera)].rays[size_t(bi)].origin);
            v.rayPoint = cv::Point3d(side == 0 ? tp->onA : tp->onB);
            m.views.push_back(v);
        }
        return m;
    };
    // Writes the result back into the per-camera lists: target 0 is the stylus and 1 the glasses.
    // The region, blob and stillness steps further down sort the blobs by this number.
    auto markBlobs = [&](const Triangulated& t, int target, int marker) {
        for (auto [c, bi] : {std::pair{t.cameraA, t.blobA}, std::pair{t.cameraB, t.blobB}}) {
            BlobResult& b = blobs[size_t(c)][size_t(bi)];
            b.target = target;
            b.marker = marker;
            b.valid = true;
        }
    };

    // Stylus: the three markers along the body, from the inner pair.
    const std::vector<Triangulated> inner = triangulateCandidates(kStylusPair[0], kStylusPair[1], rays);
    std::vector<Markers> stylusMarkers;
    objectPose stylusPose;
    bool stylusFound = false;
    std::vector<double> stylusLengths(3, 0.0);
    {
        const std::vector<cv::Vec3d>& sm = stylusModel.markers;
        // Serves twice: the matcher starts from a copy of it, and afterwards it records which
        // blobs the markers took so that the leftovers can be listed.
        UsedBlobs used(inner);
        ModelMatcher matcher(sm, inner, used);
        matcher.run();
        // All markers or nothing: the axis and the tip below use each of the three.
        if (matcher.bestCount == int(sm.size())) {
            std::vector<cv::Vec3d> local, world;
            for (size_t q = 0; q < sm.size(); ++q) {
                const Triangulated& t = inner[size_t(matcher.best[q])];
                used.take(t, true);
                Markers mk = makeMarker(t);
                mk.selection = 1.0;
                stylusMarkers.push_back(mk);
                markBlobs(t, 0, int(q));
                local.push_back(sm[q]);
                world.push_back(t.point);
            }
            // Body axis through the markers, tip at the origin of the model.
            cv::Vec3d z = world[2] - world[0];
            // Points from marker 0 to marker 2, so the model has to list its markers by rising
            // local z.
            z /= cv::norm(z);
            cv::Vec3d tip(0, 0, 0);
            // Each marker, moved back along the axis by its model z, gives its own estimate of the
            // tip, and the three are averaged. A marker with z = 0.05 seen 0.30 m along the axis
            // puts the tip at 0.25 m.
            for (int q = 0; q < 3; ++q) tip += world[size_t(q)] - z * local[size_t(q)][2];
            tip *= 1.0 / 3.0;
            // Markers on one line do not show the turn about that line, so x is chosen: the world
            // x axis without its part along the body. When the body points along world x nothing
            // is left of it, and world y is used instead.
            cv::Vec3d x = cv::Vec3d(1, 0, 0) - z * z[0];
            if (cv::norm(x) < 1e-6) x = cv::Vec3d(0, 1, 0) - z * z[1];
            x /= cv::norm(x);
            const cv::Vec3d y = z.cross(x);
            // The axes are the columns, and y = z cross x makes the frame right-handed.
            const cv::Matx33d R(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]);
            double sum = 0;
            for (int q = 0; q < 3; ++q) sum += cv::norm(R * local[size_t(q)] + tip - world[size_t(q)], cv::NORM_L2SQR);
            const double rms = std::sqrt(sum / 3.0);
            objectPose previous;
            bool hadPrevious;
            {
                std::lock_guard<std::mutex> l(m_resultsMutex);
                previous = m_results->stylusPose;
                hadPrevious = m_results->stylusFound;
            }
            // A jump drops this frame alone: the stored flag becomes false, so the next frame has
            // no previous pose to compare with and a lasting move is accepted then.
            stylusFound = rms < kPoseResidualLimit && !(hadPrevious && jumped(previous, tip, maxDelta));
            toMatrix(R, tip, stylusPose.matrix);
            stylusPose.points = axisPoints(R, tip);
            stylusPose.values[0] = 3;
            stylusPose.values[1] = 2;
            stylusPose.values[2] = float(rms * 1000.0);
            stylusPose.error = float(rms);
            stylusLengths = {cv::norm(world[0] - world[1]), cv::norm(world[1] - world[2]),
                             cv::norm(world[0] - world[2])};
        }
        // The other points of the pair, closest rays first.
        for (const Triangulated& t : inner) {
            // Each blob is used at most once here, so crossings of the same blob with worse
            // partners are left out. found = false and selection 0 tell these points from the real
            // markers.
            if (!used.free(t)) continue;
            used.take(t, true);
            Markers mk = makeMarker(t);
            mk.found = false;
            mk.selection = 0.0;
            stylusMarkers.push_back(mk);
        }
    }

    // Glasses: the five markers of the frame, from the outer pair.
    const std::vector<Triangulated> outer = triangulateCandidates(kGlassesPair[0], kGlassesPair[1], rays);
    // Has one entry per model marker from the start, so the index is the marker number whether or
    // not the marker was seen.
    std::vector<Markers> glassesMarkers(glassesModel.markers.size());
    objectPose glassesPose;
    bool glassesFound = false;
    std::vector<double> glassesLengths(3, 0.0);
    {
        ModelMatcher matcher(glassesModel.markers, outer, UsedBlobs(outer));
        matcher.run();
        if (matcher.bestCount >= kMinGlassesMarkers) {
            std::vector<cv::Vec3d> local, world;
            std::vector<MarkerSighting> sightings;
            for (size_t k = 0; k < glassesModel.markers.size(); ++k) {
                const int i = matcher.best[k];
                // With four of the five markers matched, one entry is -1. The three lists skip it
                // together and so stay parallel.
                if (i < 0) continue;
                const Triangulated& seen = outer[size_t(i)];
                local.push_back(glassesModel.markers[k]);
                world.push_back(seen.point);
                const BlobResult& ba = blobs[size_t(seen.cameraA)][size_t(seen.blobA)];
                const BlobResult& bb = blobs[size_t(seen.cameraB)][size_t(seen.blobB)];
                sightings.push_back({glassesModel.markers[k], {ba.x, ba.y}, {bb.x, bb.y}});
                glassesMarkers[k] = makeMarker(seen);
                glassesMarkers[k].selection = 1.0;
                markBlobs(seen, 1, int(k));
            }
            cv::Matx33d R;
            cv::Vec3d t;
            // This RMS belongs to the fit of the triangulated points. The refinement that follows
            // changes R and t but not this value, which decides on the pose and is reported with
            // it.
            const double rms = fitRigid(local, world, R, t);
            refineByReprojection(sightings, models[size_t(kGlassesPair[0])], models[size_t(kGlassesPair[1])], R,
                                 t);
            objectPose previous;
            bool hadPrevious;
            {
                std::lock_guard<std::mutex> l(m_resultsMutex);
                previous = m_results->glassesPose;
                hadPrevious = m_results->glassesFound;
            }
            // As for the stylus, a jump or a poor fit costs this frame, and the frame after it is
            // not compared.
            glassesFound = rms < kPoseResidualLimit && !(hadPrevious && jumped(previous, t, maxDelta));
            toMatrix(R, t, glassesPose.matrix);
            glassesPose.points = axisPoints(R, t);
            glassesPose.values[0] = float(matcher.bestCount);
            glassesPose.values[1] = 2;
            glassesPose.values[2] = float(rms * 1000.0);
            glassesPose.error = float(rms);
            for (size_t k = 0; k < glassesMarkers.size(); ++k)
                if (matcher.best[k] < 0) glassesMarkers[k].position = cv::Point3d(R * glassesModel.markers[k] + t);
            auto distance = [&](int a, int b) {
                return cv::norm(glassesMarkers[size_t(a)].position - glassesMarkers[size_t(b)].position);
            };
            // Runs after unseen markers were given the position the pose predicts, so a length can
            // rest on such a position. The pairs are 0-1, 0-2 and 1-2, while the stylus lengths
            // are in the order 0-1, 1-2 and 0-2.
            glassesLengths = {distance(0, 1), distance(0, 2), distance(1, 2)};
        }
    }
    const double frameMs = acq->GetLastFrameTimeMs();
    stylusPose.timeMs = glassesPose.timeMs = frameMs;
    // A float holds whole numbers exactly up to 2^24, so the group number is cut to 24 bits. It
    // starts again at 0 after 16777215.
    stylusPose.extra = glassesPose.extra = float(group & 0xFFFFFF);

    // Per-camera outputs: blobs, glasses search region, stationary blobs.
    std::array<std::vector<BlobResult>, 4> glassesBlobs;
    std::array<int, 4> perCamera{};
    // everyCamera begins false without cameras, since the loop would otherwise never clear it. A
    // camera without a model is skipped and does not count against it.
    bool anyBlob = false, everyCamera = n > 0;
    const bool blanking = m_blanking.load();
    for (int j = 0; j < n; ++j) {
        ImageProcessing* ip = m_cameras[size_t(j)].get();
        if (!ip) continue;
        float roi[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
        for (const BlobResult& b : blobs[size_t(j)]) {
            // Leaves out the stylus blobs. Blobs of no marker are passed on as glasses candidates
            // too, but just the matched ones, which are valid, shape the region.
            if (b.target == 0) continue;
            BlobResult g = b;
            g.target = 1;
            glassesBlobs[size_t(j)].push_back(g);
            if (g.valid) {
                ++perCamera[size_t(j)];
                minX = std::min(minX, g.x);
                minY = std::min(minY, g.y);
                maxX = std::max(maxX, g.x);
                maxY = std::max(maxY, g.y);
            }
        }
        if (perCamera[size_t(j)] > 0) {
            // Matched blobs from x = 100 to 200 give a region from 70 to 230. It is not cut to the
            // image, so it can begin below zero.
            constexpr float margin = 30.f;
            const float xs[4] = {minX - margin, maxX + margin, maxX + margin, minX - margin};
            const float ys[4] = {minY - margin, minY - margin, maxY + margin, maxY + margin};
            std::copy(xs, xs + 4, roi);
            std::copy(ys, ys + 4, roi + 4);
        }
        anyBlob = anyBlob || !blobs[size_t(j)].empty();
        everyCamera = everyCamera && !blobs[size_t(j)].empty();
        // Held until the end of this camera's turn, since the stillness lists below are guarded by
        // the same lock.
        std::lock_guard<std::mutex> l(ip->m_dataMutex);
        ip->m_blobs = blobs[size_t(j)];
        std::copy(roi, roi + 8, ip->m_roi);
        if (!blanking) {
            ip->m_stationary.clear();
            ip->m_stillCandidates.clear();
            continue;
        }
        // A blob of no marker that stays within a pixel for many frames.
        std::vector<std::pair<cv::Point2f, int>> next;
        // Blobs carry no identity between frames, so a blob takes over the count of an earlier one
        // within kStillPixels and adds one. next replaces the old list, so a blob that is missing
        // for a single frame starts again at 1.
        for (const BlobResult& b : blobs[size_t(j)]) {
            if (b.target >= 0) continue;
            const cv::Point2f p(b.x, b.y);
            int count = 1;
            for (const auto& [q, c] : ip->m_stillCandidates)
                if (cv::norm(p - q) <= kStillPixels) count = c + 1;
            next.emplace_back(p, count);
        }
        ip->m_stillCandidates = next;
        ip->m_stationary.clear();
        for (const auto& [p, c] : next)
            if (c >= kStillFrames) ip->m_stationary.push_back(p);
    }

    {
        std::lock_guard<std::mutex> l(m_resultsMutex);
        Results& r = *m_results;
        // Tested before counting, so a period covers frames 1 to 1000 and frame 1001 opens the
        // next one.
        if (r.periodFrames >= kPeriodFrames) {
            r.period = SystemTrackedStatistics{};
            r.periodFrames = 0;
        }
        ++r.periodFrames;
        const bool tracked = glassesFound || stylusFound;
        const int flags[6] = {tracked, !tracked, glassesFound, stylusFound, anyBlob, everyCamera};
        // The flags add 0 or 1 to each counter. After three tracked frames and one without a
        // target, the totals of the first two are 3 and 1, while the period's runs are 0 and 1.
        for (int c = 0; c < 6; ++c) {
            r.period.counters[size_t(c)] += flags[c];
            r.total.counters[size_t(c)] += flags[c];
        }
        // The first two count the current run of frames with and without a
        // tracked target.
        r.period.counters[tracked ? 1 : 0] = 0;
        // Holds the ray gaps of the latest frame and not of the whole period. Leftover points have
        // selection 0 and do not enter.
        r.period.reals.clear();
        for (const Markers& m : stylusMarkers)
            if (m.selection > 0) r.period.reals.push_back(m.residualMm);
        r.total.reals = r.period.reals;
        r.period.perCamera = r.total.perCamera = perCamera;
        r.stylusPose = stylusPose;
        r.glassesPose = glassesPose;
        r.stylusFound = stylusFound;
        r.glassesFound = glassesFound;
        r.stylusMarkers = std::move(stylusMarkers);
        r.glassesMarkers = std::move(glassesMarkers);
        r.glassesBlobs = std::move(glassesBlobs);
        r.glassesLengths = glassesLengths;
        r.stylusLengths = stylusLengths;
    }

    return finish();
}

// The pose is copied even when the result is false. It can then be a rejected or an empty one, so
// the caller has to go by the return value.
bool SceneProcessing::GetStylusPose(objectPose& pose) const {
    std::lock_guard<std::mutex> l(m_resultsMutex);
    pose = m_results->stylusPose;
    return m_results->stylusFound;
}

bool SceneProcessing::GetGlassesPose(objectPose& pose) const {
    std::lock_guard<std::mutex> l(m_resultsMutex);
    pose = m_results->glassesPose;
    return m_results->glassesFound;
}

bool SceneProcessing::GetGlassesPoseFound() const {
    std::lock_guard<std::mutex> l(m_resultsMutex);
    return m_results->glassesFound;
}

// The verification target is the glasses, measured while in verification mode.
bool SceneProcessing::GetVerificationPose(objectPose& pose) const {
    std::lock_guard<std::mutex> l(m_resultsMutex);
    pose = m_results->glassesPose;
    return m_mode.load() == ActiveModeVerification && m_results->glassesFound;
}

bool SceneProcessing::GetVerificationPoseFound() const {
    std::lock_guard<std::mutex> l(m_resultsMutex);
    return m_mode.load() == ActiveModeVerification && m_results->glassesFound;
}

std::vector<Markers> SceneProcessing::GetStylusMarkers() const {
    std::lock_guard<std::mutex> l(m_resultsMutex);
    return m_results->stylusMarkers;
}

std::vector<Markers> SceneProcessing::GetGlassesMarkers() const {
    std::lock_guard<std::mutex> l(m_resultsMutex);
    return m_results->glassesMarkers;
}

std::vector<Markers> SceneProcessing::GetVerificationMarkers() const {
    // The mode is tested before the results are locked, and the lock is taken inside
    // GetGlassesMarkers, which could not be called with it held.
    if (m_mode.load() != ActiveModeVerification) return {};
    return GetGlassesMarkers();
}

std::vector<BlobResult> SceneProcessing::GetGlassesBlobsPerCamera(int index) const {
    // Four lists exist whatever the number of cameras, so an index without a camera gives an empty
    // list.
    if (index < 0 || index > 3) return {};
    std::lock_guard<std::mutex> l(m_resultsMutex);
    return m_results->glassesBlobs[size_t(index)];
}

SystemTrackedStatistics SceneProcessing::GetTrackedStatistics() const {
    std::lock_guard<std::mutex> l(m_resultsMutex);
    return m_results->period;
}

SystemTrackedStatistics SceneProcessing::GetSystemTrackedStats() const {
    std::lock_guard<std::mutex> l(m_resultsMutex);
    return m_results->total;
}

bool SceneProcessing::GetCameraPose(int index, float matrix[16], cv::Point3d& centre) const {
    ImageProcessing* ip = GetImageProcessing(index);
    if (!ip) return false;
    const scene::CameraModel m = ip->Model();
    // The transposed rotation together with the camera centre forms the pose of the camera in the
    // world, the inverse of the mapping used for projecting.
    const cv::Matx33d Rt = m.R.t();
    const cv::Vec3d c = m.center();
    toMatrix(Rt, c, matrix);
    centre = cv::Point3d(c);
    return true;
}

void SceneProcessing::GetVerificationLengthsMeters(std::vector<double>& glasses, std::vector<double>& stylus) const {
    std::lock_guard<std::mutex> l(m_resultsMutex);
    glasses = m_results->glassesLengths;
    stylus = m_results->stylusLengths;
}

void SceneProcessing::GetGlassesBlobCriteria(double out[3]) const {
    std::lock_guard<std::mutex> l(m_settingsMutex);
    std::copy(m_glassesCriteria, m_glassesCriteria + 3, out);
}
// Takes three values in the order that passes reads them: smallest area, largest area, largest
// aspect.
void SceneProcessing::SetGlassesBlobCriteria(const double in[3]) {
    std::lock_guard<std::mutex> l(m_settingsMutex);
    std::copy(in, in + 3, m_glassesCriteria);
}
void SceneProcessing::GetStylusBlobCriteria(double out[3]) const {
    std::lock_guard<std::mutex> l(m_settingsMutex);
    std::copy(m_stylusCriteria, m_stylusCriteria + 3, out);
}
void SceneProcessing::SetStylusBlobCriteria(const double in[3]) {
    std::lock_guard<std::mutex> l(m_settingsMutex);
    std::copy(in, in + 3, m_stylusCriteria);
}
void SceneProcessing::GetMaxDeltaPositionMm(int out[3]) const {
    std::lock_guard<std::mutex> l(m_settingsMutex);
    std::copy(m_maxDelta, m_maxDelta + 3, out);
}
// Millimetres per axis. Zero or less turns the jump check off for that axis.
void SceneProcessing::SetMaxDeltaPositionMm(const int in[3]) {
    std::lock_guard<std::mutex> l(m_settingsMutex);
    std::copy(in, in + 3, m_maxDelta);
}
void SceneProcessing::GetStylusPrediction3D(bool& valid, float points[6]) const {
    std::lock_guard<std::mutex> l(m_settingsMutex);
    valid = m_predictionValid;
    std::copy(m_prediction, m_prediction + 6, points);
}
// The flag and the six values are stored under one lock, so a reader never gets a flag with the
// points of another call.
void SceneProcessing::SetStylusPrediction3D(bool valid, const float points[6]) {
    std::lock_guard<std::mutex> l(m_settingsMutex);
    m_predictionValid = valid;
    std::copy(points, points + 6, m_prediction);
}
DistortionGutter SceneProcessing::GetDistortionGutter() const {
    std::lock_guard<std::mutex> l(m_settingsMutex);
    return m_gutter;
}
void SceneProcessing::SetDistortionGutter(const DistortionGutter& gutter) {
    std::lock_guard<std::mutex> l(m_settingsMutex);
    m_gutter = gutter;
}
// Waits for a mode callback in progress on another thread, as both use m_callbackMutex.
void SceneProcessing::SetICalibrationTimeRemaining(ICalibrationTimeRemaining* callback) {
    std::lock_guard<std::recursive_mutex> l(m_callbackMutex);
    m_timeRemaining = callback;
}
void SceneProcessing::SetIModeChanged(IModeChanged* callback) {
    std::lock_guard<std::recursive_mutex> l(m_callbackMutex);
    m_modeChanged = callback;
}

std::string SceneProcessing::GetVelmoraSerialNumber() const {
    std::lock_guard<std::mutex> l(m_paramsMutex);
    return m_params.VelmoraSerialNumber();
}
// Changes the parameters in memory. They reach a file through SaveCompleteCameraParams.
void SceneProcessing::SetVelmoraSerialNumber(const std::string& serial) {
    std::lock_guard<std::mutex> l(m_paramsMutex);
    m_params.VelmoraSerialNumber() = serial;
}

bool SceneProcessing::SaveCompleteCameraParams(const std::string& path) const {
    // Saves a copy, so the parameter lock is not held while the file is written.
    return GetCompleteRuntimeParams().Save(path);
}

bool SceneProcessing::LoadCompleteCameraParams(const std::string& path) {
    // Loads into a copy, so a file that cannot be read leaves the current parameters as they are.
    CompleteRuntimeParams p = GetCompleteRuntimeParams();
    if (!p.Load(path)) return false;
    {
        // Holds off ProcessFrame, so that no frame is computed with some cameras on the old models
        // and some on the new.
        std::lock_guard<std::mutex> pl(m_processMutex);
        for (int j = 0; j < m_cameraCount.load(); ++j) {
            ImageProcessing* ip = m_cameras[size_t(j)].get();
            ImageAcquisition* acq = m_acquisition.load();
            if (!ip || !acq) continue;
            // Matched by serial number alone, without the fallback to the index that Initialize
            // has. A connected camera that the file does not name keeps its model.
            const scene::CameraModel* model = p.Rig().bySerial(acq->GetCameraSerialNumber(j));
            if (model) ip->setModel(*model);
        }
        applyParams(p);
    }
    // Called after the process lock is released, because the mode callback runs inside and could
    // otherwise block on that lock.
    if (m_runtimeReady.load()) ChangeMode(firstUnsolvedMode());
    return true;
}

// Writes one PNG per camera, named after the camera index, and returns true when at least one was
// written. The folder has to exist, as it is not created here.
bool SceneProcessing::SaveImageSet(const char* folder, const char* name, int flag) {
    if (!folder || !name) return false;
    bool any = false;
    for (int j = 0; j < m_cameraCount.load(); ++j) {
        ImageProcessing* ip = m_cameras[size_t(j)].get();
        if (!ip) continue;
        cv::Mat copy;
        {
            // The lock covers the copy and not the slow encoding and writing, so the worker is not
            // held up for long.
            ImageProcessing::AutoLock lock(*ip, 0);
            ip->m_raw.copyTo(copy);
        }
        // m_raw is empty when no frame has been kept for display. The image is then read from the
        // acquisition into a buffer of its own, and used if it has 8 bits per pixel.
        if (copy.empty()) {
            ImageAcquisition* acq = m_acquisition.load();
            Image image;
            if (acq && readImage(acq, j, image) && !image.empty() && image.bitsPerPixel == 8)
                cv::Mat(image.height, image.width, CV_8UC1, image.pixels, size_t(image.step)).copyTo(copy);
            freeImage(image);
        }
        if (copy.empty()) continue;
        // With flag 6 a grey image is written with one channel, with other values it becomes three
        // equal channels.
        if (flag != 6 && copy.channels() == 1) cv::cvtColor(copy, copy, cv::COLOR_GRAY2BGR);
        const std::string path = std::string(folder) + "/" + name + "_" + std::to_string(j) + ".png";
        try {
            // imwrite comes first in the expression: the other way round, one success would skip
            // the writing for all later cameras.
            any = cv::imwrite(path, copy) || any;
        } catch (const cv::Exception&) {
        }
    }
    return any;
}

}  // namespace Trevane
