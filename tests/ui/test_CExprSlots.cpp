// Placement expressions: constants and expressions in slots, the opcodes, change propagation
// with its depth limit, slot pages and the free list, the constant pool, and expressions that
// do not hold together (refused without touching memory outside the record).
#include <gtest/gtest.h>

#include <cmath>

#include "LayoutTestSupport.h"

namespace test_CExprSlots {

using namespace layouttest;

namespace {

// Makes distinct non-null pointers with no object behind them: 1 gives 0x1000, 2 gives 0x2000.
// They may be stored and compared, but following one would crash.
CViewArea* fakeOwner(int n) {
    return reinterpret_cast<CViewArea*>(uintptr_t(0x1000 * n));
}

struct Slots {
    CExprSlots rec;
    // Also checks that the value pointer handed out by allocSlot is the one inside the slot with
    // the returned index.
    uint16_t alloc(CViewArea* owner = nullptr) {
        uint16_t i = 0;
        float* v = nullptr;
        CError* e = rec.allocSlot(owner, i, v);
        EXPECT_EQ(errorText(e), "");
        EXPECT_EQ(v, &rec.slot(i).value);
        return i;
    }
    float value(uint16_t i) { return rec.slot(i).value; }
    // Expression words are 16 bits wide and cannot hold a float, so PushConst is followed by the
    // pool index returned here.
    uint16_t k(float v) { return rec.internConstant(v); }
    // The update list may not exist yet, or may have been deleted by a test; both count as nothing
    // queued.
    int queued() { return rec.areaUpdateList ? rec.areaUpdateList->count() : 0; }
};

TEST(ExprSlots, ConstantsBelowTheThresholdChangeNothing) {
    Slots s;
    uint16_t a = s.alloc(fakeOwner(1));
    EXPECT_EQ(s.value(a), 0.0f);
    // A change of 0.00005 is too small to count: the value stays 0 and the owner is not queued.
    // The two larger changes that follow queue it once, not twice.
    s.rec.setConstant(a, 0.00005);
    EXPECT_EQ(s.value(a), 0.0f);
    EXPECT_EQ(s.queued(), 0);
    s.rec.setConstant(a, 0.5);
    s.rec.setConstant(a, 0.75);
    EXPECT_EQ(s.value(a), 0.75f);
    ASSERT_EQ(s.queued(), 1);
    EXPECT_EQ((*s.rec.areaUpdateList)[0], fakeOwner(1));
}

TEST(ExprSlots, ExpressionFollowsItsInputs) {
    Slots s;
    uint16_t a = s.alloc(fakeOwner(1)), b = s.alloc(fakeOwner(2)), c = s.alloc(fakeOwner(3));
    // Operands come before their operator, so this is a + b. With a = 3 and b = 4 it gives 7, and
    // a = 10 then gives 14 without c being touched.
    s.rec.setExpression(c, words({PushSlot, a, PushSlot, b, Add}));
    s.rec.setConstant(a, 3);
    s.rec.setConstant(b, 4);
    EXPECT_EQ(s.value(c), 7.0f);
    s.rec.setConstant(a, 10);
    EXPECT_EQ(s.value(c), 14.0f);
    // Each of the three owners is queued once, although a and c have changed several times.
    EXPECT_EQ(s.queued(), 3);
    // Reading a slot twice registers one dependant.
    uint16_t d = s.alloc();
    s.rec.setExpression(d, words({PushSlot, a, PushSlot, a, Mul}));
    // The two dependants are c and d; d counts once despite its two reads and holds 10 * 10 = 100.
    EXPECT_EQ(s.rec.slot(a).dependantCount, 2);
    EXPECT_EQ(s.value(d), 100.0f);
    // Back to a constant: no longer follows.
    s.rec.setConstant(c, 1);
    s.rec.setConstant(a, 5);
    EXPECT_EQ(s.value(c), 1.0f);
    // Making c a constant took it off the list of a, which leaves d alone.
    EXPECT_EQ(s.rec.slot(a).dependantCount, 1);
}

TEST(ExprSlots, EmptyAndUnbalancedExpressions) {
    Slots s;
    uint16_t a = s.alloc(), b = s.alloc(), c = s.alloc();
    s.rec.setConstant(a, 1);
    s.rec.setConstant(b, 2);
    s.rec.setConstant(c, 9);
    s.rec.setExpression(c, CExprWords());
    EXPECT_EQ(s.value(c), 0.0f);
    s.rec.setConstant(c, 9);
    // No words at all means 0, but two values left over at the end make the expression invalid, so
    // the 9 set just before stays.
    s.rec.setExpression(c, words({PushSlot, a, PushSlot, b}));
    EXPECT_EQ(s.value(c), 9.0f);
}

struct OpCase {
    const char* name;
    std::vector<float> pushes;
    uint16_t op;
    float expected;
};

TEST(ExprSlots, Opcodes) {
    // The last push before MaxN is the number of values to compare: 5, 9, 2 with count 3 gives 9.
    // SafeDiv takes its third value when the divisor is almost 0. Clamp lets the upper bound win
    // when the bounds are swapped: 5 raised to 10, then cut to 3. Round takes halves away from
    // zero, and 8388609 must come back unchanged, although adding 0.5 to it as a float would give
    // 8388610.
    const OpCase cases[] = {
        {"maxn of three", {5, 9, 2, 3}, MaxN, 9},
        {"maxn of none", {0}, MaxN, 0},
        {"maxn of negatives", {-5, -9, 2}, MaxN, -5},
        {"round up", {2.5f}, Round, 3},
        {"round down", {-2.5f}, Round, -3},
        {"round small", {2.4f}, Round, 2},
        {"round huge odd", {8388609.0f}, Round, 8388609.0f},
        {"floor neg", {-2.5f}, Floor, -3},
        {"floor pos", {2.5f}, Floor, 2},
        {"safediv near zero", {6, 0.00005f, 7}, SafeDiv, 7},
        {"safediv", {6, 2, 7}, SafeDiv, 3},
        {"clamp inverted", {5, 10, 3}, Clamp, 3},
        {"clamp inside", {5, 1, 8}, Clamp, 5},
        {"clamp low", {-5, 1, 8}, Clamp, 1},
        {"half", {7}, Half, 3.5f},
        {"div", {7, 2}, Div, 3.5f},
        {"sub", {7, 2}, Sub, 5},
        {"mul", {7, 2}, Mul, 14},
        {"min", {7, 2}, Min, 2},
        {"max", {7, 2}, Max, 7},
        {"unknown word skipped", {7}, 99, 7},
    };
    for (const OpCase& c : cases) {
        Slots s;
        uint16_t t = s.alloc();
        CExprWords w;
        for (float v : c.pushes) {
            w.push(PushConst);
            w.push(s.k(v));
        }
        w.push(c.op);
        s.rec.setExpression(t, w);
        EXPECT_EQ(s.value(t), c.expected) << c.name;
    }
}

TEST(ExprSlots, MutualCycleStopsAtTheDepthLimit) {
    LogCapture log;
    Slots s;
    uint16_t a = s.alloc(), b = s.alloc();
    const uint16_t one = s.k(1);
    // a = b + 1 and b = a + 1 never settle: each update raises the other by one until the depth
    // limit ends it, logged once. The two values then lie about one step apart.
    s.rec.setExpression(a, words({PushSlot, b, PushConst, one, Add}));
    s.rec.setExpression(b, words({PushSlot, a, PushConst, one, Add}));
    EXPECT_EQ(log.count("Too many recursions (level 201)"), 1);
    EXPECT_GT(s.value(a), 50.0f);
    EXPECT_LT(std::fabs(s.value(a) - s.value(b)), 2.0f);
}

TEST(ExprSlots, FreeingASlotTurnsItsReadersIntoZero) {
    Slots s;
    uint16_t a = s.alloc(fakeOwner(1)), b = s.alloc(fakeOwner(2)), c = s.alloc(fakeOwner(3));
    s.rec.setConstant(a, 3);
    s.rec.setConstant(b, 4);
    s.rec.setExpression(c, words({PushSlot, a, PushSlot, b, Add}));
    // Drops the owners queued by the setup, so the count below shows only what freeSlot adds. The
    // pointer must be cleared too, since the record goes on using it.
    delete s.rec.areaUpdateList;
    s.rec.areaUpdateList = nullptr;
    // Freeing a turns its reader c into a plain 0 without words and takes it off b's list as well.
    // The owner of c is not queued, although its value fell from 7 to 0.
    s.rec.freeSlot(a);
    EXPECT_EQ(s.value(c), 0.0f);
    EXPECT_EQ(s.rec.slot(c).wordCount, 0);
    EXPECT_EQ(s.queued(), 0);
    // c no longer reads b: a change of b leaves the constant alone.
    EXPECT_EQ(s.rec.slot(b).dependantCount, 0);
    s.rec.setConstant(c, 5);
    s.rec.setConstant(b, 8);
    EXPECT_EQ(s.value(c), 5.0f);
}

TEST(ExprSlots, PagesAndFreeList) {
    Slots s;
    for (int i = 0; i < 512; i++)
        s.alloc();
    EXPECT_EQ(s.rec.pageCount, 1);
    uint16_t i513 = s.alloc();
    // A page holds 512 slots, so index 512 is the first of the second page. slotCount is the room
    // in both pages, 1024, not the 513 slots in use.
    EXPECT_EQ(i513, 512);
    EXPECT_EQ(s.rec.pageCount, 2);
    EXPECT_EQ(s.rec.slotCount, 1024);
    s.rec.freeSlot(17);
    s.rec.freeSlot(300);
    // The slot freed last is handed out first: 300, then 17.
    EXPECT_EQ(s.alloc(), 300);
    EXPECT_EQ(s.alloc(), 17);
}

TEST(ExprSlots, AllocationBeyondTheIndexRangeFails) {
    Slots s;
    uint16_t i = 0;
    float* v = nullptr;
    int allocated = 0;
    // The bound of 70000 only ends the loop if the expected error never comes.
    while (allocated < 70000) {
        CError* e = s.rec.allocSlot(nullptr, i, v);
        if (e) {
            EXPECT_NE(errorText(e).find("more than 65535 slots"), std::string::npos);
            break;
        }
        allocated++;
    }
    EXPECT_EQ(allocated, 65535);
    s.rec.freeSlot(1234);
    // A full record can still serve from the free list, so one freed slot is enough to allocate
    // again.
    EXPECT_EQ(s.alloc(), 1234);
}

TEST(ExprSlots, ConstantPoolSharesNearValues) {
    Slots s;
    uint16_t a = s.k(0.3f);
    // 0.30004 is 0.00004 away and shares the entry, while 0.3002 is 0.0002 away and gets its own,
    // which makes two entries.
    EXPECT_EQ(s.k(0.30004f), a);
    EXPECT_NE(s.k(0.3002f), a);
    EXPECT_EQ(s.rec.constantPool.count(), 2);
}

TEST(ExprSlots, IllFormedExpressionsLeaveTheValue) {
    Slots s;
    uint16_t t = s.alloc(), other = s.alloc();
    s.rec.setConstant(other, 2);
    const uint16_t one = s.k(1);
    CExprWords tooDeep;
    for (int i = 0; i < 300; i++) {
        tooDeep.push(PushConst);
        tooDeep.push(one);
    }
    tooDeep.push(PushConst);
    tooDeep.push(s.k(300));
    tooDeep.push(MaxN);
    CExprWords countTooLarge = words({PushConst, one, PushConst, s.k(5), MaxN});
    CExprWords countNegative = words({PushConst, one, PushConst, s.k(-1), MaxN});
    // Each row breaks one rule about the stack or an index. In the last one the first MaxN uses 2
    // as its count and leaves a single 2; the second MaxN takes that as its count and finds no
    // values.
    const std::vector<std::pair<const char*, CExprWords>> cases = {
        {"300 pushes then maxn", tooDeep},
        {"maxn count beyond the values", countTooLarge},
        {"maxn negative count", countNegative},
        {"constant index outside the pool", words({PushConst, 999})},
        {"slot index outside the pages", words({PushSlot, 60000})},
        {"operand missing", words({PushSlot})},
        {"operator without operands", words({Add})},
        {"clamp with two values", words({PushConst, one, PushConst, one, Clamp})},
        {"nothing left", words({PushSlot, other, PushSlot, other, PushConst, s.k(2), MaxN, MaxN})},
    };
    LogCapture log;
    for (const auto& c : cases) {
        // Set anew for each row, so a value of 42 afterwards proves that this row changed nothing.
        s.rec.setConstant(t, 42);
        s.rec.setExpression(t, c.second);
        EXPECT_EQ(s.value(t), 42.0f) << c.first;
    }
    // A well-formed expression after them still works.
    s.rec.setExpression(t, words({PushSlot, other, PushConst, one, Add}));
    EXPECT_EQ(s.value(t), 3.0f);
}

TEST(ExprWords, CapacityMovesBetweenInlineAndHeap) {
    CExprWords w;
    for (uint16_t i = 0; i < 12; i++)
        w.push(i);
    EXPECT_TRUE(w.isInline());
    // Twelve words fit inside the object; the thirteenth moves them to the heap with a capacity of
    // 2 * 12 + 1 = 25.
    w.push(12);
    EXPECT_FALSE(w.isInline());
    EXPECT_EQ(w.capacity(), 25);
    CExprWords copy;
    copy.assign(w);
    EXPECT_EQ(copy.count(), 13);
    EXPECT_EQ(copy.at(12), 12);
    // Shrinking below the inline limit brings the words back into the object. The copy keeps its
    // own 13 words, which the append below relies on: 5 + 13 = 18.
    w.resize(5);
    EXPECT_TRUE(w.isInline());
    EXPECT_EQ(w.count(), 5);
    EXPECT_EQ(w.at(4), 4);
    w.reserve(30);
    EXPECT_EQ(w.capacity(), 47); // 5 -> 11 -> 23 -> 47
    w.append(copy);
    EXPECT_EQ(w.count(), 18);
    EXPECT_EQ(w.at(17), 12);
}

} // namespace

} // namespace test_CExprSlots
