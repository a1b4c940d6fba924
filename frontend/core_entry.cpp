// The core library: every libretro export lives in the frontend library, linked whole.
// What runs when the library is loaded is in frontend/core.cpp.
