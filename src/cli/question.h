#pragma once
// The question before a write, asked on the terminal.

#include <atomic>
#include <cstdint>
#include <functional>

class StopSignals;

// What the question did, written on the engine's thread and read on the main one.
struct Offer
{
    // Refused where the question would come, as no terminal could answer it.
    std::atomic<bool> unasked{false};
    // The question is on the terminal, which ends its own line at a stop.
    std::atomic<bool> asking{false};
};

// The engine's confirmation, called on its thread once the image is known.
// Without yes it asks on a terminal. Without one it still learns what the
// server offers (up to date ends as such) and refuses where the question
// would come, the controller left idle in update mode as a no leaves it.
std::function<bool(uint32_t version, int bytes)> confirmation(bool yes, StopSignals &stops,
                                                              Offer &offer);
