// The side of an undo record that a parameter feeds: the values of a group before and after a
// change. The undo history's records implement it.
#pragma once

#include <cstdint>

namespace mqd {

class CAudioParamStorage;
class CString;

class CAudioParamUndoCapture {
public:
    // Flags of a captured group.
    static constexpr uint32_t kGroupNew = 1;  // the group did not exist before
    static constexpr uint32_t kGroupGone = 2; // the group does not exist after

    virtual ~CAudioParamUndoCapture();
    // Group 9999 stands for every group at once.
    virtual void captureBefore(const CString& paramName, int32_t group, const CAudioParamStorage& values,
                               uint32_t flags) = 0;
    virtual void captureAfter(const CString& paramName, int32_t group, const CAudioParamStorage& values,
                              uint32_t flags) = 0;
};

} // namespace mqd
