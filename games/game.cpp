#include "games/game_list.h"
