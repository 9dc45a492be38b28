// CTabGroup: the key-focus order of views that take the focus in turn with Tab and Shift+Tab. A
// group is a value list below the root view of its members' window, named
// "tab-group-value-list-" followed by the group name with every "." written "--"; its values are
// the members' full names in the order in which they joined. The text views join their group at
// set-up and leave it when detached; Tab moves the key focus to the next shown and enabled member
// (Shift+Tab to the previous one), wrapping at the ends, by asking the window with
// "change-key-focus". A member that edits through a temporary edit box opens its box instead.
#pragma once

#include "Core/CString.h"

namespace mqd {

class CAttrMap;
class CError;
class CValueList;
class CView;

// A tab-group member that edits in a temporary edit box: Tab onto it opens the box (which then
// asks for the key focus itself) instead of focusing the member.
class CTabEditBoxMember {
public:
    virtual ~CTabEditBoxMember() = default;
    virtual bool editsInEditBox() const = 0;
    // Opens the edit box over the first paragraph.
    virtual CError* beginTabEdit() = 0;
};

class CTabGroup {
public:
    // The Tab key's code.
    static constexpr int32_t kTabKey = 0x7F05;

    // The list's path relative to the root view (".tab-group-value-list-a--b" for "a.b"); empty
    // for an empty group name.
    static CString listPath(const CString& group);
    // The group list at that path below the view's root view, or null.
    static CValueList* findList(CView* view, const CString& path);
    // Appends the view's full name to the list at `path` (nothing for an empty path), creating the
    // list below the root view from the tag or template `listTag` when it is missing.
    static CError* join(CView* view, const CString& path, const CString& listTag);
    // Removes the first entry equal to the view's full name; errors go to the debug log.
    static void leave(CView* view, const CString& path);

    // The member that takes the focus on Tab from `view` (backwards for Shift+Tab), or null when
    // the key does nothing. `view` is a member, or a temporary edit box whose "temp-editbox-owner"
    // names the member it stands for. Hidden and disabled members are passed over, and so are the
    // owner and the view itself.
    static CView* nextMember(CView* view, bool isBackwards);
    // Tab or Shift+Tab in `view`: the next member gets the key focus (or opens its edit box).
    static CError* moveFocus(CView* view, bool isBackwards);
    // Runs "change-key-focus" on the view's window with "key-focus-view" = name (empty: none) and
    // "is-tab"; nothing without a window.
    static CError* changeKeyFocus(CView* view, const CString& name, bool isTab);
};

} // namespace mqd
