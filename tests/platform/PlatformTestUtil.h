// Small helpers of the platform tests: the shared scoped environment
// variable, temporary folder and bounded wait, and the test executable run as
// a child in one of its helper modes (TestChild.cpp).
#pragma once

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace brvtest {

// True while Pid is a child of this process that has not been collected
// (running or a zombie).
bool IsUncollectedChild(int Pid);

// The environment variable that picks the helper mode of the test executable.
inline constexpr const char *ChildModeVar = "BRV_TEST_CHILD";

} // namespace brvtest
