// Timers: the period rules of "fps" and "interval", ticks delivered only when the owning thread
// pumps its loop, no restart for an unchanged rate, nothing after release. The timers keep a clock
// that moves only when the test moves it.
#include "Core/CTimer.h"

#include <gtest/gtest.h>

#include "Core/CTimerClass.h"
#include "ManualTimerClock.h"
#include "ObjectTestSupport.h"
#include "Platform/FpControl.h"

namespace test_CTimer {

using namespace mqd;
using namespace objtest;

namespace {

// Counts the ticks it hears and the control word they ran under.
class TickCounter : public CObject {
public:
    int ticks = 0;
    uint32_t fpWord = 0;
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new TickCounter();
        o->setClassRecord(record);
        return o;
    }
    static void initClass(CObjectClassRecord* record) {
        record->addBaseHandler();
        record->addEventHandler(CString("on-tick"), [](CObject* o) -> CError* {
            auto* self = static_cast<TickCounter*>(o);
            self->ticks++;
            self->fpWord = platform::getFpControl();
            return nullptr;
        });
    }
};

void registerTimerClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    registerTestClasses();
    static const CCreatorRow rows[] = {
        {"core:timer", &CTimer::create, &CTimer::initClass},
        {"test:tick-counter", &TickCounter::create, &TickCounter::initClass},
        {nullptr, nullptr, nullptr},
    };
    ASSERT_EQ(errorText(CObject::registerCreatorTable(rows)), "");
    ASSERT_EQ(errorText(CTimerClass::init(CString("Test Timers "))), "");
}

class Timers : public ::testing::Test {
protected:
    // Objects stay writable after initChilds only while a shared root exists; listeners hear
    // events only below an object that owns a thread.
    void SetUp() override {
        registerTimerClasses();
        m_shared = std::make_unique<Root>(false);
        CObject::setSharedRoot(m_shared->get());
        m_root = std::make_unique<Root>();
        CObject* ui = m_root->add(m_root->get(), "ui:ui-event-bridge", "ui");
        m_counter = static_cast<TickCounter*>(m_root->add(ui, "test:tick-counter", "counter"));
    }
    void TearDown() override {
        m_root.reset();
        CObject::setSharedRoot(nullptr);
        m_shared.reset();
        platform::pump();
    }

    // A timer built the way the tree reader builds one: attributes queued, then the three steps.
    CTimer* makeTimer(const char* attribute, const char* value) {
        CTimer* timer = static_cast<CTimer*>(m_root->add(m_root->get(), "core:timer", "timer"));
        if (attribute != nullptr) {
            EXPECT_EQ(errorText(timer->setAttribute(CString(attribute), CString(value), false)), "");
        }
        EXPECT_EQ(errorText(timer->init()), "");
        EXPECT_EQ(errorText(timer->runPendingAttributes()), "");
        EXPECT_EQ(errorText(timer->initChilds()), "");
        m_counter->listenObject(timer->fullName(), CString("tick"), CString("on-tick"));
        return timer;
    }

    ManualTimerClock m_clock;
    std::unique_ptr<Root> m_shared;
    std::unique_ptr<Root> m_root;
    TickCounter* m_counter = nullptr;
};

} // namespace

TEST_F(Timers, PeriodRules) {
    struct Case {
        const char* attribute;
        const char* value;
        uint32_t periodMs;
    };
    const Case cases[] = {
        {"fps", "60", 10},         {"fps", "40", 15},       {"fps", "25", 40},
        {"fps", "30", 20},         {"fps", "100", 10},      {"fps", "0", 20},
        {"fps", "-5", 20},         {"fps", "nonsense", 20}, {"fps", "1", 1000},
        {"interval", "0.05", 50},  {"interval", "0", 33},   {"interval", "0.0001", 33},
        {"interval", "0.0004", 0}, {"interval", "-1", 33},  {"interval", "2.5", 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + "=" + c.value);
        CTimer* timer = makeTimer(c.attribute, c.value);
        EXPECT_TRUE(timer->running());
        EXPECT_EQ(timer->periodMs(), c.periodMs);
        CObject::destroyTree(timer);
    }

    // The handler that runs last decides; setting it again later restarts with the new rate.
    CTimer* timer = makeTimer("fps", "60");
    EXPECT_EQ(errorText(timer->setAttribute(CString("interval"), CString("0.25"), true)), "");
    EXPECT_EQ(timer->periodMs(), 250u);
    EXPECT_EQ(errorText(timer->setAttribute(CString("fps"), CString("40"), true)), "");
    EXPECT_EQ(timer->periodMs(), 15u);
}

TEST_F(Timers, TicksOnlyWhenTheThreadPumpsAndNeverAfterRelease) {
    CTimer* timer = makeTimer("fps", "60");
    m_clock.advance(40);
    EXPECT_EQ(m_counter->ticks, 0);
    // Ticks run with all exceptions masked and rounding to nearest, then the caller's word is back.
    const uint32_t before = platform::getFpControl();
    platform::setFpControl(platform::kFpRoundDown, platform::kFpRoundBits);
    platform::pump();
    const uint32_t after = platform::getFpControl();
    platform::setFpControl(before, platform::kFpEntryMask);
    EXPECT_EQ(m_counter->ticks, 1); // the missed ones are not made up
    EXPECT_EQ(m_counter->fpWord & platform::kFpEntryMask, platform::kFpEntryValue);
    EXPECT_EQ(after & platform::kFpRoundBits, platform::kFpRoundDown);

    m_clock.advance(25);
    CObject::destroyTree(timer); // a due tick is pending now
    const int ticks = m_counter->ticks;
    m_clock.advance(25);
    platform::pump();
    EXPECT_EQ(m_counter->ticks, ticks);
}

TEST_F(Timers, AnUnchangedRateDoesNotRestartTheTimer) {
    CTimer* timer = makeTimer("interval", "0.2");
    m_clock.advance(150);
    EXPECT_EQ(errorText(timer->setAttribute(CString("interval"), CString("0.2"), true)), "");
    m_clock.advance(100);
    platform::pump();
    // A restart 150 ms in would not be due before 350 ms.
    EXPECT_EQ(m_counter->ticks, 1);
}

TEST_F(Timers, ATimerWithoutRateNeverTicks) {
    CTimer* timer = makeTimer(nullptr, nullptr);
    EXPECT_FALSE(timer->running());
    EXPECT_NE(timer->target(), 0u);
    m_clock.advance(40);
    platform::pump();
    EXPECT_EQ(m_counter->ticks, 0);
}

TEST_F(Timers, OtherMessagesGoToTheDefaultProcedure) {
    CTimer* timer = makeTimer("fps", "30");
    intptr_t result = -1;
    ASSERT_EQ(platform::send(timer->target(), platform::kMsgUser + 7, 0, 0, result), 0);
    EXPECT_EQ(result, platform::defaultProc(0, platform::kMsgUser + 7, 0, 0));
    EXPECT_EQ(m_counter->ticks, 0);
    ASSERT_EQ(platform::send(timer->target(), platform::kMsgTimer, 1, 0, result), 0);
    EXPECT_EQ(m_counter->ticks, 1);
}

TEST_F(Timers, ClassRegistration) {
    // A class that exists already is accepted.
    EXPECT_EQ(errorText(CTimerClass::init(CString("Test Timers "))), "");
    EXPECT_TRUE(CTimerClass::registered());

    // Without the class, a timer cannot make its target.
    CTimerClass::finalize();
    CObject* timer = m_root->add(m_root->get(), "core:timer", "orphan");
    const std::string text = errorText(timer->init());
    EXPECT_EQ(text.rfind("Timer window creation error ", 0), 0u) << text;
    ASSERT_EQ(errorText(CTimerClass::init(CString("Test Timers "))), "");
    EXPECT_EQ(CTimerClass::className(), "Test Timers Timer");
}

} // namespace test_CTimer
