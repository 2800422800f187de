#pragma once

// Pauses the calling thread; an interrupted sleep is not resumed.
void sleep_ms(int ms);
