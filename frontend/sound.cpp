// Mixing by sound mode and the hand-over to the frontend. The sound is never
// resampled: each board's rate is the rate the frontend was told.
#include "frontend/sound.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "common/services.h"

namespace vesk::frontend {

namespace {

// The shared buffer holds at most this many frames, whatever the board's rate.
constexpr size_t buffer_frames = 44100;
// What one audio callback hands over at most.
constexpr size_t callback_frames = 1024;

int16_t clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

int16_t scaled(int16_t sample, int32_t gain) { return clamp16((int64_t(gain) * sample) >> 15); }

// Front left, front right, back left, back right; or front left and right.
uint32_t channel_mask(uint32_t channels) { return channels == 4 ? 0x33 : 0x3; }

// Frames from the start, as many as the frontend takes each time, until none
// is left or a call takes none.
void hand_over(const int16_t* samples, size_t frames, uint32_t channels, vesk_multichannel_batch_t batch) {
  size_t done = 0;
  while (done < frames) {
    const size_t left = frames - done;
    size_t took;
    if (batch)
      took = batch(samples + done * channels, left, channels, channel_mask(channels));
    else if (frontend_audio_batch)
      took = frontend_audio_batch(samples + done * channels, left);
    else
      return;
    if (took == 0) return;
    done += std::min(took, left);
  }
}

const char* variable(const char* key) {
  retro_variable query = {key, nullptr};
  if (!environment(RETRO_ENVIRONMENT_GET_VARIABLE, &query)) return nullptr;
  return query.value;
}

}  // namespace

int32_t level_gain(double db) { return int32_t(std::round(std::pow(10.0, db / 20.0) * 32768.0)); }

vesk_multichannel_batch_t multichannel_batch() {
  std::lock_guard<std::mutex> hold(shared_sound->mutex);
  return multichannel.batch;
}

void set_multichannel(const vesk_multichannel_audio& record) {
  std::lock_guard<std::mutex> hold(shared_sound->mutex);
  multichannel = record;
}

void offer_multichannel(const char* option_set) {
  // The frontend fills a record of our own; the audio thread may be reading
  // the shared one until it is installed under the lock.
  vesk_multichannel_audio offered = {};
  bool taken = false;
  if (option_set) taken = environment(VESK_ENVIRONMENT_SET_MULTICHANNEL_AUDIO, &offered) && offered.batch;
  if (!taken) offered = {};
  set_multichannel(offered);
  log_message(1, "sound: multi-channel %s\n", taken ? "taken (4.0 has four channels)" : "not offered (4.0 is Both)");
}

void drop_multichannel() {
  std::lock_guard<std::mutex> hold(shared_sound->mutex);
  multichannel = {};
  // Four-channel frames left behind would go to the stereo batch.
  shared_sound->samples.clear();
}

void set_up_audio(CoreState& state) {
  state.audio_thread = false;
  const char* value = variable("vesk_audio_thread");
  if (value && std::strcmp(value, "enabled") == 0) {
    retro_audio_callback callbacks = {audio_callback, audio_set_state};
    state.audio_thread = environment(RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK, &callbacks);
  }
  {
    std::lock_guard<std::mutex> hold(shared_sound->mutex);
    shared_sound->samples.clear();
    audio_channels = 2;
  }
  if (state.audio_thread) log_message(1, "sound: on RetroArch's audio thread\n");
}

void mix_hikaru_sound(CoreState& state, std::span<const int16_t> main, std::span<const int16_t> option) {
  std::vector<int16_t>& out = state.frame_sound;
  out.clear();
  const int32_t gain = level_gain(state.option_level_db);
  const std::string& mode = state.sound_mode;
  if (mode == "quad" && multichannel_batch()) {
    // The main board in front, the optional one behind.
    out.reserve(main.size() * 2);
    for (size_t i = 0; i + 1 < main.size(); i += 2) {
      const bool has = i + 1 < option.size();
      out.push_back(main[i]);
      out.push_back(main[i + 1]);
      out.push_back(has ? scaled(option[i], gain) : 0);
      out.push_back(has ? scaled(option[i + 1], gain) : 0);
    }
    state.channels = 4;
  } else {
    out.reserve(main.size());
    const bool only_option = mode == "option";
    const bool both = mode == "mix" || mode == "quad";
    for (size_t i = 0; i < main.size(); ++i) {
      const int16_t o = i < option.size() ? option[i] : 0;
      if (only_option)
        out.push_back(o);
      else if (both)
        out.push_back(clamp16(int32_t(main[i]) + scaled(o, gain)));
      else
        out.push_back(main[i]);
    }
    state.channels = 2;
  }
  state.sound_pending = true;
}

void mix_gaelco_sound(CoreState& state, std::span<const int16_t> speakers, std::span<const int16_t> woofer) {
  enum class Mode { Main, WooferOnly, Quad, Mix };
  const std::string& name = state.sound_mode;
  const Mode mode = name == "main"                          ? Mode::Main
                    : name == "option"                      ? Mode::WooferOnly
                    : name == "quad" && multichannel_batch() ? Mode::Quad
                                                            : Mode::Mix;
  // The woofer plays the left channel of its pair, on both sides.
  std::vector<int16_t>& low = state.woofer_out;
  low.clear();
  CoreState::Biquad& f = state.woofer;
  const bool filtered = mode == Mode::Mix || mode == Mode::WooferOnly;
  for (size_t i = 0; i + 1 < woofer.size(); i += 2) {
    int16_t v = woofer[i];
    if (filtered) {
      const double x = woofer[i];
      const double y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
      f.x2 = f.x1;
      f.x1 = x;
      f.y2 = f.y1;
      f.y1 = y;
      v = int16_t(std::clamp(std::round(y), -32768.0, 32767.0));
    }
    low.push_back(v);
    low.push_back(v);
  }
  const int32_t gain = level_gain(state.option_level_db);
  for (int16_t& s : low) s = scaled(s, gain);

  std::vector<int16_t>& out = state.frame_sound;
  out.clear();
  out.reserve(speakers.size() * (mode == Mode::Quad ? 2 : 1));
  for (size_t i = 0; i + 1 < speakers.size(); i += 2) {
    const bool has = i + 1 < low.size();
    const int16_t wl = has ? low[i] : 0, wr = has ? low[i + 1] : 0;
    switch (mode) {
      case Mode::Quad:
        out.insert(out.end(), {speakers[i], speakers[i + 1], wl, wr});
        break;
      case Mode::WooferOnly:
        out.insert(out.end(), {wl, wr});
        break;
      case Mode::Mix:
        out.push_back(clamp16(int32_t(speakers[i]) + wl));
        out.push_back(clamp16(int32_t(speakers[i + 1]) + wr));
        break;
      case Mode::Main:
        out.insert(out.end(), {speakers[i], speakers[i + 1]});
        break;
    }
  }
  state.channels = mode == Mode::Quad ? 4 : 2;
  state.sound_pending = true;
}

void mix_sound(CoreState& state) {
  if (state.hikaru) mix_hikaru_sound(state, state.hikaru->sound(0), state.hikaru->sound(1));
  else if (state.gaelco)
    mix_gaelco_sound(state, state.gaelco->board->frame_sound[0], state.gaelco->board->frame_sound[1]);
}

void push_sound(CoreState& state, std::span<const int16_t> samples, uint32_t channels) {
  if (channels == 0) return;
  const size_t whole = samples.size() - samples.size() % channels;
  if (state.audio_thread) {
    std::lock_guard<std::mutex> hold(shared_sound->mutex);
    std::vector<int16_t>& buffer = shared_sound->samples;
    if (audio_channels != channels) {
      buffer.clear();
      audio_channels = channels;
    }
    buffer.insert(buffer.end(), samples.begin(), samples.begin() + whole);
    // An audio thread that stopped draining loses the oldest sound first.
    const size_t limit = size_t(channels) * buffer_frames;
    if (buffer.size() > limit) buffer.erase(buffer.begin(), buffer.end() - limit);
    return;
  }
  hand_over(samples.data(), whole / channels, channels, multichannel_batch());
}

void audio_callback() {
  int16_t local[callback_frames * 4];
  size_t frames;
  uint32_t channels;
  vesk_multichannel_batch_t batch;
  {
    // The record is read once here: unload may clear it meanwhile.
    std::lock_guard<std::mutex> hold(shared_sound->mutex);
    std::vector<int16_t>& buffer = shared_sound->samples;
    channels = audio_channels;
    frames = std::min(buffer.size() / channels, callback_frames);
    std::copy_n(buffer.begin(), frames * channels, local);
    buffer.erase(buffer.begin(), buffer.begin() + frames * channels);
    batch = multichannel.batch;
  }
  if (frames == 0) {
    timespec wait = {0, 2000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    return;
  }
  hand_over(local, frames, channels, batch);
}

void audio_set_state(bool) {}

size_t audio_buffer_frames() {
  std::lock_guard<std::mutex> hold(shared_sound->mutex);
  return shared_sound->samples.size() / audio_channels;
}

}  // namespace vesk::frontend
