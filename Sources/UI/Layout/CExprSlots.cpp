/*
 * Stores layout numbers in fixed pages of slots and recomputes whatever depends on a changed one.
 * Giving a slot a constant or an expression unlinks it from what its old words read, replaces the
 * words, links the new ones and stores the result through setValue. setValue calls evaluate for
 * each dependant, which runs its words and calls setValue again, so a change travels by recursion.
 * The words are the only record of what a slot reads, so unlinking must come before they are
 * replaced or dropped.
 */
#include "UI/Layout/CExprSlots.h"

#include <cmath>
#include <cstring>

#include "Core/CBlockAllocator.h"
#include "Core/CError.h"

namespace mqd {

namespace {

constexpr float kWholeFrom = 8388608.0f; // 2^23: floats from here on are whole numbers

float floorValue(float a) {
    if (!(std::fabs(a) < kWholeFrom)) return a;
    return std::floor(a);
}

// Halves go away from zero: 2.5 gives floor(3.0) = 3 and -2.5 gives -floor(3.0) = -3. Large values
// return early because adding 0.5 could move them to a neighbouring whole number; NaN returns
// unchanged too.
float roundValue(float a) {
    if (!(std::fabs(a) < kWholeFrom)) return a;
    return a >= 0.0f ? std::floor(a + 0.5f) : -std::floor(0.5f - a);
}

// Budget of debug lines about ill-formed expressions, so a broken tree cannot flood the log.
int32_t g_illFormedReports = 0;

} // namespace

CExprSlots::CExprSlots() = default;

CExprSlots::~CExprSlots() {
    for (int32_t p = pageCount - 1; p >= 0; p--) {
        CExprSlot* page = pages[p];
        for (int32_t i = 0; i < kPageSize; i++) {
            CExprSlot& s = page[i];
            if (s.words != nullptr && s.words != s.inlineWords) CBlockAllocator::free(s.words);
            if (s.dependants != nullptr && s.dependants != s.inlineDependants)
                CBlockAllocator::free(s.dependants);
        }
        CBlockAllocator::free(page);
        pages[p] = nullptr;
    }
    delete areaUpdateList;
    delete redrawList;
    delete postLayoutList;
    delete arrangeList;
}

CError* CExprSlots::allocSlot(CViewArea* owner, uint16_t& index, float*& value) {
    if (freeHead == kNoSlot) {
        if (pageCount >= kMaxPages)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CExprSlots_allocSlot_TooManySlots The layout needs more than %1 slots.",
                             CString::fromInt(kMaxPages * kPageSize - 1));
        // A page never moves once allocated, which keeps the value pointers handed out earlier
        // valid while more pages are added.
        auto* page = static_cast<CExprSlot*>(CBlockAllocator::allocate(sizeof(CExprSlot) * kPageSize));
        std::memset(static_cast<void*>(page), 0, sizeof(CExprSlot) * kPageSize);
        // Page 1 has base 512 and chains 512 to 513 and so on up to 1023. Its chain can replace
        // freeHead because the free list is empty at this point.
        const int32_t base = pageCount * kPageSize;
        for (int32_t i = 0; i < kPageSize; i++) {
            CExprSlot& s = page[i];
            s.words = s.inlineWords;
            s.dependants = s.inlineDependants;
            const int32_t next = base + i + 1;
            // Index 0xFFFF ends the free list, so the very last index is never handed out.
            s.nextFree = (i + 1 < kPageSize && next < kNoSlot) ? uint16_t(next) : kNoSlot;
        }
        pages[pageCount++] = page;
        slotCount = pageCount * kPageSize;
        freeHead = uint16_t(base);
    }
    const uint16_t i = freeHead;
    CExprSlot& s = slot(i);
    freeHead = s.nextFree;
    s.words = s.inlineWords;
    s.wordCapacity = CExprWords::kInlineWords;
    s.wordCount = 0;
    s.dependants = s.inlineDependants;
    s.dependantCapacity = 4;
    s.dependantCount = 0;
    s.owner = owner;
    s.nextFree = kNoSlot;
    s.value = 0.0f;
    index = i;
    value = &s.value;
    return nullptr;
}

// Leaves the value alone. Links must be removed first, since linkDependencies finds them by
// reading the words. Capacity 0 makes the next non-empty setExpression set the capacity afresh.
void CExprSlots::dropWords(CExprSlot& s) {
    if (s.words != s.inlineWords) CBlockAllocator::free(s.words);
    s.words = s.inlineWords;
    s.wordCapacity = 0;
    s.wordCount = 0;
}

// isValidSlot only tests the page range, so the caller must pass a slot that is still in use.
void CExprSlots::freeSlot(uint16_t index) {
    if (!isValidSlot(index)) return;
    CExprSlot& s = slot(index);
    // Each round takes out the first entry, so the loop ends. For another slot the unlinking
    // already does that; for a slot that reads itself removeDependant does it.
    while (s.dependantCount > 0) {
        const uint16_t d = s.dependants[0];
        if (isValidSlot(d) && d != index) {
            // The dependant becomes the constant 0. It is unlinked from every slot it read (this
            // one included), so that a later change there cannot reset the constant.
            linkDependencies(d, true);
            CExprSlot& ds = slot(d);
            dropWords(ds);
            ds.value = 0.0f;
        }
        removeDependant(s, d);
    }
    linkDependencies(index, true);
    dropWords(s);
    if (s.dependants != s.inlineDependants) CBlockAllocator::free(s.dependants);
    s.dependants = s.inlineDependants;
    s.dependantCapacity = 4;
    s.dependantCount = 0;
    s.value = 0.0f;
    s.owner = nullptr;
    s.nextFree = freeHead;
    freeHead = index;
}

void CExprSlots::setConstant(uint16_t index, double value) {
    if (!isValidSlot(index)) return;
    CExprSlot& s = slot(index);
    linkDependencies(index, true);
    dropWords(s);
    setValue(index, float(value), 0);
}

void CExprSlots::setExpression(uint16_t index, const CExprWords& words) {
    if (!isValidSlot(index)) return;
    if (words.overflowed()) {
        writeTraceLine("Layout expression of slot %u is too long", unsigned(index));
        return;
    }
    CExprSlot& s = slot(index);
    linkDependencies(index, true);
    const int32_t n = words.count();
    if (n != s.wordCapacity) {
        if (n <= CExprWords::kInlineWords) {
            if (s.words != s.inlineWords) CBlockAllocator::free(s.words);
            s.words = s.inlineWords;
        } else if (s.words == s.inlineWords) {
            s.words = static_cast<uint16_t*>(CBlockAllocator::allocate(sizeof(uint16_t) * size_t(n)));
        } else {
            s.words =
                static_cast<uint16_t*>(CBlockAllocator::reallocate(s.words, sizeof(uint16_t) * size_t(n)));
        }
        s.wordCapacity = uint16_t(n);
    }
    s.wordCount = uint16_t(n);
    if (n > 0) std::memcpy(s.words, words.words(), sizeof(uint16_t) * size_t(n));
    // Linking reads the words just copied, and it comes before evaluate so that propagation
    // already finds the new links.
    linkDependencies(index, false);
    evaluate(index, 0);
}

// An expression may read one slot several times, as pushBalancedBase does with the reference size,
// but it is listed once. One removeDependant call is then enough to unlink it.
void CExprSlots::addDependant(CExprSlot& s, uint16_t dependant) {
    for (int32_t k = 0; k < s.dependantCount; k++)
        if (s.dependants[k] == dependant) return;
    if (s.dependantCount == s.dependantCapacity) {
        if (s.dependantCapacity > 0xFFFF - 2) return; // cannot be reached: 65,535 slots at most
        const int32_t c = s.dependantCapacity + 2;
        auto* block = static_cast<uint16_t*>(CBlockAllocator::allocate(sizeof(uint16_t) * size_t(c)));
        std::memcpy(block, s.dependants, sizeof(uint16_t) * s.dependantCount);
        if (s.dependants != s.inlineDependants) CBlockAllocator::free(s.dependants);
        s.dependants = block;
        s.dependantCapacity = uint16_t(c);
    }
    s.dependants[s.dependantCount++] = dependant;
}

void CExprSlots::removeDependant(CExprSlot& s, uint16_t dependant) {
    for (int32_t k = 0; k < s.dependantCount; k++) {
        if (s.dependants[k] != dependant) continue;
        std::memmove(s.dependants + k, s.dependants + k + 1,
                     sizeof(uint16_t) * size_t(s.dependantCount - k - 1));
        s.dependantCount--;
        return;
    }
}

void CExprSlots::linkDependencies(uint16_t index, bool unlink) {
    if (!isValidSlot(index)) return;
    const CExprSlot& s = slot(index);
    const int32_t n = s.wordCount;
    for (int32_t i = 0; i < n; i++) {
        const uint16_t w = s.words[i];
        if (w == PushConst) {
            // The operand must be skipped, as it can look like an opcode: in the words 0, 13, 3
            // the 13 is the index of a constant and not PushSlot.
            i++;
        } else if (w == PushSlot) {
            if (i + 1 >= n) break;
            const uint16_t target = s.words[++i];
            if (!isValidSlot(target)) continue;
            if (unlink)
                removeDependant(slot(target), index);
            else
                addDependant(slot(target), index);
        }
    }
}

// Reads other slots by their stored values and never evaluates them, so a nested run cannot
// overwrite the one shared stack. The result is set only on success.
bool CExprSlots::run(const CExprSlot& s, float& result) {
    float* st = evalStack;
    int32_t depth = 0;
    const int32_t n = s.wordCount;
    const uint16_t* w = s.words;
    for (int32_t i = 0; i < n; i++) {
        switch (w[i]) {
        case PushConst:
        case PushSlot: {
            if (i + 1 >= n || depth >= kStackSize) return false;
            const uint16_t operand = w[++i];
            if (w[i - 1] == PushConst) {
                const float* c = constantPool.ptrAt(operand);
                if (c == nullptr) return false;
                st[depth++] = *c;
            } else {
                if (!isValidSlot(operand)) return false;
                st[depth++] = slot(operand).value;
            }
            break;
        }
        case Half:
            if (depth < 1) return false;
            st[depth - 1] *= 0.5f;
            break;
        case Floor:
            if (depth < 1) return false;
            st[depth - 1] = floorValue(st[depth - 1]);
            break;
        case Round:
            if (depth < 1) return false;
            st[depth - 1] = roundValue(st[depth - 1]);
            break;
        case Div:
        case Max:
        case Min:
        case Sub:
        case Mul:
        case Add: {
            if (depth < 2) return false;
            const float a = st[depth - 2], b = st[depth - 1];
            float r;
            switch (w[i]) {
            case Div:
                r = a / b;
                break;
            case Max:
                r = a > b ? a : b;
                break;
            case Min:
                r = a < b ? a : b;
                break;
            case Sub:
                r = a - b;
                break;
            case Mul:
                r = a * b;
                break;
            default:
                r = a + b;
                break;
            }
            st[depth - 2] = r;
            depth--;
            break;
        }
        case SafeDiv:
        case Clamp: {
            if (depth < 3) return false;
            const float a = st[depth - 3], b = st[depth - 2], c = st[depth - 1];
            float r;
            if (w[i] == SafeDiv) {
                r = std::fabs(b) <= kEpsilon ? c : a / b;
            } else {
                // The upper bound is applied last and wins over a larger lower bound: 5 10 8 gives
                // 10 and then 8.
                const float lo = a > b ? a : b; // max(lo, v)
                r = c < lo ? c : lo;            // min(hi, ...)
            }
            st[depth - 3] = r;
            depth -= 2;
            break;
        }
        case MaxN: {
            if (depth < 1) return false;
            // The count may itself be computed, so it is rounded to a whole number first. The
            // negated test below also refuses NaN.
            const float top = roundValue(st[depth - 1]);
            // The count must name values that are really below it.
            if (!(top >= 0.0f) || top > float(depth - 1)) return false;
            const int32_t count = int32_t(top);
            if (count == 0) {
                st[depth - 1] = 0.0f;
                break;
            }
            // With 3 9 5 3 on the stack the depth is 4 and the count 3, so entries 0 to 2 are
            // compared and 9 is left at depth 1. No result is below -1e20.
            float r = -1e20f;
            for (int32_t k = depth - 1 - count; k < depth - 1; k++)
                if (st[k] > r) r = st[k];
            depth -= count;
            st[depth - 1] = r;
            break;
        }
        default:
            break;
        }
    }
    if (depth != 1) return false;
    result = st[0];
    return true;
}

void CExprSlots::evaluate(uint16_t index, int32_t level) {
    if (!isValidSlot(index)) return;
    const CExprSlot& s = slot(index);
    // Having no words counts as the value 0, which is what an empty list given to setExpression
    // yields.
    if (s.wordCount == 0) {
        setValue(index, 0.0f, level + 1);
        return;
    }
    float result = 0.0f;
    if (!run(s, result)) {
        if (g_illFormedReports < 100) {
            g_illFormedReports++;
            writeTraceLine("Ill-formed layout expression in slot %u", unsigned(index));
        }
        return;
    }
    setValue(index, result, level + 1);
}

void CExprSlots::setValue(uint16_t index, float value, int32_t level) {
    if (!isValidSlot(index)) return;
    CExprSlot& s = slot(index);
    // Differences this small end the propagation, so 100.00005 after 100 changes nothing. A cycle
    // that settles also stops here.
    if (std::fabs(s.value - value) <= kEpsilon) return;
    // Ends cycles that do not settle. A slot at 0 that is given the expression "itself + 1" stores
    // 1 at level 1 and 200 at level 200, and level 201 is refused.
    if (level > kMaxLevel) {
        writeTraceLine("Too many recursions (level %i)", int(level));
        return;
    }
    // Stored before the loop because dependants read it from the slot. If c reads a and b, and b
    // reads a, c may first run with the old b; it runs again once b changes, so the end result
    // fits.
    s.value = value;
    // The list may grow or shrink while dependants evaluate, so the count is read every time.
    for (int32_t k = 0; k < slot(index).dependantCount; k++)
        evaluate(slot(index).dependants[k], level);
    if (s.owner != nullptr) addToList(areaUpdateList, s.owner);
}

uint16_t CExprSlots::internConstant(float value) {
    const int32_t n = constantPool.count();
    // The first match is shared, so constants at most 1e-4 apart become the same number. Entries
    // are not removed here, which keeps the indices in existing words valid.
    for (int32_t i = 0; i < n; i++)
        if (std::fabs(constantPool[i] - value) <= kEpsilon) return uint16_t(i);
    if (n >= 0xFFFF) {
        // A word cannot name more constants; the expression that asks is then ill-formed.
        writeTraceLine("Too many layout constants");
        return 0xFFFF;
    }
    constantPool.append(value);
    return uint16_t(n);
}

void CExprSlots::addToList(CAreaList*& list, CViewArea* area) {
    if (list == nullptr) list = new CAreaList();
    if (list->indexOf(area) >= 0) return;
    list->append(area);
}

void CExprSlots::removeFromList(CAreaList* list, CViewArea* area) {
    if (list == nullptr) return;
    const int32_t i = list->indexOf(area);
    if (i >= 0) list->removeAt(i);
}

void CExprSlots::forgetArea(CViewArea* area) {
    removeFromList(arrangeList, area);
    removeFromList(postLayoutList, area);
    removeFromList(redrawList, area);
    removeFromList(areaUpdateList, area);
    // Entries are nulled in place because a running pass may be walking these lists, and removing
    // one would shift the rest. The pass has to skip null entries.
    for (CAreaList* list : workingLists)
        for (CViewArea*& entry : *list)
            if (entry == area) entry = nullptr;
}

void CExprSlots::popWorkingList(CAreaList* list) {
    const int32_t i = workingLists.indexOf(list);
    if (i >= 0) workingLists.removeAt(i);
}

} // namespace mqd
