// Release of records built from texts, arrays and maps.
//
// The rule every such record follows when it is released: its members go in the reverse order of
// their declaration (what C++ destruction does for members); an array releases its elements from
// the last to the first, its count lowered before each, so that the array is consistent at every
// step, and then its heap block; a map releases its nodes in post-order, each node its value's
// owned parts before its key (CSortedMap::clear); the record's own memory goes last.
//
// CArray already releases owned elements this way through their destructors. The helpers below
// cover arrays whose elements are released by something other than their destructor: a record's
// own release operation, or the C runtime's delete for blocks of its heap.
#pragma once

#include "Core/CArray.h"

namespace mqd {

// Releases every element through `release` (null elements skipped), from the last to the first
// with the count lowered before each call, then frees the array's heap block.
template <class T, int N, class Release>
void releaseOwnedArray(CArray<T*, N, false>& array, Release release) {
    while (array.count() > 0) {
        T* element = array.detachAt(array.count() - 1);
        if (element != nullptr) release(element);
    }
    array = CArray<T*, N, false>();
}

// An array of blocks from the C runtime's heap: each released with delete, last first.
template <class T, int N> void releaseCHeapBlockArray(CArray<T*, N, false>& array) {
    releaseOwnedArray(array, [](T* block) { delete block; });
}

} // namespace mqd
