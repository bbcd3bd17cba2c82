#pragma once

#include <QString>

namespace tv::test {

// The build hands the tests its paths relative to the build tree's root, so that a compile that
// carries one is the same in every clone and ccache keeps it. This resolves one: `relative` under
// the root of the tree this program was built in (the nearest folder above the program holding
// CMakeCache.txt). An absolute path comes back as it is.
QString buildTreePath(const char* relative);

}  // namespace tv::test
