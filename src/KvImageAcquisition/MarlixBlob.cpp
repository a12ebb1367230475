/*
 * Turns a camera library object into a blob record that no longer depends on the frame, and moves
 * such records through text streams. The constructor flattens the object's runs into one closed
 * polygon. The two stream operators must keep the same field order, because the text carries no
 * names.
 */
#include "KvImageAcquisition/MarlixBlob.h"

#include "Platform/Camera/CameraLibrary.h"

MarlixBlob::MarlixBlob(kivora::platform::CameraLibrary::cObject& object)
    : left(object.Left()), right(object.Right()), top(object.Top()), bottom(object.Bottom()),
      area(object.Area()), radius(object.Radius()), aspect(object.Aspect()),
      roundness(object.Roundness()), width(object.Width()), height(object.Height()), x(object.X()),
      y(object.Y()), x2(object.X()), y2(object.Y()) {
    try {
        for (const auto* s = object.Segments(); s; s = s->Next()) {
            outline.push_back({s->StartX(), s->StartY()});
            // A run from 3 to 7 on row 5 adds (3,5) and (7,5); a one-column run adds its start
            // alone.
            if (s->Length() != 0 && s->StartX() != s->StopX()) outline.push_back({s->StopX(), s->StartY()});
        }
    } catch (...) {
        // A broken run list ends the walk; the points gathered so far stay.
    }
    if (!outline.empty()) outline.push_back(outline.front());
}

std::ostream& operator<<(std::ostream& out, const MarlixBlob& b) {
    out << b.left << ' ' << b.right << ' ' << b.top << ' ' << b.bottom << ' ' << b.area << ' '
        << b.radius << ' ' << b.aspect << ' ' << b.roundness << ' ' << b.width << ' ' << b.height << ' '
        << b.x << ' ' << b.y << ' ' << b.x2 << ' ' << b.y2 << ' ';
    for (float e : b.extra) out << e << ' ';
    out << b.marked << ' ';
    return out;
}

// The outline stays as it was, so a reused record keeps its old polygon.
std::istream& operator>>(std::istream& in, MarlixBlob& b) {
    in >> b.left >> b.right >> b.top >> b.bottom >> b.area >> b.radius >> b.aspect >> b.roundness >>
        b.width >> b.height >> b.x >> b.y >> b.x2 >> b.y2;
    for (float& e : b.extra) in >> e;
    in >> b.marked;
    return in;
}
