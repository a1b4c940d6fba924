// The input descriptors: what each button of ports 0 and 1 does, made from the
// panel's controls so that every entry names what the poll really reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/panel.h"

namespace vesk::frontend {

struct InputDescriptor {
  uint32_t port, device, index, id;
  std::string text;
};

// Appends unless the same port, device, index and id is there already (the
// first text stays).
void add_input_descriptor(std::vector<InputDescriptor>& list, uint32_t port, uint32_t device, uint32_t index,
                          uint32_t id, const std::string& text);

// The list for the panel's controls with ports 0 and 1 on these devices.
std::vector<InputDescriptor> make_input_descriptors(const LibretroPanel& panel, const uint32_t devices[2]);

// Builds the list from the panel and port_devices, keeps it for the process's
// life and sends SET_INPUT_DESCRIPTORS. At load, and when a port's device
// changes while a game is loaded.
void set_input_descriptors(const LibretroPanel& panel);

}  // namespace vesk::frontend
