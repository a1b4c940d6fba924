// The board's files at unload and reset.
#include "frontend/board_files.h"

#include "hikaru/hikaru.h"

namespace vesk::frontend {

// The Hikaru names its kept memories and their paths; the Gaelco boards keep
// their file through their own holder.
void save_board_files(vesk::Hikaru& board) { board.save_files(); }

}  // namespace vesk::frontend
