// Two frames in flight: the current one records, the other may still run on
// the device. What a submitted frame may use is destroyed by functions
// deferred on the frame and run once its fence has passed.
#include "render/vulkan/context.h"

namespace vesk::vk {

// The first call after a submission waits out the frame's last use, recycles its pools and begins
// the command buffer; further calls return that buffer until submit ends it. The flags on the
// frame join the methods: submit trades recording for submitted, and wait_frame clears submitted
// again. Descriptor sets come from the frame's own pool and are dropped together when that pool is
// reset. drain brings both frames to rest, sending first what the current one has recorded.
VkCommandBuffer Context::commands() {
  Frame& f = frame();
  if (f.recording) return f.commands;
  wait_frame(f);
  // Without the flag, a buffer begun anew keeps the sets and upload space handed out before, so
  // work spread over two submissions can share them.
  if (f.reset_pending) {
    f.reset_pending = false;
    f.uploads_in_use = 0;
    f.current_upload = -1;
    if (VkResult r = vkd.vkResetDescriptorPool(device, f.descriptor_pool, 0)) fail("a descriptor pool", r);
  }
  // A pool may be reset only while none of its buffers is pending, which the wait above ensures.
  if (VkResult r = vkd.vkResetCommandPool(device, f.pool, 0)) fail("a command pool", r);
  VkCommandBufferBeginInfo begin = record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = vkd.vkBeginCommandBuffer(f.commands, &begin)) fail("a command buffer", r);
  f.recording = true;
  return f.commands;
}

void Context::wait_frame(Frame& f) {
  if (!f.submitted) return;
  if (VkResult r = vkd.vkWaitForFences(device, 1, &f.fence, VK_TRUE, UINT64_MAX)) fail("waiting for a frame", r);
  // Reset right after the wait, since vkQueueSubmit2 needs an unsignalled fence.
  if (VkResult r = vkd.vkResetFences(device, 1, &f.fence)) fail("a fence", r);
  f.submitted = false;
  // A deferred function may defer again: those wait for the frame's next round.
  std::vector<std::function<void()>> run;
  // The swap also gives the loop its own vector: a push_back into the one being walked could move
  // the functions while one runs.
  run.swap(f.deferred);
  for (auto& function : run) function();
}

void Context::submit(Frame& f, VkSemaphore wait, VkSemaphore signal) {
  if (f.upload_recording)
    if (VkResult r = vkd.vkEndCommandBuffer(f.upload_commands)) fail("a command buffer", r);
  if (VkResult r = vkd.vkEndCommandBuffer(f.commands)) fail("a command buffer", r);
  VkCommandBufferSubmitInfo buffers[2]{};
  uint32_t count = 0;
  // Uploads go first in submission order, so barriers recorded with them can cover the drawing
  // that follows.
  if (f.upload_recording) {
    buffers[count].sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
    buffers[count++].commandBuffer = f.upload_commands;
  }
  buffers[count].sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO;
  buffers[count++].commandBuffer = f.commands;
  VkSemaphoreSubmitInfo wait_info = record<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
  wait_info.semaphore = wait;
  // Only transfer work waits for the semaphore; earlier stages may start before it.
  wait_info.stageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
  VkSemaphoreSubmitInfo signal_info = record<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
  signal_info.semaphore = signal;
  signal_info.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 info = record<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
  info.waitSemaphoreInfoCount = wait ? 1 : 0;
  info.pWaitSemaphoreInfos = &wait_info;
  info.commandBufferInfoCount = count;
  info.pCommandBufferInfos = buffers;
  info.signalSemaphoreInfoCount = signal ? 1 : 0;
  info.pSignalSemaphoreInfos = &signal_info;
  // Vulkan wants one thread at a time on a queue. The lock is released before the result is looked
  // at, so fail never runs with it held.
  if (queue_lock) queue_lock();
  VkResult r = vkd.vkQueueSubmit2(queue, 1, &info, f.fence);
  if (queue_unlock) queue_unlock();
  if (r) fail("sending commands", r);
  f.submitted = true;
  f.recording = false;
  f.upload_recording = false;
  f.submission = ++submissions;
}

void Context::drain() {
  if (frame().recording) submit(frame(), VK_NULL_HANDLE, VK_NULL_HANDLE);
  // Both fences before any deferred function: one deferred while a frame was
  // current may free what the other frame, then in flight, still uses.
  for (Frame& f : frames) {
    if (!f.submitted) continue;
    if (VkResult r = vkd.vkWaitForFences(device, 1, &f.fence, VK_TRUE, UINT64_MAX)) fail("waiting for a frame", r);
  }
  wait_frame(frames[0]);
  wait_frame(frames[1]);
  std::vector<std::function<void()>> run;
  // Functions can remain here if the current frame had nothing to submit or if a function above
  // deferred another. Both fences have passed, so they may run now.
  run.swap(frame().deferred);
  for (auto& function : run) function();
}

void Context::defer(std::function<void()> function) { frame().deferred.push_back(std::move(function)); }

VkDescriptorSet Context::frame_set(VkDescriptorSetLayout layout) {
  // Called for its side effect: a pending pool reset must happen before the allocation, or it
  // would take the new set with it.
  commands();
  VkDescriptorSetAllocateInfo info = record<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  info.descriptorPool = frame().descriptor_pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (VkResult r = vkd.vkAllocateDescriptorSets(device, &info, &set)) fail("a descriptor set of the frame", r);
  return set;
}

void Context::bind_pass(VkCommandBuffer cmd, const Pass& pass, Image* const* images, uint32_t count,
                        VkSampler sampler) {
  VkDescriptorSet set = frame_set(pass.set_layout);
  // Sized in advance because each write keeps a pointer into infos, which growth would invalidate.
  std::vector<VkDescriptorImageInfo> infos(count);
  std::vector<VkWriteDescriptorSet> writes(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The layout is taken as it stands now, so barriers on the images belong before this call.
    infos[i] = {sampler, images[i]->view, images[i]->layout};
    writes[i] = record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &infos[i];
  }
  if (count) vkd.vkUpdateDescriptorSets(device, count, writes.data(), 0, nullptr);
  vkd.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.pipeline);
  vkd.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.pipeline_layout, 0, 1, &set, 0, nullptr);
}

}  // namespace vesk::vk
