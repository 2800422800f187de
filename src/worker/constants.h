#pragma once
// Numbers that the engine and both front ends share.

constexpr int CONTROLLER_VID = 0x0413;
constexpr int CONTROLLER_PID = 0x5040;

// The steps of one update: each is one tick of the progress scale.
constexpr int PROGRESS_STEPS = 29;
