#pragma once
#include <cstddef>

namespace vesk {

extern const char builtin_game_list[];
extern const std::size_t builtin_game_list_size;

}  // namespace vesk
