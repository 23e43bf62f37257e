// Writing pictures for devices that save images.
#pragma once

#include <string>

namespace tamrix {
namespace detail {

// Writes `width` x `height` 8-bit grey pixels (row after row) to `filename`: PNG for a name
// ending in .png, JPEG at `quality` for .jpg or .jpeg, in any case. The name is taken under
// `directory` (empty: the working directory), and refused when it resolves outside it, through
// "..", a symlink, or an absolute name elsewhere: names come from remote clients. The picture
// goes to a new file beside the target, which is then renamed over it, so the target is either
// whole or as it was. Returns 0, or -1 for a name refused, a quality outside 1..100, or a write
// that failed (nothing is left behind then).
int writeGreyImage(const std::string& directory, const std::string& filename, int quality,
                   int width, int height, const unsigned char* pixels);

}  // namespace detail
}  // namespace tamrix
