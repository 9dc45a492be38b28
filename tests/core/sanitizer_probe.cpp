// Compiled (never linked) by the sanitizer detection checks with the compilers at hand: the
// detection must see what the command line asks for. EXPECT_ASAN and EXPECT_TSAN come from there.
#include "Core/Sanitizers.h"

static_assert(MQD_ASAN == EXPECT_ASAN, "AddressSanitizer detection");
static_assert(MQD_TSAN == EXPECT_TSAN, "ThreadSanitizer detection");
