/*
 * Keeps a parameter's values as one block of doubles per group; for string and raw formats the
 * doubles are ids of items in m_data. Changes enter through applyChange, and what its inline case
 * cannot take goes to applyChangeGeneral, which checks the whole change before it touches
 * anything, fills gaps from the default row and then writes. Reads fall back to the same default
 * row. A change to a single group is accepted only once a format is set, for instance by
 * setFormat, setup or an all-groups change. Loading works on a copy and swaps it in at the end.
 */
#include "Audio/Params/CAudioParamStorage.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamStreamIO.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace mqd {

CAudioParamStorage::~CAudioParamStorage() {
    freeGroups();
}

// Frees only the value blocks. The items the values refer to stay in m_data, so callers clear or
// replace that store themselves.
void CAudioParamStorage::freeGroups() {
    for (Group& g : m_groups)
        CBlockAllocator::free(g.values);
    m_groups.clear();
}

void CAudioParamStorage::setFormat(const CAudioParamFormat& format) {
    clear();
    m_format = format;
    m_isSet = true;
}

void CAudioParamStorage::clear() {
    freeGroups();
    m_data.clear();
    m_retiredItems.clear();
    m_defaultRow.clear();
}

bool CAudioParamStorage::hasData() const {
    if (m_defaultRow.count() > 0) return true;
    for (const Group& g : m_groups)
        if (g.elementCount > 0) return true;
    return false;
}

double CAudioParamStorage::defaultValue(int32_t element, int32_t component) const {
    const int32_t es = m_format.elementSize;
    if (es <= 0 || component < 0 || component >= es || m_defaultRow.count() < es) return 0.0;
    // With element size 2 and a row of 6 values there are 3 elements: element 2, component 1 reads
    // index 5, while element 5 lies beyond the row and reads index 1 of element 0.
    int32_t e = element >= 0 && element < defaultElementCount() ? element : 0;
    return m_defaultRow[e * es + component];
}

// A group that does not exist reads the default row. This is how an all-groups change, which
// creates group 0 alone, still shows in the other groups.
double CAudioParamStorage::value(int32_t group, int32_t element, int32_t component) const {
    const int32_t es = m_format.elementSize;
    if (group >= 0 && group < m_groups.count() && element >= 0 && element < m_groups[group].elementCount &&
        component >= 0 && component < es)
        return m_groups[group].values[int64_t(element) * es + component];
    return defaultValue(element, component);
}

// Blocks only grow, and to exactly the size asked for. The element count is left alone, so the
// caller has to fill the new room and raise the count itself.
void CAudioParamStorage::reserveGroup(Group& g, int64_t doubles) {
    if (doubles <= g.capacity) return;
    g.values =
        static_cast<double*>(CBlockAllocator::reallocate(g.values, uint64_t(doubles) * sizeof(double)));
    g.capacity = int32_t(doubles);
}

// Must run while the block still holds the old ids, that is before the values are overwritten or
// freed. The element count is the caller's to change.
void CAudioParamStorage::eraseItems(const Group& g, int32_t from, int32_t to) {
    if (!m_format.holdsItems()) return;
    const int32_t es = m_format.elementSize;
    for (int32_t e = from; e < to && e < g.elementCount; e++) {
        const int32_t id = paramItemId(g.values[int64_t(e) * es]);
        // In place, the items of elements cut off wait for the next elements written.
        if (m_itemsInPlace && m_data.hasItem(id))
            m_retiredItems.append(id);
        else
            m_data.eraseItem(id);
    }
}

// Tries retired items first, newest first: one that takes the content keeps its id and is
// returned, and one that refuses is erased. Only when none is left is a new item made. A copy
// result of 0 means the source has no such item, and an empty one then stands in, so that the
// element still has an item of its own.
int32_t CAudioParamStorage::copyInItem(const CAudioParamData& source, double value) {
    while (!m_retiredItems.isEmpty()) {
        const int32_t retired = m_retiredItems.last();
        m_retiredItems.removeAt(m_retiredItems.count() - 1);
        if (m_data.replaceItem(retired, source, paramItemId(value))) return retired;
        m_data.eraseItem(retired);
    }
    int32_t id = m_data.copyItem(source, paramItemId(value));
    if (id != 0) return id;
    return m_format.dataType == CAudioParamFormat::kString ? m_data.addString(CString::emptyString)
                                                           : m_data.addEmptyRaw();
}

// Cuts groups from the end or adds empty ones without a block; the groups that remain keep their
// values. A negative count is taken as 0.
void CAudioParamStorage::setGroupCount(int32_t n) {
    if (n < 0) n = 0;
    if (n == m_groups.count()) return;
    while (m_groups.count() > n) {
        Group& g = m_groups.last();
        // The items go first, because their ids are read from the block freed next.
        eraseItems(g, 0, g.elementCount);
        CBlockAllocator::free(g.values);
        m_groups.removeAt(m_groups.count() - 1);
    }
    m_groups.reserve(n);
    while (m_groups.count() < n)
        m_groups.append(Group{nullptr, 0, 0});
}

void CAudioParamStorage::replaceDefaultRow(const double* row, int32_t count, const CAudioParamData* data) {
    m_defaultRow.clear();
    if (count <= 0 || row == nullptr) return;
    m_defaultRow.reserve(count);
    for (int32_t i = 0; i < count; i++) {
        // Ids mean something only within their own store, so each is exchanged for the id of a
        // copy in m_data. With no source store, the lookup of id 0 is meant to find nothing and
        // leave an empty item.
        if (m_format.holdsItems())
            m_defaultRow.append(double(data ? copyInItem(*data, row[i]) : copyInItem(m_data, 0.0)));
        else
            m_defaultRow.append(row[i]);
    }
}

void CAudioParamStorage::setup(const CAudioParamInfo& info, int32_t group, int32_t element) {
    clear();
    m_format = info.m_format;
    m_isSet = true;
    // Row 0 serves twice: as the default row here and as the values of group 0 in the loop. The
    // default row is set before the groups are written.
    if (const CAudioParamInfo::Row* r0 = info.row(0)) setDefaultRow(r0->data(), r0->count(), &info.m_data);
    CAudioParamChange change;
    change.startElement = 0;
    change.truncate = true;
    change.format = m_format;
    change.data = &info.m_data;
    const int32_t es = m_format.elementSize > 0 ? m_format.elementSize : 1;
    for (int32_t i = 0; i < info.rowCount(); i++) {
        // With group 3 chosen, only row 3 is applied; applying it also creates groups 0 to 2,
        // which stay empty and read from the default row.
        if (group != -1 && i != group) continue;
        const CAudioParamInfo::Row* r = info.row(i);
        int32_t n = r->count() / es;
        // The limit is an index, not a count: for element 2 a row of 5 elements is cut to 3, and a
        // row of 2 stays whole.
        if (element != -1 && n > element) n = element + 1;
        change.group = i;
        change.elementCount = n;
        change.values = r->data();
        applyChange(change);
    }
}

// Runs before anything is written, so a change with one missing item is dropped whole instead of
// being half applied. Numeric and empty changes refer to no items and pass.
bool CAudioParamStorage::changeItemsExist(const CAudioParamChange& change) const {
    if (!change.format.holdsItems() || change.elementCount <= 0) return true;
    if (change.data == nullptr) return false;
    for (int32_t i = 0; i < change.elementCount; i++)
        if (!change.data->hasItem(paramItemId(change.values[i]))) return false;
    return true;
}

bool CAudioParamStorage::applyChangeGeneral(const CAudioParamChange& change) {
    if (change.elementCount < 0 || change.startElement < 0 || change.group < 0) return false;
    if (change.elementCount > 0 && change.values == nullptr) return false;
    // The sum is formed in 64 bits, since a large start plus a large count could overflow 32 bits
    // and slip under the limit.
    if (int64_t(change.startElement) + change.elementCount > kMaxElements) return false;
    // The limit is 4194304. With element size 2, a change ending at element 3000000 costs 6000000
    // and is dropped; for strings at 64 each, 65536 elements are the most a group may have.
    if (groupCost(change.format, int64_t(change.startElement) + change.elementCount) > kMaxGroupCost)
        return false;
    int32_t g = change.group;
    // The common case on the audio thread (a program switch folds hundreds of changes in one
    // call): numbers written over elements the group already holds. Its effect is that of the
    // general path below, without the steps that cannot apply to it.
    if (g < m_groups.count() && g < kMaxGroups && m_isSet && !m_format.holdsItems() &&
        m_format.elementSize > 0 && change.format == m_format) {
        Group& grp = m_groups[g];
        const int32_t e = change.startElement + change.elementCount;
        if (e <= grp.elementCount) {
            // Cutting lowers only the count; the block keeps its capacity for later growth. A
            // change of no elements that starts at 2 with truncate set leaves two elements.
            if (change.truncate) grp.elementCount = e;
            if (change.elementCount > 0)
                std::memcpy(grp.values + int64_t(change.startElement) * m_format.elementSize, change.values,
                            sizeof(double) * size_t(int64_t(change.elementCount) * m_format.elementSize));
            return true;
        }
    }
    if (g == CAudioParamChange::kAllGroups) {
        // Checked before the old content is freed, so a refused change leaves the storage as it
        // was. The change's values and items must live outside this storage, because its own
        // blocks and items are gone before the new ones are read.
        if (change.format.elementSize <= 0 || !changeItemsExist(change)) return false;
        freeGroups();
        m_data.clear();
        m_retiredItems.clear();
        m_format = change.format;
        m_isSet = true;
        setDefaultRow(change.values, int32_t(change.valueCount()), change.data);
        // The values became the default row for every group; now they are also written to group 0,
        // which the steps below create.
        g = 0;
    } else {
        // Only an all-groups change may switch the format. For a single group the ids or numbers
        // of another format would be misread, so it is refused.
        if (!m_isSet || change.format != m_format || g >= kMaxGroups || m_format.elementSize <= 0)
            return false;
        if (!changeItemsExist(change)) return false;
    }
    const int32_t es = m_format.elementSize;
    const bool items = m_format.holdsItems();
    // Group 5 in a storage of 2 groups creates groups 2 to 5, of which only 5 gets values here.
    if (g >= m_groups.count()) setGroupCount(g + 1);

    const int32_t s = change.startElement;
    const int32_t n = change.elementCount;
    {
        Group& grp = m_groups[g];
        // Fills the elements the change skips. If the group holds 1 element, the change starts at
        // 4 and the default row has 3 elements, then elements 1 and 2 take defaults 1 and 2, and
        // element 3 takes default 0. String and raw elements get their own copies, so erasing one
        // element's item cannot take away another's.
        if (s > grp.elementCount) {
            reserveGroup(grp, int64_t(s) * es);
            const int32_t defElems = defaultElementCount();
            for (int32_t k = grp.elementCount; k < s; k++) {
                const int32_t src = k < defElems ? k : 0;
                for (int32_t c = 0; c < es; c++) {
                    double v = defElems > 0 ? m_defaultRow[src * es + c] : 0.0;
                    grp.values[int64_t(k) * es + c] = items ? double(copyInItem(m_data, v)) : v;
                }
            }
            grp.elementCount = s;
        }
    }
    const int32_t e = s + n;
    {
        Group& grp = m_groups[g];
        const int32_t had = grp.elementCount;
        // Items of elements [s, inPlace) may take the new content in place.
        const int32_t inPlace = m_itemsInPlace ? (e < had ? e : had) : s;
        // Take 6 elements held and a change of 2 at element 1, so e is 3. With truncate, items 1
        // to 5 are erased, or in place only 3 to 5 are retired while 1 and 2 await the new
        // content. Without truncate, items 1 and 2 are erased, or in place none. This has to come
        // before the write, which overwrites the ids.
        if (items) eraseItems(grp, inPlace, change.truncate ? had : (e < had ? e : had));
        if (e > grp.elementCount) {
            reserveGroup(grp, int64_t(e) * es);
            grp.elementCount = e;
        } else if (change.truncate) {
            // Without truncate, elements past the end of the change stay as they are.
            grp.elementCount = e;
        }
        if (n > 0) {
            if (items) {
                for (int32_t i = 0; i < n; i++) {
                    double& v = grp.values[int64_t(s + i) * es];
                    if (s + i < inPlace) {
                        const int32_t id = paramItemId(v);
                        // On success the stored id does not change, so the element's value needs
                        // no write. If the item refuses the content it is erased, and the element
                        // gets another item below.
                        if (m_data.replaceItem(id, *change.data, paramItemId(change.values[i]))) continue;
                        m_data.eraseItem(id);
                    }
                    v = double(copyInItem(*change.data, change.values[i]));
                }
            } else {
                std::memcpy(grp.values + int64_t(s) * es, change.values,
                            sizeof(double) * size_t(int64_t(n) * es));
            }
        }
    }
    return true;
}

void CAudioParamStorage::clamp(const CAudioParamInfo& info) {
    if (m_format.holdsItems()) return; // item ids are no quantities
    const int32_t es = m_format.elementSize;
    for (Group& g : m_groups) {
        for (int32_t e = 0; e < g.elementCount; e++) {
            for (int32_t c = 0; c < es; c++) {
                // A component without both bounds is not limited. The default row is left as it
                // is; only group values are clamped.
                if (c >= info.m_minValues.count() || c >= info.m_maxValues.count()) continue;
                double a = info.m_minValues[c];
                double b = info.m_maxValues[c];
                // Bounds given as 1 and 0 become 0 to 1, so a stored 1.5 ends as 1.
                double lo = a < b ? a : b;
                double hi = a < b ? b : a;
                double& v = g.values[int64_t(e) * es + c];
                if (v < lo)
                    v = lo;
                else if (v > hi)
                    v = hi;
            }
        }
    }
}

// Writes the version, element size, data type and group count, then the groups. Each step runs
// only while no error is set, so the first failure is the one returned; what was written before it
// stays in the stream.
CError* CAudioParamStorage::save(COutputStream& stream, int32_t group) const {
    if (group != -1 && (group < 0 || group >= m_groups.count()))
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamStorage_save_InvalidGroup Invalid group %1.",
                         CString::fromInt(group));
    const int32_t first = group == -1 ? 0 : group;
    const int32_t last = group == -1 ? m_groups.count() : group + 1;
    const int32_t es = m_format.elementSize;
    CError* e = stream.writeInt(kVersion);
    if (!e) e = stream.writeInt(es);
    if (!e) e = stream.writeInt(m_format.dataType);
    if (!e) e = stream.writeInt(last - first);
    if (e) return MQD_ANNOTATE(e, CString::emptyString);
    if (!m_format.holdsItems()) {
        for (int32_t gi = first; gi < last; gi++) {
            const Group& g = m_groups[gi];
            e = stream.writeInt(g.elementCount);
            int64_t bytes = int64_t(g.elementCount) * es * int64_t(sizeof(double));
            const uint8_t* p = reinterpret_cast<const uint8_t*>(g.values);
            while (!e && bytes > 0) {
                // The stream takes a 32-bit length, so a larger block goes out in pieces of at
                // most 1 << 30 bytes, which the reader sees as one run.
                int32_t chunk = bytes > (1 << 30) ? (1 << 30) : int32_t(bytes);
                e = stream.write(p, chunk);
                p += chunk;
                bytes -= chunk;
            }
            if (e) return MQD_ANNOTATE(e, CString::emptyString);
        }
        return nullptr;
    }
    // Every written value gets its own item in a fresh store, so the stored ids run 1, 2, 3 ...
    CAudioParamData fresh;
    for (int32_t gi = first; gi < last; gi++) {
        const Group& g = m_groups[gi];
        for (int32_t k = 0; k < g.elementCount; k++) {
            int32_t id = paramItemId(g.values[int64_t(k) * es]);
            if (fresh.copyItem(m_data, id) == 0)
                return MQD_ERROR(CString::emptyString,
                                 "@mqdstr_CAudioParamStorage_save_MissingItem Value refers to data item %1, "
                                 "which does not exist.",
                                 CString::fromInt(id));
        }
    }
    if ((e = fresh.save(stream))) return MQD_ANNOTATE(e, CString::emptyString);
    // Counts through the groups in the same order as the copying loop above, which is what makes
    // the ids match. Groups of 2 and 3 elements get 1, 2 and then 3, 4, 5.
    int32_t next = 1;
    for (int32_t gi = first; gi < last && !e; gi++) {
        const Group& g = m_groups[gi];
        e = stream.writeInt(g.elementCount);
        for (int32_t k = 0; k < g.elementCount && !e; k++)
            e = stream.writeInt(next++);
    }
    return e ? MQD_ANNOTATE(e, CString::emptyString) : nullptr;
}

CError* CAudioParamStorage::load(CInputStream& stream) {
    // The stored form is read into a copy, which replaces this storage only when all of it read.
    CAudioParamStorage tmp;
    tmp.assign(*this);
    const bool items = m_format.holdsItems();
    if (items) {
        for (Group& g : tmp.m_groups) {
            // The copy does not take over the in-place setting, so the old items are really erased
            // here and not retired.
            tmp.eraseItems(g, 0, g.elementCount);
            g.elementCount = 0;
        }
    }
    int32_t version = 0;
    int32_t es = 0;
    int32_t dtype = 0;
    if (CError* e = stream.readInt(version)) return MQD_ANNOTATE(e, CString::emptyString);
    if (version != kVersion)
        return MQD_ERROR(CString::emptyString,
                         "mqdstr_CAudioParamStorage_load_VersionError Unsupported data set version %1.",
                         CString::fromInt(version));
    CError* err = stream.readInt(es);
    if (!err) err = stream.readInt(dtype);
    if (err) return MQD_ANNOTATE(err, CString::emptyString);
    // The stored format has to match the one already set; loading never adopts another.
    if (es != m_format.elementSize || uint32_t(dtype) != m_format.dataType)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamStorage_load_FormatError Unsupported storage format (esize=%1, "
                         "dtype=%2; should be: esize=%3, dtype=%4).",
                         CString::fromInt(es), CString::fromInt(dtype),
                         CString::fromInt(m_format.elementSize),
                         CString::fromInt(int32_t(m_format.dataType)));
    int32_t groups = 0;
    if (CError* e = CAudioParamStreamIO::readCount(stream, groups))
        return MQD_ANNOTATE(e, CString::emptyString);
    // Groups the stored form lacks are dropped, so after loading the group count is the stored
    // one.
    if (groups < tmp.m_groups.count()) tmp.setGroupCount(groups);
    CAudioParamData stored;
    if (items)
        if (CError* e = stored.load(stream)) return MQD_ANNOTATE(e, CString::emptyString);
    // Groups beyond the current count are added as their data arrives, so a damaged group count
    // ends at the end of the data instead of allocating for it.
    for (int32_t gi = 0; gi < groups; gi++) {
        int32_t count = 0;
        if (CError* e = CAudioParamStreamIO::readCount(stream, count))
            return MQD_ANNOTATE(e, CString::emptyString);
        if (gi >= tmp.m_groups.count()) tmp.m_groups.append(Group{nullptr, 0, 0});
        if (!items) {
            double* block = nullptr;
            if (CError* e = CAudioParamStreamIO::readDoubleBlock(stream, int64_t(count) * es, block))
                return MQD_ANNOTATE(e, CString::emptyString);
            // No parameter holds an infinity or a NaN: such a stored value is damage.
            for (int64_t i = 0; i < int64_t(count) * es; i++) {
                if (std::isfinite(block[i])) continue;
                CBlockAllocator::free(block);
                return MQD_ERROR(
                    CString::emptyString,
                    "@mqdstr_CAudioParamStorage_load_NotFinite Stored value %1 of group %2 is not "
                    "a finite number.",
                    CInputStream::numberText(i), CString::fromInt(gi));
            }
            Group& g = tmp.m_groups[gi];
            // The group takes ownership of the block just read and its old one is freed. The early
            // returns above come before this, so the group never points to a freed block.
            CBlockAllocator::free(g.values);
            g.values = block;
            g.capacity = int32_t(block ? int64_t(count) * es : 0);
            g.elementCount = count;
            continue;
        }
        for (int32_t k = 0; k < count; k++) {
            int32_t id = 0;
            if (CError* e = stream.readInt(id)) return MQD_ANNOTATE(e, CString::emptyString);
            // Stored ids belong to the loaded store; each element gets its own copy, and the new
            // id is what it keeps.
            int32_t own = tmp.m_data.copyItem(stored, id);
            if (own == 0)
                return MQD_ERROR(CString::emptyString,
                                 "@mqdstr_CAudioParamStorage_load_MissingItem Stored value refers to data "
                                 "item %1, which does not exist.",
                                 CString::fromInt(id));
            Group& g = tmp.m_groups[gi];
            // Room at least doubles when it runs out: at capacity 4 the fifth element reserves 8.
            // Growing with the items that really arrive, not by the stored count, keeps a damaged
            // count from allocating for elements that never come.
            reserveGroup(g, k + 1 > g.capacity ? (g.capacity * 2 > k + 1 ? g.capacity * 2 : k + 1) : k + 1);
            g.values[k] = double(own);
            g.elementCount = k + 1;
        }
    }
    // The previous content moves into the local copy and is freed with it on return.
    swap(tmp);
    return nullptr;
}

void CAudioParamStorage::assign(const CAudioParamStorage& other) {
    // Without this, freeing the groups would destroy the very values to be copied.
    if (this == &other) return;
    freeGroups();
    m_format = other.m_format;
    m_isSet = other.m_isSet;
    m_data.assign(other.m_data);
    m_retiredItems = other.m_retiredItems;
    m_defaultRow = other.m_defaultRow;
    const int32_t es = m_format.elementSize > 0 ? m_format.elementSize : 1;
    m_groups.reserve(other.m_groups.count());
    for (const Group& src : other.m_groups) {
        // Starts without a block so that reserveGroup allocates one of its own; copying the
        // source's pointer would make two storages free the same block. The ids in the values stay
        // valid because the items are copied with theirs.
        Group g{nullptr, src.elementCount, 0};
        int64_t n = int64_t(src.elementCount) * es;
        if (n > 0) {
            reserveGroup(g, n);
            std::memcpy(g.values, src.values, size_t(n) * sizeof(double));
        }
        m_groups.append(g);
    }
}

void CAudioParamStorage::copyGroupsFrom(const CAudioParamStorage& other, int32_t first, int32_t last) {
    if (first < 0) first = 0;
    // With 4 groups in the other storage, a range of 1 to 10 copies groups 1 to 3; a range left
    // empty changes nothing.
    if (last > other.m_groups.count()) last = other.m_groups.count();
    if (first >= last) return;
    const int32_t es = m_format.elementSize > 0 ? m_format.elementSize : 1;
    if (last > m_groups.count()) setGroupCount(last);
    for (int32_t g = first; g < last; g++) {
        const Group& src = other.m_groups[g];
        // Taken only after the group count is settled, since growing the array may move its
        // groups.
        Group& to = m_groups[g];
        const int64_t n = int64_t(src.elementCount) * es;
        if (n > 0) {
            reserveGroup(to, n);
            std::memcpy(to.values, src.values, size_t(n) * sizeof(double));
        }
        // Set for an empty source group too, so old elements of this storage do not remain
        // visible.
        to.elementCount = src.elementCount;
    }
}

// Exchanges the blocks by moving the arrays, without copying values. The in-place setting is not
// exchanged: it belongs to the storage and not to its content, so it survives a load.
void CAudioParamStorage::swap(CAudioParamStorage& other) {
    std::swap(m_format, other.m_format);
    m_data.swap(other.m_data);
    CArray<int32_t, 4> retired(std::move(m_retiredItems));
    m_retiredItems = std::move(other.m_retiredItems);
    other.m_retiredItems = std::move(retired);
    CArray<Group, 4> groups(std::move(m_groups));
    m_groups = std::move(other.m_groups);
    other.m_groups = std::move(groups);
    std::swap(m_isSet, other.m_isSet);
    CArray<double, 16> row(std::move(m_defaultRow));
    m_defaultRow = std::move(other.m_defaultRow);
    other.m_defaultRow = std::move(row);
}

} // namespace mqd
