// The values of one parameter for every channel group, with the parameter's format, the items of
// string and raw values and the default row that fills elements a change skips over. A plain
// value type; its owner guards it.
#pragma once

#include <cstdint>
#include <cstring>

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamFormat.h"
#include "Core/CArray.h"

namespace mqd {

class CAudioParamInfo;
class CError;
class CInputStream;
class COutputStream;

class CAudioParamStorage {
public:
    static constexpr int32_t kVersion = 1;
    // Limits that keep a damaged or hostile change from allocating without bound: changes that
    // address a group or an element beyond them are dropped.
    static constexpr int32_t kMaxGroups = 9999;
    static constexpr int32_t kMaxElements = 1 << 22;
    // What one group may cost once a change is applied: values count one each (so the element
    // size counts), and an element of string or raw values counts kItemCost for its item.
    static constexpr int64_t kMaxGroupCost = 1 << 22;
    static constexpr int64_t kItemCost = 64;
    // The cost of a group of that many elements in a format.
    static int64_t groupCost(const CAudioParamFormat& format, int64_t elements) {
        const int64_t es = format.elementSize > 0 ? format.elementSize : 1;
        return format.holdsItems() ? elements * kItemCost : elements * es;
    }

    // One group: its values element by element and the number of elements it holds.
    struct Group {
        double* values;
        int32_t elementCount;
        int32_t capacity; // doubles the values block holds
    };

    CAudioParamStorage() = default;
    ~CAudioParamStorage();
    CAudioParamStorage(const CAudioParamStorage&) = delete;
    CAudioParamStorage& operator=(const CAudioParamStorage&) = delete;

    // Empties the storage and takes the format; the storage is set from then on.
    void setFormat(const CAudioParamFormat& format);
    // Frees every group, every item and the default row; format and the set flag stay.
    void clear();
    void setGroupCount(int32_t n);
    // Rebuilds the storage from a definition: format, default row and default values of every
    // group (group -1) or of one group, of every element (element -1) or up to one element.
    void setup(const CAudioParamInfo& info, int32_t group, int32_t element);
    // Replaces the default row; string and raw ids are copied as items out of `data`. A listener
    // taken back after a pause sets the row it already holds: numbers equal bit for bit to the
    // last ones are left in place (inline, as the audio thread takes back dozens at a switch).
    void setDefaultRow(const double* row, int32_t count, const CAudioParamData* data) {
        if (!m_format.holdsItems() && row != nullptr && count > 0 && count == m_defaultRow.count()) {
            const double* held = m_defaultRow.data();
            int32_t i = 0;
            while (i < count && std::memcmp(&held[i], &row[i], sizeof(double)) == 0)
                i++;
            if (i == count) return;
        }
        replaceDefaultRow(row, count, data);
    }
    // Writes a change; a change of another format, or one that cannot be applied, is dropped.
    // Returns whether it was applied. The common case on the audio thread (a program switch writes
    // hundreds of changes in one block) is inline: numbers written over elements the group
    // already holds, within the limits; everything else takes the general path.
    bool applyChange(const CAudioParamChange& change) {
        const int32_t g = change.group;
        const int32_t es = m_format.elementSize;
        if (g >= 0 && g < m_groups.count() && g < kMaxGroups && m_isSet && es > 0 && !m_format.holdsItems() &&
            change.startElement >= 0 && change.elementCount > 0 && change.values != nullptr &&
            change.format == m_format) {
            Group& grp = m_groups[g];
            const int64_t e = int64_t(change.startElement) + change.elementCount;
            if (e <= grp.elementCount && e <= kMaxElements && e * es <= kMaxGroupCost) {
                if (change.truncate) grp.elementCount = int32_t(e);
                double* to = grp.values + int64_t(change.startElement) * es;
                const int64_t n = int64_t(change.elementCount) * es;
                if (n == 1)
                    *to = *change.values;
                else
                    std::memcpy(to, change.values, sizeof(double) * size_t(n));
                return true;
            }
        }
        return applyChangeGeneral(change);
    }
    // Limits every component to the record's bounds for it (taken in either order).
    void clamp(const CAudioParamInfo& info);

    // Stored form, version 1, of all groups (group -1) or of one group.
    CError* save(COutputStream& stream, int32_t group) const;
    // Reads a stored form; the format must be set. On failure the storage is unchanged.
    CError* load(CInputStream& stream);

    // With `on`, a change that writes string or raw values over elements that hold items of the
    // same type copies the content into those items and keeps their ids, instead of replacing
    // them by new items: writing texts again then makes nothing once their room suffices. For
    // storages whose readers take the content, not the ids, as the value (the audio side's copy).
    void setReplacesItemsInPlace(bool on) { m_itemsInPlace = on; }

    // Deep copy of another storage (format, groups, items with their ids, default row).
    void assign(const CAudioParamStorage& other);
    // Writes the groups [first, last) of a storage of the same numeric format into this one, as
    // applying a change that writes each group whole from its first element would: the groups
    // before `first` that this storage lacks come empty, and each written group holds exactly the
    // other's elements. For a storage just set to that format (a new binding taking a parameter's
    // values), where applying the changes one by one would grow each group from nothing.
    void copyGroupsFrom(const CAudioParamStorage& other, int32_t first, int32_t last);
    void swap(CAudioParamStorage& other);

    // --- Reading --------------------------------------------------------------------------
    const CAudioParamFormat& format() const { return m_format; }
    bool isSet() const { return m_isSet; }
    int32_t groupCount() const { return m_groups.count(); }
    int32_t elementCount(int32_t group) const {
        return group >= 0 && group < m_groups.count() ? m_groups[group].elementCount : 0;
    }
    const double* groupValues(int32_t group) const {
        return group >= 0 && group < m_groups.count() ? m_groups[group].values : nullptr;
    }
    const CArray<double, 16>& defaultRow() const { return m_defaultRow; }
    int32_t defaultElementCount() const {
        return m_format.elementSize > 0 ? m_defaultRow.count() / m_format.elementSize : 0;
    }
    const CAudioParamData& data() const { return m_data; }
    CAudioParamData& data() { return m_data; }
    // Whether any group or the default row holds values.
    bool hasData() const;
    // Component c of an element: the stored value, else the default row's value of that element,
    // else of its element 0, else 0.
    double value(int32_t group, int32_t element, int32_t component = 0) const;
    // The default row's component c of an element (element 0 beyond the row), or 0.
    double defaultValue(int32_t element, int32_t component = 0) const;

private:
    bool applyChangeGeneral(const CAudioParamChange& change);
    void replaceDefaultRow(const double* row, int32_t count, const CAudioParamData* data);
    void freeGroups();
    // Makes room for `doubles` values in the group, keeping its contents.
    void reserveGroup(Group& g, int64_t doubles);
    // Removes the items of elements [from, to) of a group (string and raw storages).
    void eraseItems(const Group& g, int32_t from, int32_t to);
    // An item copied out of a source store for a fill or write; an empty item of the storage's
    // type when the source lacks it.
    int32_t copyInItem(const CAudioParamData& source, double value);
    bool changeItemsExist(const CAudioParamChange& change) const;

    // What a reading of a value (and a change written over held elements) reads comes first, in
    // a cache line or two: the format, the set flag, the groups' list with its first groups.
    CAudioParamFormat m_format;
    bool m_isSet = false;
    bool m_itemsInPlace = false;
    CArray<Group, 4> m_groups;
    CAudioParamData m_data;
    // In place: items no element refers to any more, kept for the next ones written.
    CArray<int32_t, 4> m_retiredItems;
    CArray<double, 16> m_defaultRow;
};

} // namespace mqd
