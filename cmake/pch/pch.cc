// The unit that carries the tree's precompiled common headers (see
// cmake/Nerith.cmake, nerith_pch).
