#pragma once

// The second copy's request to the running one: a bare connection to the
// first copy's local server (the connection itself is the request). Nothing
// is awaited or read; the caller ends the program afterwards.
void bringRunningApplicationToFront();
