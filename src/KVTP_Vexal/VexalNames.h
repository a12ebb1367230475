// Small helpers of the SDK tracker plug-in: bounded name copies and the
// pose order conversion.
#pragma once

namespace vexalplugin {

// Returned by copyName when the name had to be cut (or nothing could be
// copied): the truncation status of a bounded string copy.
constexpr int kNameTruncated = 80;

// Copies name into buffer, cut to size - 1 characters and always
// terminated: 0 when the whole name fitted, kNameTruncated otherwise. A
// null buffer or a size below 1 copies nothing.
int copyName(char* buffer, int size, const char* name);

// The system client hands poses over in the transposed order of the core's
// matrices: out[4i + j] = in[4j + i].
void transposePose(const float (&in)[16], float (&out)[16]);

} // namespace vexalplugin
