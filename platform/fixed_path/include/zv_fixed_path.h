// Folders fixed when the tree is built (the HAL folder, the vendor and data
// roots of Android's fixed paths), as the object that uses one finds it where
// it runs. A test build keeps them inside its build tree (cmake/zv.cmake); an
// installed copy of the object must not reach back into the build tree, so it
// finds them in the installed tree, relative to the folder it runs from
// (cmake/zv_install.cmake installs them there).
#pragma once

#include <string>

namespace zv {

// `fixed` (the folder set at build time) for an object that runs from inside
// the build tree, and wherever it runs when `installed` is empty or null (a
// folder fixed outside the build tree, such as "/data" on a device). An
// installed copy gets the folder it runs from joined with `installed`, a
// path relative to that folder ("." for the folder itself, "../data").
// `anchor` is an address inside the object (shared library or program): a
// function or variable of its own. The folder of the object this function is
// linked into is resolved when the object is loaded, so a later change of
// the working folder does not move it. An object whose folder cannot be
// resolved gets "" (callers then open nothing), never the build tree's
// folder: it may be an installed copy.
std::string FixedPath(const void* anchor, const char* fixed, const char* installed);

}  // namespace zv
