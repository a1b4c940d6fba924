// The frame's sound: mixed from the boards' streams by the set's sound mode
// and handed to the frontend, by batches, through its multi-channel extension
// or through a buffer its own audio thread drains.
#pragma once

#include <cstdint>
#include <span>

#include "frontend/core_state.h"

namespace vesk::frontend {

// The Q15 gain of a level in dB: round(10^(dB/20) x 32768), halves away from zero.
int32_t level_gain(double db);

// The Hikaru: M from the main sound board, O from the optional one.
void mix_hikaru_sound(CoreState& state, std::span<const int16_t> main, std::span<const int16_t> option);
// The Gaelco boards: the speakers S and the woofer's pair W; the woofer's filter
// history goes on from frame to frame.
void mix_gaelco_sound(CoreState& state, std::span<const int16_t> speakers, std::span<const int16_t> woofer);
// After each board frame, with the board idle.
void mix_sound(CoreState& state);

// One frame's sound to the frontend, or into the audio thread's buffer.
void push_sound(CoreState& state, std::span<const int16_t> samples, uint32_t channels);

// The multi-channel extension's batch callback, read once under the sound
// buffer's lock; null when the frontend gives none.
vesk_multichannel_batch_t multichannel_batch();
// Installs (or, with an empty record, drops) the record the frontend filled.
void set_multichannel(const vesk_multichannel_audio& record);
// At load: offers the extension for a set with per-set options and logs the result.
void offer_multichannel(const char* option_set);
// At unload: the record dropped and the buffered sound of the game with it.
void drop_multichannel();

// At load: the audio thread asked for when vesk_audio_thread is "enabled", the
// shared buffer emptied at 2 channels.
void set_up_audio(CoreState& state);

// The frontend's audio-thread callbacks.
void audio_callback();
void audio_set_state(bool enabled);

// The shared buffer's frames, under its lock (for tests and checks).
size_t audio_buffer_frames();

}  // namespace vesk::frontend
