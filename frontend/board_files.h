// The board's files at unload and reset: its kept memories into the game's
// save folder and, with VESK_DUMPS, its memories into the working folder.
#pragma once

namespace vesk {
class Hikaru;
}

namespace vesk::frontend {

// Frontend thread, with the board thread stopped (the board idle).
void save_board_files(vesk::Hikaru& board);

}  // namespace vesk::frontend
