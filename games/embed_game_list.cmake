# Writes the game list file as one raw string literal.
file(READ ${IN} text)
file(WRITE ${OUT} "// Made from vesk-games.json when the library is built.\n#include \"games/game_list.h\"\n\nnamespace vesk {\n\nconst char builtin_game_list[] = R\"vesk_json(${text})vesk_json\";\nconst std::size_t builtin_game_list_size = sizeof(builtin_game_list) - 1;\n\n}  // namespace vesk\n")
