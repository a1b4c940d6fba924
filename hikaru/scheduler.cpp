// The frame loop: one time line of master SH-4 cycles, run in slices that end
// at the next video line. In a slice the command processor, the master, the
// slave (for as long as the master ran), the MIE, the drive board, the
// network board's clock and both sound boards each run that time in their own
// clock, the remainders carried so that nothing drifts.
#include <time.h>

#include <algorithm>

#include "common/services.h"
#include "games/game.h"
#include "hikaru/hikaru.h"

namespace vesk {

namespace {

uint64_t host_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

[[noreturn]] void scheduler_fatal(uint64_t now, const char* text, uint64_t value) {
  fatal("scheduler at %llu: %s (%llu)", static_cast<unsigned long long>(now), text,
        static_cast<unsigned long long>(value));
}

}  // namespace

void Hikaru::run_frame() {
  for (auto& board : sound_boards) board->samples.clear();
  if (trace) std::printf(" *** VBLANK-OUT %s ***\n", state_line().c_str());
  frame_ended = false;
  uint64_t clock = stats ? host_ns() : 0;
  auto account = [&](int part) {
    if (!stats) return;
    const uint64_t t = host_ns();
    spent[part] += t - clock - sound_lent;
    spent[4] += sound_lent;
    sound_lent = 0;
    clock = t;
  };

  for (;;) {
    const uint64_t end = *std::min_element(std::begin(deadlines), std::end(deadlines));
    slice_end = end;
    uint32_t slice = uint32_t(end - now);

    // The command processor, one instruction a master cycle.
    bool finished = false;
    if (!gpu->cp_held && gpu->running && slice != 0) {
      const CpRun run = gpu->run_cp(slice);
      if (run.stopped) {
        slice = run.executed;
        finished = true;
      }
    }
    account(2);

    running_cpu = 0;
    master->run(int(slice));
    if (sh4_trace[0]) trace_sh4(0);
    const uint32_t ran = master->cycles_run;
    account(0);

    running_cpu = 1;
    if (!slave_watch_set) {
      // The slave's wait loop is skipped at its head (Bus::skip_idle);
      // blocks decoded from now on end there.
      slave->set_watch(slave_watch);
      slave_watch_set = true;
    }
    slave->run(int(ran));
    if (sh4_trace[1]) trace_sh4(1);
    account(1);

    main_eeprom.count_down(ran);
    if (finished && !gpu->running) gpu->finish_cp();
    mie->run_master(ran);
    if (!interrupts_held) update_interrupts();
    if (mie->drive_board) {
      mie->drive_board->set_inputs(outputs(), game_->drive_first_output, drive_analog);
      mie->drive_board->run_master(ran, clock_hz);
    }
    if (netboard) {
      // Only its time moves here: the board runs at the frame's end and
      // before each access of its window.
      const uint64_t t = uint64_t(ran) * 10000000 + net_carry;
      net_target += t / clock_hz;
      net_carry = t % clock_hz;
    }
    account(3);

    if (port_d & 0x20) {
      sound_boards[1]->owe(ran);
      sound_boards[0]->owe(ran);
    } else {
      sound_boards[0]->run_silent(ran);
      sound_boards[1]->run_silent(ran);
    }
    account(4);

    slices++;
    uint64_t next;
    if (__builtin_add_overflow(now, uint64_t(int64_t(int32_t(ran))), &next))
      scheduler_fatal(now, "time moved backwards", next);
    if (next > end) scheduler_fatal(now, "time moved past an event", next);
    now = next;

    for (;;) {
      int due = -1;
      for (int i = 0; i < 16; i++)
        if (deadlines[i] <= now) {
          due = i;
          break;
        }
      if (due < 0) break;
      deadlines[due] = ~uint64_t(0);
      line_event(slice_end);
    }
    if (frame_ended) {
      // The frame's sound goes out complete.
      sound_boards[1]->catch_up();
      sound_boards[0]->catch_up();
      account(4);
      frame_end();
      return;
    }
  }
}

void Hikaru::catch_up_sound(uint32_t index) {
  SoundBoard& board = *sound_boards[index & 1];
  if (!board.owes()) return;
  if (!stats) {
    board.catch_up();
    return;
  }
  const uint64_t t = host_ns();
  board.catch_up();
  sound_lent += host_ns() - t;
}

void Hikaru::line_event(uint64_t at) {
  line++;
  if (!gpu->cp_held) gpu->line_event(line - 1);
  if (line == shown_lines) {
    if (trace) std::printf(" *** VBLANK-IN  %s ***\n", state_line().c_str());
    if (!gpu->cp_held && !gpu->display_held) gpu->vblank_in();
    if (line < total_lines) post_line(at);
  } else if (line < total_lines) {
    post_line(at);
  } else {
    if (!gpu->cp_held && !gpu->display_held) gpu->vblank_out();
    frame_ended = true;
  }
}

void Hikaru::post_line(uint64_t base) {
  const uint64_t t = uint64_t(clock_hz) * dots_per_line + line_carry;
  line_carry = uint32_t(t % pixel_clock);
  const uint64_t at = base + t / pixel_clock;
  if (at < now) scheduler_fatal(now, "event dated in the past", at);
  deadlines[0] = at;
}

void Hikaru::next_line() {
  const uint32_t dots = gpu->regs1a[HikaruGpu::dots_per_line];
  const uint32_t lines = gpu->regs1a[HikaruGpu::lines_per_frame];
  const uint32_t shown_word = gpu->regs1a[HikaruGpu::shown_lines];
  if (dots == 0 && lines == 0 && shown_word == 0) {
    dots_per_line = 818;
    total_lines = 528;
    shown_lines = 480;
  } else {
    dots_per_line = dots;
    total_lines = lines;
    shown_lines = (shown_word >> 16) - (shown_word & 0xFFFF);
    if (dots != 818) fatal("A screen of %u dots a line is not supported yet.\nVesk has only the 31 kHz one.", dots);
    if (shown_lines == 0 || shown_lines >= total_lines)
      fatal("a screen of %u lines with %u shown", total_lines, shown_lines);
  }
  line = 0;
  const uint64_t t = uint64_t(clock_hz) * 818 + line_carry;
  line_carry = uint32_t(t % pixel_clock);
  const uint64_t at = now + t / pixel_clock;
  if (at < now) scheduler_fatal(now, "event dated in the past", at);
  deadlines[0] = at;
}

void Hikaru::frame_end() {
  next_line();
  frame_count++;
  if (netboard && !netboard_linked()) netboard->run(net_target);
  check_seat();
  keep_clock();
  if (wav) wav->write(sound_boards[0]->samples.data(), sound_boards[0]->samples.size());
  if (stats && frame_count % 60 == 0) {
    const uint64_t t = host_ns();
    if (has_snapshot) {
      double ms[6];
      ms[0] = double(t - snapshot_clock) / 60000000.0;
      for (int i = 0; i < 5; i++) ms[i + 1] = double(spent[i] - snapshot[i]) / 60000000.0;
      std::fprintf(stderr, "PARTS frame=%u all %.2f master %.2f slave %.2f chips %.2f mie %.2f sound %.2f\n",
                   frame_count, ms[0], ms[1], ms[2], ms[3], ms[4], ms[5]);
    }
    for (int i = 0; i < 5; i++) snapshot[i] = spent[i];
    snapshot_clock = t;
    has_snapshot = true;
  }
}

}  // namespace vesk
