// A bounded wait for something that another process or thread brings about.
#pragma once

#include <functional>

// Polls Check every 10 ms until it is true, about 20 seconds at the most; its
// last result.
bool WaitUntil(const std::function<bool()> &Check);
