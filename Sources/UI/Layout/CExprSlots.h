// CExprSlots: the numbers of one view tree's layout, as constants and short expressions.
//
// Every number of a layout (positions, sizes, borders, boxes, scroll values, row sizes) is a slot
// of the one record that all areas of a view tree share. A slot holds a constant or a postfix
// expression of 16-bit words over pooled constants and other slots. When a value moves by more
// than 1e-4, every slot whose expression reads it is evaluated again at once, depth first, and
// the area that owns each changed slot is queued on `areaUpdateList`. The record also holds the
// request lists of the layout pass (see CViewArea).
//
// Evaluation never trusts the words: operands are range-checked, the stack cannot be overrun and
// an ill-formed expression leaves its slot's value as it was. Used on the editor's thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CBlockAllocator.h"
#include "Core/CCheckedObject.h"
#include "UI/Layout/CExprWords.h"

namespace mqd {

class CError;
class CViewArea;

// The expression opcodes. PushConst and PushSlot take the next word as their operand; any other
// word outside this set is skipped.
enum ExprOp : uint16_t {
    PushConst = 0, // -> constantPool[operand]
    Div = 1,       // a b -> a / b
    SafeDiv = 2,   // a b c -> c when |b| <= 1e-4, else a / b
    Half = 3,      // a -> a * 0.5
    Floor = 4,     // a -> floor(a)
    Max = 5,       // a b -> max
    MaxN = 6,      // x1 .. xn n -> the largest (0 for n = 0)
    Min = 7,       // a b -> min
    Clamp = 8,     // v lo hi -> min(hi, max(lo, v))
    Sub = 9,       // a b -> a - b
    Mul = 10,      // a b -> a * b
    Add = 11,      // a b -> a + b
    Round = 12,    // a -> rounded half away from zero
    PushSlot = 13, // -> value of slot operand
};

struct CExprSlot {
    uint16_t inlineWords[CExprWords::kInlineWords];
    uint16_t* words;
    uint16_t wordCapacity;
    uint16_t wordCount; // 0: the slot is a constant
    CViewArea* owner;
    uint16_t nextFree;
    float value;
    uint16_t dependantCount;
    uint16_t inlineDependants[4];
    uint16_t* dependants;
    uint16_t dependantCapacity;
};

// A request list of areas; each area stands in it at most once.
class CAreaList : public CArray<CViewArea*, 4> {
public:
    static void* operator new(std::size_t size) { return CBlockAllocator::allocate(size); }
    static void operator delete(void* block) noexcept { CBlockAllocator::free(block); }
};

class CExprSlots : public CCheckedObject {
public:
    static constexpr uint16_t kNoSlot = 0xFFFF;
    static constexpr int32_t kPageSize = 512;
    static constexpr int32_t kMaxPages = 128;
    static constexpr int32_t kStackSize = 256;
    // Deepest propagation chain; deeper steps are cut off with a debug line.
    static constexpr int32_t kMaxLevel = 200;
    // Values whose difference is at most this count as equal.
    static constexpr float kEpsilon = 1e-4f;

    CExprSlots();
    ~CExprSlots() override;
    CExprSlots(const CExprSlots&) = delete;
    CExprSlots& operator=(const CExprSlots&) = delete;

    // A new slot (the constant 0, owned by `owner`) in `index`, its live value in `value`. Fails
    // when all 65,535 usable indices are taken; nothing changes then.
    CError* allocSlot(CViewArea* owner, uint16_t& index, float*& value);
    // Returns a slot to the free list; slots whose expressions read it become the constant 0.
    void freeSlot(uint16_t index);
    void setConstant(uint16_t index, double value);
    // Installs a copy of the words, links the slot to what it reads and evaluates it. An
    // overflowed word list is refused (the slot keeps what it had) with a debug line.
    void setExpression(uint16_t index, const CExprWords& words);
    // Stores a value and propagates it (level 0 from outside).
    void setValue(uint16_t index, float value, int32_t level);
    // Runs the slot's expression and stores the result at level + 1.
    void evaluate(uint16_t index, int32_t level);
    void linkDependencies(uint16_t index, bool unlink);
    // Index of the first pool constant within 1e-4 of the value, appending it when there is none.
    uint16_t internConstant(float value);

    // Whether the index names a slot of an allocated page.
    bool isValidSlot(uint32_t index) const { return index < uint32_t(slotCount); }
    CExprSlot& slot(uint16_t index) { return pages[index >> 9][index & 511]; }
    const CExprSlot& slot(uint16_t index) const { return pages[index >> 9][index & 511]; }
    float valueOf(uint16_t index) const { return isValidSlot(index) ? slot(index).value : 0.0f; }

    // Request lists: adds the area once (the list is made on first use); removes its first entry.
    static void addToList(CAreaList*& list, CViewArea* area);
    static void removeFromList(CAreaList* list, CViewArea* area);
    // Forgets the area everywhere in the record: the four request lists and the lists that a
    // running layout pass has detached (their entries become null).
    void forgetArea(CViewArea* area);

    // Lists taken out of the record by a running layout pass (nested passes stack up here).
    void pushWorkingList(CAreaList* list) { workingLists.append(list); }
    void popWorkingList(CAreaList* list);

    // Fields.
    CArray<float, 8> constantPool;
    uint16_t freeHead = kNoSlot;
    CAreaList* arrangeList = nullptr;
    CAreaList* postLayoutList = nullptr;
    CAreaList* redrawList = nullptr;
    float evalStack[kStackSize] = {};
    CAreaList* areaUpdateList = nullptr;
    int32_t slotCount = 0;
    int32_t pageCount = 0;
    CExprSlot* pages[kMaxPages] = {};
    CArray<CAreaList*, 4> workingLists;
    // Layout passes running on the record (nested ones counted), and whether its root area went
    // meanwhile: the record then outlives the root until the outermost pass ends.
    int32_t passDepth = 0;
    bool isOrphaned = false;

private:
    void dropWords(CExprSlot& s);
    void addDependant(CExprSlot& s, uint16_t dependant);
    void removeDependant(CExprSlot& s, uint16_t dependant);
    // Runs the words on evalStack; false for an ill-formed expression.
    bool run(const CExprSlot& s, float& result);
};

} // namespace mqd
