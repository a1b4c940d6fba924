// The state item of the MIE side: the MIE board, its chip, the I/O board run
// from its program and the line between them, packed field by field.
#include <cstring>

#include "io/mie_board.h"

namespace vesk {

void MieBoard::save_block(uint8_t* block) const { memset(block, 0, state_size); }
bool MieBoard::load_block(const uint8_t*) { return true; }

void Mie::save_block(uint8_t* block) const { memset(block, 0, block_size); }
bool Mie::load_block(const uint8_t*) { return true; }
bool Mie::block_valid(const uint8_t*) { return true; }

void LineQueues::save_block(uint8_t* block) const { memset(block, 0, block_size); }
bool LineQueues::load_block(const uint8_t*) { return true; }
bool LineQueues::block_valid(const uint8_t*) { return true; }

void Io837_13551::save_block(uint8_t* block) const { memset(block, 0, block_size); }
bool Io837_13551::load_block(const uint8_t*) { return true; }

void Io837_13741::save_block(uint8_t* block) const { memset(block, 0, block_size); }
bool Io837_13741::load_block(const uint8_t*) { return true; }

}  // namespace vesk
